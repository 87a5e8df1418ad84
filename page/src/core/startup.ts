// What runs at load, in order, and the start-up load behind Retry.
import { couldNotQuit, leaveStrict, strictProtectionEnded } from "./dialog_catalogue";
import { applyAppearance, followSystemAppearance } from "./theme";
import { callCommand, failureText, inShell, listenEvent } from "./bridge";
import { openDialog } from "./dialog";
import { onClick } from "./clicks";
import { hooks } from "./hooks";
import { installInput } from "./input";
import { loadNodes } from "./nodes";
import { startBeat } from "./poll";
import { render } from "./redraw";
import { page, platformWord } from "./state";
import type { Snapshot } from "./types";

export async function startupLoad(): Promise<void> {
  if (!inShell()) return render();
  if (!page.snapshot) {
    page.startupError = "";
    render();
    try {
      page.snapshot = (await callCommand("get_state")) as Snapshot;
    } catch (reason) {
      page.startupError = failureText(reason);
    }
  }
  render();
  if (page.snapshot?.activated && !page.nodesLoaded) {
    void loadNodes();
  }
  if (page.isMac && !page.macPreferences && !page.macError) void hooks.loadMacPreferences();
}

function confirmExit(): void {
  callCommand("confirm_exit").catch((reason) => openDialog(couldNotQuit(failureText(reason))));
}

function subscribe(): void {
  listenEvent("strict-exit-warning", () => openDialog(leaveStrict("Quit client", confirmExit)));
  listenEvent("strict-protection-ended", () => openDialog(strictProtectionEnded()));
}

export function start(): void {
  const preview = new URLSearchParams(window.location.search).get("preview");
  page.settingsOpen = preview === "settings";
  page.pickerOpen = preview === "nodes";
  page.platform = platformWord(navigator.platform);
  page.isMac = page.platform === "MacOS";
  applyAppearance();
  followSystemAppearance();
  installInput(document.getElementById("app")!);
  if (inShell()) subscribe();
  void startupLoad();
  startBeat();
  document.addEventListener("visibilitychange", () => {
    document.documentElement.classList.toggle("is-hidden", document.hidden);
  });
}

onClick("retry-startup", () => void startupLoad());
