// The diagnostics report on the Connection page: composed from the page's
// own state, read in place, copied to the clipboard or saved as a file.
import { failureText } from "../core/bridge";
import { onClick } from "../core/clicks";
import { openDialog } from "../core/dialog";
import { PAGE_VERSION, currentNode, page, type PageState } from "../core/state";
import { couldNotCopy } from "../dialogs";
import { newestRtt } from "./chart";
import { disclosure } from "./disclosures";

export const REPORT_FILE_NAME = "hy2-diagnostics.txt";
const COPIED_FOR_MS = 1500;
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

let copied = false;
let copiedTimer: ReturnType<typeof setTimeout> | undefined;

function copyLabel(): string {
  return copied ? "Copied" : "Copy report";
}

// The report's figures change on every beat while connected: kept out of the
// sheet's markup (a rewritten sheet swallows a click pressed just before it)
// and written into the shown report in place after each render.
export function connectionDiagnostics(): string {
  return disclosure(
    "diagnostics",
    "Diagnostic report",
    `<pre id="diagnostic-report" class="log-box"></pre>` +
      `<div class="settings-actions">` +
      `<button id="copy-diagnostics" class="text-button" type="button">${copyLabel()}</button>` +
      `<button id="save-diagnostics" class="text-button" type="button">Save report (.txt)</button></div>`,
  );
}

export function patchDiagnostics(): void {
  const shown = document.getElementById("diagnostic-report");
  const report = diagnosticsReport();
  if (shown && shown.textContent !== report) shown.textContent = report;
}

function shownReport(): string {
  return document.getElementById("diagnostic-report")?.textContent ?? "";
}

// A render may have replaced the button since the press: found again by id.
function showCopyLabel(): void {
  const button = document.getElementById("copy-diagnostics");
  if (button) button.textContent = copyLabel();
}

export async function copyReport(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch (reason) {
    openDialog(couldNotCopy(failureText(reason), () => void copyReport(text)));
    return;
  }
  copied = true;
  showCopyLabel();
  clearTimeout(copiedTimer);
  copiedTimer = setTimeout(() => {
    copied = false;
    showCopyLabel();
  }, COPIED_FOR_MS);
}

export function saveReport(text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain;charset=utf-8" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = REPORT_FILE_NAME;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), URL_KEPT_FOR_MS);
}

onClick("copy-diagnostics", () => void copyReport(shownReport()));
onClick("save-diagnostics", () => saveReport(shownReport()));
