// The 800 ms poll: one get_state per beat, never chained, with answers that
// arrive out of order or after an operation started dropped.
import { callCommand } from "./bridge";
import { hooks } from "./hooks";
import { render, renderUpdateSlot } from "./redraw";
import { CONNECTING_PHASES, page, type PageState } from "./state";
import type { Snapshot } from "./types";

export const POLL_INTERVAL_MS = 800;

export function pollSkipped(state: PageState): boolean {
  const closing = state.pending !== "none" && state.pending !== "connecting";
  return state.reauth || closing || state.dialog !== null || state.snapshot === null;
}

export function answerDropped(
  state: PageState,
  sentGeneration: number,
  sentCopy: Snapshot | null,
  answer: Snapshot,
): boolean {
  if (state.generation !== sentGeneration || state.snapshot !== sentCopy) return true;
  if (state.pending === "none") return false;
  return state.pending !== "connecting" || !CONNECTING_PHASES.slice(1).includes(answer.status);
}

// Each state copy's JSON text, written once, so a beat writes only the new
// answer's to compare (snapshots are replaced, never changed in place).
const texts = new WeakMap<Snapshot, string>();

function textOf(snapshot: Snapshot | null): string {
  if (snapshot === null) return "null";
  const text = texts.get(snapshot) ?? JSON.stringify(snapshot);
  texts.set(snapshot, text);
  return text;
}

export async function poll(): Promise<void> {
  if (pollSkipped(page)) return;
  const generation = page.generation;
  const copy = page.snapshot;
  let answer: Snapshot;
  try {
    answer = (await callCommand("get_state")) as Snapshot;
  } catch {
    return;
  }
  if (answerDropped(page, generation, copy, answer)) return;
  const text = JSON.stringify(answer);
  if (text === textOf(copy)) return;
  texts.set(answer, text);
  page.snapshot = answer;
  // Signed out before and after: the form keeps what the user typed.
  if (!copy?.activated && !answer.activated) renderUpdateSlot();
  else render();
}

export function startBeat(): void {
  window.setInterval(() => {
    void poll();
    hooks.chartTick();
  }, POLL_INTERVAL_MS);
}
