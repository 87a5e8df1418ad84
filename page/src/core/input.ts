// One delegated click handler on `app` and one key handler for the document.
import { closeDialog, runDialogButton } from "./dialog";
import { clickAction, onClick } from "./clicks";
import { hooks } from "./hooks";
import { cancelFlow, connectFlow, disconnectFlow } from "./ops";
import { render } from "./redraw";
import { currentPhase, isConnectingPhase, page } from "./state";

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), summary, a[href], [tabindex="0"]';

function onAppClick(event: MouseEvent): void {
  const app = event.currentTarget as HTMLElement;
  const button = (event.target as Element | null)?.closest("button");
  if (!button || !app.contains(button)) return;
  clickAction(button)?.();
}

function trapContainer(): HTMLElement | null {
  if (page.dialog) return document.querySelector<HTMLElement>(".modal");
  if (page.settingsOpen) return document.querySelector<HTMLElement>(".settings-sheet");
  return null;
}

// Only what is rendered and reachable can take focus: a button inside a
// closed disclosure or an inert part counts for nothing.
function canTakeFocus(element: HTMLElement): boolean {
  if (element.tabIndex < 0 || element.closest("[inert]")) return false;
  return element.checkVisibility
    ? element.checkVisibility({ visibilityProperty: true })
    : element.getClientRects().length > 0;
}

function keepTabInside(event: KeyboardEvent, container: HTMLElement): void {
  const items = Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(canTakeFocus);
  if (items.length === 0) return;
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  const inside = active instanceof Node && container.contains(active);
  if (event.shiftKey && (active === first || !inside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault();
    first.focus();
  }
}

function onEscape(): void {
  if (page.dialog) return closeDialog();
  if (page.settingsOpen) return hooks.closeSettings(true);
  if (page.pickerOpen) {
    hooks.closePicker();
    return render();
  }
  if (isConnectingPhase(currentPhase())) void cancelFlow();
}

const CARD_KEYS = ["ArrowDown", "ArrowUp", "Home", "End"];

function moveAmongCards(event: KeyboardEvent): void {
  if (!page.pickerOpen || page.dialog || page.settingsOpen) return;
  const cards = Array.from(
    document.querySelectorAll<HTMLButtonElement>("#app button[data-node]:not([disabled])"),
  );
  const index = cards.indexOf(document.activeElement as HTMLButtonElement);
  if (index < 0) return;
  const count = cards.length;
  const targets: Record<string, number> = {
    ArrowDown: (index + 1) % count,
    ArrowUp: (index - 1 + count) % count,
    Home: 0,
    End: count - 1,
  };
  const target = targets[event.key];
  event.preventDefault();
  cards[target].focus();
}

function onKeyDown(event: KeyboardEvent): void {
  if (event.key === "Escape") return onEscape();
  if (CARD_KEYS.includes(event.key)) return moveAmongCards(event);
  if (event.key === "Tab") {
    const container = trapContainer();
    if (container) keepTabInside(event, container);
  }
}

export function installInput(app: HTMLElement): void {
  app.addEventListener("click", onAppClick);
  document.addEventListener("keydown", onKeyDown);
}

for (const id of ["modal-primary", "modal-secondary", "modal-close"]) {
  onClick(id, () => runDialogButton(id));
}
onClick("connect", () => void connectFlow());
onClick("retry-connect", () => void connectFlow());
onClick("cancel", () => void cancelFlow());
onClick("disconnect", () => void disconnectFlow());
onClick("dismiss-error", () => {
  page.errorDismissed = true;
  render();
});
