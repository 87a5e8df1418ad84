// One dialog at a time: opening replaces, closing hands focus back.
import { escapeHtml, langAttribute } from "./format";
import { render } from "./redraw";
import { page } from "./state";
import type { DialogRecord } from "./types";

const CROSS_ICON =
  '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" ' +
  'stroke-width="1.5" stroke-linecap="round" aria-hidden="true"><path d="M6 6l12 12M18 6L6 18"/></svg>';
const WARNING_ICON =
  '<svg viewBox="0 0 24 24" width="17" height="17" fill="none" stroke="currentColor" ' +
  'stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
  '<path d="M12 3.5 2.8 19.5h18.4z"/><path d="M12 10v4.5M12 17.2v.1"/></svg>';

// Set while a dialog's button runs its action.
let inAction = false;

export function openDialog(record: DialogRecord): void {
  // A dialog replacing another, or opened by another's button after that one
  // closed, hands focus back to where it was before the first, not to a
  // button of the one it replaced.
  if (!page.dialog && !inAction) page.focusReturn = document.activeElement;
  page.dialog = record;
  render();
  requestAnimationFrame(() => {
    if (page.dialog !== record) return;
    document.getElementById("modal-primary")?.focus();
    if (record.safeFocus) document.getElementById("modal-secondary")?.focus();
  });
}

export function closeDialog(): void {
  const closed = page.dialog;
  page.dialog = null;
  // A record that names its focus return passes it on to a dialog its
  // action opens.
  if (closed?.focusReturnId) page.focusReturn = document.getElementById(closed.focusReturnId);
  render();
  const target = page.focusReturn;
  requestAnimationFrame(() => {
    // Focus placed by a click or a key before this frame stays where it is.
    const now = document.activeElement;
    if (page.dialog || (now !== null && now !== document.body)) return;
    returnFocus(target);
  });
}

// Hands focus back to an element noted before a dialog or the sheet opened.
// A screen written anew since holds a new element under the same id.
export function returnFocus(target: Element | null): void {
  if (!(target instanceof HTMLElement)) return;
  const element = target.isConnected || !target.id ? target : document.getElementById(target.id);
  element?.focus({ preventScroll: true });
}

export function dialogMarkup(record: DialogRecord): string {
  const strict = record.strictWarning === true;
  const primary =
    `<button id="modal-primary" class="primary" type="button">` +
    `${strict ? WARNING_ICON : ""}<span>${escapeHtml(record.primary)}</span></button>`;
  const secondary =
    `<button id="modal-secondary" class="secondary" type="button">` +
    `<span>${escapeHtml(record.secondary)}</span></button>`;
  const close = strict
    ? `<button id="modal-close" class="icon-button" type="button" aria-label="Cancel Strict mode">${CROSS_ICON}</button>`
    : "";
  return (
    `<div class="modal-backdrop"></div>` +
    `<section class="modal${strict ? " strict-warning" : ""}" role="${strict ? "alertdialog" : "dialog"}" ` +
    `aria-modal="true" aria-labelledby="modal-title" aria-describedby="modal-body">` +
    close +
    `<h3 id="modal-title">${escapeHtml(record.title)}</h3>` +
    `<p id="modal-body"${langAttribute(record.body)}>${escapeHtml(record.body)}</p>` +
    `<div id="modal-actions" class="modal-actions">${strict ? primary + secondary : secondary + primary}</div>` +
    `</section>`
  );
}

export function runDialogButton(id: string): void {
  const record = page.dialog;
  if (!record) return;
  inAction = true;
  try {
    if (id === "modal-primary") record.onPrimary();
    else if (id === "modal-secondary" && record.onSecondary) record.onSecondary();
    else closeDialog();
  } finally {
    inAction = false;
  }
}
