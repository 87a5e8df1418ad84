// The one render routine: the page state decides the screen.
import { bindSignInForm, bootMarkup, outsideShellMarkup, signInMarkup, startupErrorMarkup } from "./auth";
import { updateNoticeMarkup } from "./update";
import { inShell } from "../core/bridge";
import { dialogMarkup, returnFocus } from "../core/dialog";
import { hooks } from "../core/hooks";
import { patchMarkup, setFlag, writeIfChanged } from "../core/patch";
import { installRedraw } from "../core/redraw";
import { page } from "../core/state";
import { refreshSight } from "./sight";

function app(): HTMLElement {
  return document.getElementById("app")!;
}

export function renderUpdateSlot(): void {
  writeIfChanged("update-slot", updateNoticeMarkup(page.snapshot?.updateNotice));
}

function renderClientShell(root: HTMLElement): void {
  // The overlays' markup before any change: what covers the stage exists
  // before the stage is made inert under it.
  const markup =
    (page.settingsOpen ? hooks.settingsMarkup() : "") + (page.dialog ? dialogMarkup(page.dialog) : "");
  if (!root.querySelector(".client-shell")) {
    root.innerHTML = hooks.shellMarkup();
    page.lastOverlays = "";
    page.lastPicker = "";
  }
  const covered = page.settingsOpen || page.dialog !== null;
  setFlag("main-content", "inert", covered);
  hooks.patchStage();
  renderUpdateSlot();
  const overlays = document.getElementById("overlays");
  if (
    overlays &&
    markup !== page.lastOverlays &&
    !overlays.querySelector('.settings-sheet[data-closing="true"]')
  ) {
    // A shown sheet keeps its elements: one under the pointer still takes
    // the release of its press.
    patchMarkup(overlays, markup);
    page.lastOverlays = markup;
  }
  for (const id of ["topbar", "update-slot", "bottom"]) setFlag(id, "inert", covered);
  const sheet = root.querySelector<HTMLElement>(".settings-sheet");
  const sheetInert = page.dialog !== null || sheet?.dataset.closing === "true";
  if (sheet) sheet.inert = sheetInert;
  setFlag("settings-backdrop", "inert", sheetInert);
}

export function render(): void {
  const root = app();
  if (!inShell()) {
    root.innerHTML = outsideShellMarkup();
    return;
  }
  if (!page.snapshot) {
    root.innerHTML = page.startupError ? startupErrorMarkup(page.startupError) : bootMarkup();
    return;
  }
  const focused = document.activeElement;
  if (page.snapshot.activated && !page.reauth) {
    renderClientShell(root);
  } else {
    // The picker and the sheet live in the client shell only; left set, an
    // Escape here would close one that is not there and redraw the form.
    page.pickerOpen = false;
    page.settingsOpen = false;
    root.innerHTML = signInMarkup() + (page.dialog ? dialogMarkup(page.dialog) : "");
    renderUpdateSlot();
    bindSignInForm();
    const card = root.querySelector<HTMLElement>(".auth-shell");
    if (card) card.inert = page.dialog !== null;
  }
  hooks.bindFresh();
  refreshSight();
  // Focus on an element the render replaced moves to its successor.
  const lost = document.activeElement === document.body || document.activeElement === null;
  if (focused instanceof HTMLElement && focused.id && lost) returnFocus(focused);
}

installRedraw({ render, renderUpdateSlot });
