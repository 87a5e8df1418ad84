// Connection operations the page waits for, kept in order by one generation
// counter: an answer to a request older than the counter is dropped.
import { leaveStrict, couldNotDisconnect, signInAgain } from "./dialog_catalogue";
import { callCommand, failureText } from "./bridge";
import { openDialog } from "./dialog";
import { hooks } from "./hooks";
import { render } from "./redraw";
import { page, withStatus } from "./state";
import type { PendingOperation, Snapshot } from "./types";

// A hidden window draws no frames at all, so each frame is raced with a
// short timer: a connect or switch started just before hiding still ends.
const FRAME_STAND_IN_MS = 100;

export function nextFrames(count: number): Promise<void> {
  return new Promise((resolve) => {
    const step = (left: number) => {
      if (left === 0) return resolve();
      let taken = false;
      const next = () => {
        if (taken) return;
        taken = true;
        cancelAnimationFrame(frame);
        clearTimeout(timer);
        step(left - 1);
      };
      const frame = requestAnimationFrame(next);
      const timer = setTimeout(next, FRAME_STAND_IN_MS);
    };
    step(count);
  });
}

// Raises the counter and answers the new value, which the caller keeps.
export function raiseGeneration(): number {
  page.generation += 1;
  return page.generation;
}

export function needsSignIn(snapshot: Snapshot): boolean {
  return snapshot.reauthRequired || !snapshot.accountMode || !snapshot.migrationClaimed;
}

// The sign-in form in its re-authentication variant, over the client shell.
export function enterReauth(): void {
  hooks.closeSettings(false);
  page.reauth = true;
  render();
}

export async function connectFlow(): Promise<void> {
  const snapshot = page.snapshot;
  if (!snapshot || page.pending !== "none" || snapshot.updateRequired) return;
  if (needsSignIn(snapshot)) {
    openDialog(signInAgain(enterReauth));
    return;
  }
  const generation = raiseGeneration();
  page.errorDismissed = false;
  page.pending = "connecting";
  withStatus("connecting", "");
  render();
  await nextFrames(2);
  if (page.generation !== generation) return;
  let answer: Snapshot | null = null;
  let error = "";
  try {
    answer = (await callCommand("connect")) as Snapshot;
  } catch (reason) {
    error = failureText(reason);
  }
  if (page.generation !== generation) return;
  page.pending = "none";
  if (answer) page.snapshot = answer;
  else withStatus("error", error);
  render();
}

// Keeps `kind` pending until `work` and the diagram's exit are both done;
// `again` asks, as the last step, for one more round under the same pending.
// Answers whether the pending state was still its own at the end: another
// operation started since owns it, whatever value it holds.
async function closingOperation(
  kind: PendingOperation,
  work: () => Promise<void>,
  again: () => boolean = () => false,
): Promise<boolean> {
  let generation: number;
  do {
    generation = raiseGeneration();
    page.pending = kind;
    render();
    await work();
    await hooks.exitPromise();
  } while (again());
  if (page.generation !== generation) return false;
  page.pending = "none";
  return true;
}

export async function cancelFlow(): Promise<void> {
  const own = await closingOperation("cancelling", async () => {
    try {
      page.snapshot = (await callCommand("disconnect")) as Snapshot;
    } catch (reason) {
      try {
        page.snapshot = (await callCommand("get_state")) as Snapshot;
      } catch {
        withStatus("error", failureText(reason));
      }
    }
  });
  if (own && page.snapshot?.status === "error") page.errorDismissed = true;
  render();
}

// A Retry pressed while the failed disconnect's flow still runs: the flow
// sends it once it is done, so two flows never share the pending operation.
let retryAsked = false;

function takeRetry(): boolean {
  const asked = retryAsked;
  retryAsked = false;
  return asked;
}

export async function disconnectFlow(confirmed = false): Promise<void> {
  if (page.snapshot?.mode === "strict" && !confirmed) {
    openDialog(leaveStrict("Disconnect", () => void disconnectFlow(true)));
    return;
  }
  if (page.pending === "disconnecting") {
    retryAsked = true;
    return;
  }
  await closingOperation(
    "disconnecting",
    async () => {
      try {
        page.snapshot = (await callCommand("disconnect")) as Snapshot;
      } catch (reason) {
        openDialog(couldNotDisconnect(failureText(reason), () => void disconnectFlow()));
      }
    },
    takeRetry,
  );
  render();
}
