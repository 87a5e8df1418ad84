// Where the client shell, the node picker and the settings sheet plug into
// the core. Each has a default that keeps the core whole without them; a
// screen module replaces what it owns with installHooks() when it loads
// (import it from main.ts), and serves its buttons through onClick() and
// onDataClick() of core/clicks.ts:
//
//   installHooks({ shellMarkup, patchStage, exitPromise });
//   onClick("open-settings", (button) => { ... });
//   onDataClick("node", (button, nodeId) => { ... });
//
// The core already serves the dialog buttons, `connect`, `retry-connect`,
// `cancel`, `disconnect`, `dismiss-error` (core/ops.ts) and `data-theme`
// (core/theme.ts), and loads the node list (core/nodes.ts). The render
// routine (screens/render.ts) installs itself in core/redraw.ts and brings
// the sign-in screen and the update notice with their buttons.
import { render } from "./redraw";
import { page } from "./state";

export interface PageHooks {
  // The whole client shell markup. It must hold, inside an element of class
  // `client-shell`: `topbar`, `update-slot`, `main-content`, `bottom` and
  // the overlay container `overlays`.
  shellMarkup(): string;
  // Brings the written shell up to date with the page state (every render).
  patchStage(): void;
  // The node picker's content; the stage writes it into `node-picker` when
  // it differs from `page.lastPicker`.
  pickerMarkup(): string;
  // The chart's markup (metric tabs and plot), written once into
  // `connection-chart` with the shell.
  chartMarkup(): string;
  // Runs after the poll on every 800 ms beat.
  chartTick(): void;
  // The round-trip time of the chart's newest sample while the chart's node
  // is the current node, else null (the connected title).
  newestRtt(): number | null;
  // Puts the stage into the motion state of `phase`; `force` applies it at
  // once without stepping (a change of reduced motion).
  driveMotion(phase: string, force: boolean): void;
  // Settles when the diagram's exit animation has finished.
  exitPromise(): Promise<void>;
  // Closes the node picker (Escape, "Keep current"); the caller renders.
  closePicker(): void;
  // A selection awaits select_node: the open picker stays inert meanwhile.
  selectionRunning(): boolean;
  // The settings sheet markup, asked for while `page.settingsOpen` is set.
  settingsMarkup(): string;
  // Closes the sheet, with its closing animation or at once; renders.
  closeSettings(animate: boolean): void;
  // Loads the macOS preferences (start-up load on macOS only).
  loadMacPreferences(): Promise<void>;
  // Binds handlers on elements the last render wrote (after every render).
  bindFresh(): void;
}

export const hooks: PageHooks = {
  shellMarkup: () =>
    `<div class="client-shell"><header id="topbar"></header><div id="update-slot"></div>` +
    `<main id="main-content"></main><footer id="bottom"></footer><div id="overlays"></div></div>`,
  patchStage: () => undefined,
  pickerMarkup: () => "",
  chartMarkup: () => "",
  chartTick: () => undefined,
  newestRtt: () => null,
  driveMotion: () => undefined,
  exitPromise: () => Promise.resolve(),
  closePicker: () => {
    page.pickerOpen = false;
  },
  selectionRunning: () => false,
  settingsMarkup: () => "",
  closeSettings: () => {
    page.settingsOpen = false;
    render();
  },
  loadMacPreferences: () => Promise.resolve(),
  bindFresh: () => undefined,
};

export function installHooks(own: Partial<PageHooks>): void {
  Object.assign(hooks, own);
}
