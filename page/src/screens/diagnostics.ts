// The diagnostics report on the Connection page: composed from the page's
// own state, read in place, copied to the clipboard or saved as a file.
import { failureText, listenEvent } from "../core/bridge";
import { escapeHtml } from "../core/format";
import { onClick } from "../core/clicks";
import { openDialog } from "../core/dialog";
import { setText } from "../core/patch";
import { PAGE_VERSION, currentNode, page, type PageState } from "../core/state";
import { couldNotCopy, couldNotSave } from "../core/dialog_catalogue";
import { newestRtt } from "./chart";
import { disclosure } from "./disclosures";

export const REPORT_FILE_NAME = "hy2-diagnostics.txt";
// The shell's word on each download: {"saved": file name} or {"failed": cause},
// with "id", the save's own id.
export const DOWNLOAD_EVENT = "download-finished";
const CONFIRMED_FOR_MS = 1500;
const URL_KEPT_FOR_MS = 1000;

function wholeBytes(value: number): string {
  return String(Number.isFinite(value) && value > 0 ? Math.floor(value) : 0);
}

export function diagnosticsReport(state: PageState = page, latency: number | null = newestRtt()): string {
  const snapshot = state.snapshot;
  return [
    `client=Orn5 v${PAGE_VERSION}`,
    `platform=${state.platform === "MacOS" ? "macOS" : state.platform}`,
    "data_source=runtime",
    `node=${currentNode(state)?.displayName || "None"}`,
    `frontend_state=${snapshot?.status ?? ""}`,
    `route_mode=${snapshot?.mode ?? ""}`,
    `latency=${latency === null ? "unavailable" : `${latency} ms`}`,
    `download_bytes_per_second=${wholeBytes(snapshot?.downloadBps ?? 0)}`,
    `upload_bytes_per_second=${wholeBytes(snapshot?.uploadBps ?? 0)}`,
    "chart_window_seconds=30",
  ].join("\n");
}

// A button's label that says for a while that its action worked; `done`
// is what the last confirmation said.
interface Confirmation {
  id: string;
  idle: string;
  done: string;
  shown: boolean;
  timer?: ReturnType<typeof setTimeout>;
}

const copyState: Confirmation = { id: "copy-diagnostics", idle: "Copy report", done: "Copied", shown: false };
const saveState: Confirmation = { id: "save-diagnostics", idle: "Save report (.txt)", done: "", shown: false };

const label = (state: Confirmation) => (state.shown ? state.done : state.idle);

// A render may have replaced the button since the press: found again by id.
function showLabel(state: Confirmation): void {
  const button = document.getElementById(state.id);
  if (button) button.textContent = label(state);
}

function showConfirmed(state: Confirmation, done = state.done): void {
  state.done = done;
  state.shown = true;
  showLabel(state);
  clearTimeout(state.timer);
  state.timer = setTimeout(() => {
    state.shown = false;
    showLabel(state);
  }, CONFIRMED_FOR_MS);
}

// The report's figures change on every beat while connected: kept out of the
// sheet's markup, so a beat leaves the sheet alone, and written into the
// shown report in place after each render.
export function connectionDiagnostics(): string {
  return disclosure(
    "diagnostics",
    "Diagnostic report",
    `<pre id="diagnostic-report" class="log-box"></pre>` +
      `<div class="settings-actions">` +
      `<button id="copy-diagnostics" class="text-button" type="button">${escapeHtml(label(copyState))}</button>` +
      `<button id="save-diagnostics" class="text-button" type="button">${escapeHtml(label(saveState))}</button></div>`,
  );
}

export function patchDiagnostics(): void {
  setText("diagnostic-report", diagnosticsReport());
}

function shownReport(): string {
  return document.getElementById("diagnostic-report")?.textContent ?? "";
}

export async function copyReport(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch (reason) {
    openDialog(couldNotCopy(failureText(reason), () => void copyReport(text)));
    return;
  }
  showConfirmed(copyState);
}

// Each save is named by an id of the page's own, carried in the address's
// fragment; the shell hands it back with the save's outcome, whatever order
// the downloads end in. The first part is this load's own, so the end of a
// save made before a reload names no save of this load.
const LOAD_TAG = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => b.toString(16).padStart(2, "0")).join("");
let savesMade = 0;

// The texts of the saves the shell has not yet told the end of, by id,
// oldest first. Bounded, for a shell that never tells.
const unanswered = new Map<string, string>();
const UNANSWERED_AT_MOST = 16;

// Nothing is claimed at the press: the label names the file only once the
// shell says it has written it, under the name it found free.
export function saveReport(text: string): void {
  savesMade += 1;
  const id = `${LOAD_TAG}-${savesMade}`;
  unanswered.set(id, text);
  if (unanswered.size > UNANSWERED_AT_MOST) unanswered.delete(unanswered.keys().next().value!);
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain;charset=utf-8" }));
  const link = document.createElement("a");
  link.href = `${url}#${id}`;
  link.download = REPORT_FILE_NAME;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), URL_KEPT_FOR_MS);
}

export function showSaveOutcome(payload: unknown): void {
  const outcome = (typeof payload === "object" && payload !== null ? payload : {}) as Record<string, unknown>;
  const { saved, failed, id } = outcome;
  if (typeof saved !== "string" && typeof failed !== "string") return;
  // Only a save of this load's that is still waiting is this page's to show.
  const text = typeof id === "string" ? unanswered.get(id) : undefined;
  if (text === undefined) return;
  unanswered.delete(id as string);
  if (typeof saved === "string") showConfirmed(saveState, `Saved as ${saved}`);
  else openDialog(couldNotSave(String(failed), () => saveReport(text)));
}

onClick("copy-diagnostics", () => void copyReport(shownReport()));
onClick("save-diagnostics", () => saveReport(shownReport()));
listenEvent(DOWNLOAD_EVENT, showSaveOutcome);
