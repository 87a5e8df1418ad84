// The one render routine: the page state decides the screen. A render
// applies whole or leaves the page as it was: every markup is built before
// the page changes, what covers the stage is in place before the stage is
// made inert under it, and a fault hands back the flags the screen was
// drawn from, so the page says what the user sees.
import { bindSignInForm, bootMarkup, outsideShellMarkup, signInMarkup, startupErrorMarkup } from "./auth";
import { updateNoticeMarkup } from "./update";
import { inShell } from "../core/bridge";
import { dialogMarkup, returnFocus } from "../core/dialog";
import { hooks } from "../core/hooks";
import { patchMarkup, rewriteMarkup, setFlag, writeIfChanged } from "../core/patch";
import { installRedraw } from "../core/redraw";
import { page, type PageState } from "../core/state";
import { refreshSight } from "./sight";

function app(): HTMLElement {
  return document.getElementById("app")!;
}

type ViewFlags = Pick<PageState, "reauth" | "settingsOpen" | "settingsTab" | "pickerOpen" | "dialog">;

function viewFlags(): ViewFlags {
  const { reauth, settingsOpen, settingsTab, pickerOpen, dialog } = page;
  return { reauth, settingsOpen, settingsTab, pickerOpen, dialog };
}

// What the screen was last drawn from.
let drawn = viewFlags();

function fault(what: string, reason: unknown): void {
  console.error(`${what}:`, reason);
}

export function renderUpdateSlot(): void {
  try {
    writeIfChanged("update-slot", updateNoticeMarkup(page.snapshot?.updateNotice));
  } catch (reason) {
    fault("the update notice could not be drawn", reason);
  }
}

// A shell written anew is taken out again when its first patch fails: the
// screen before it comes back.
function patchShell(root: HTMLElement): void {
  if (root.querySelector(".client-shell")) return hooks.patchStage();
  const markup = hooks.shellMarkup();
  const before = { nodes: Array.from(root.childNodes), overlays: page.lastOverlays, picker: page.lastPicker };
  root.innerHTML = markup;
  page.lastOverlays = "";
  page.lastPicker = "";
  try {
    hooks.patchStage();
  } catch (reason) {
    root.replaceChildren(...before.nodes);
    page.lastOverlays = before.overlays;
    page.lastPicker = before.picker;
    throw reason;
  }
}

function writeOverlays(markup: string): void {
  const overlays = document.getElementById("overlays");
  if (
    !overlays ||
    markup === page.lastOverlays ||
    overlays.querySelector('.settings-sheet[data-closing="true"]')
  ) {
    return;
  }
  // A shown sheet keeps its elements: one under the pointer still takes
  // the release of its press.
  try {
    patchMarkup(overlays, markup);
  } catch (reason) {
    rewriteMarkup(overlays, page.lastOverlays);
    throw reason;
  }
  page.lastOverlays = markup;
}

function cover(covered: boolean): void {
  for (const id of ["topbar", "main-content", "update-slot", "bottom"]) setFlag(id, "inert", covered);
}

function renderClientShell(root: HTMLElement): void {
  const overlays =
    (page.settingsOpen ? hooks.settingsMarkup() : "") + (page.dialog ? dialogMarkup(page.dialog) : "");
  const notice = updateNoticeMarkup(page.snapshot?.updateNotice);
  const covered = page.settingsOpen || page.dialog !== null;
  // Uncovered first, so the patch may move focus into the stage; covered
  // only once what covers it is there.
  if (!covered) cover(false);
  patchShell(root);
  writeIfChanged("update-slot", notice);
  writeOverlays(overlays);
  if (covered) cover(true);
  const sheet = root.querySelector<HTMLElement>(".settings-sheet");
  const sheetInert = page.dialog !== null || sheet?.dataset.closing === "true";
  if (sheet) sheet.inert = sheetInert;
  setFlag("settings-backdrop", "inert", sheetInert);
}

function renderSignIn(root: HTMLElement): void {
  const markup = signInMarkup() + (page.dialog ? dialogMarkup(page.dialog) : "");
  const notice = updateNoticeMarkup(page.snapshot?.updateNotice);
  // The picker and the sheet live in the client shell only; left set, an
  // Escape here would close one that is not there and redraw the form.
  page.pickerOpen = false;
  page.settingsOpen = false;
  root.innerHTML = markup;
  writeIfChanged("update-slot", notice);
  const card = root.querySelector<HTMLElement>(".auth-shell");
  if (card) card.inert = page.dialog !== null;
}

function draw(root: HTMLElement): void {
  if (!inShell()) {
    root.innerHTML = outsideShellMarkup();
  } else if (!page.snapshot) {
    root.innerHTML = page.startupError ? startupErrorMarkup(page.startupError) : bootMarkup();
  } else if (page.snapshot.activated && !page.reauth) {
    renderClientShell(root);
  } else {
    renderSignIn(root);
  }
}

export function render(): void {
  const root = app();
  const focused = document.activeElement;
  try {
    draw(root);
  } catch (reason) {
    Object.assign(page, drawn);
    if (root.querySelector(".client-shell")) cover(drawn.settingsOpen || drawn.dialog !== null);
    fault("the page could not be drawn; it stays as it was", reason);
    return;
  }
  drawn = viewFlags();
  if (!inShell() || !page.snapshot) return;
  try {
    bindSignInForm();
    hooks.bindFresh();
    refreshSight();
  } catch (reason) {
    fault("the page was drawn, but not all of it was bound", reason);
  }
  // Focus on an element the render replaced moves to its successor.
  const lost = document.activeElement === document.body || document.activeElement === null;
  if (focused instanceof HTMLElement && focused.id && lost) returnFocus(focused);
}

installRedraw({ render, renderUpdateSlot });
