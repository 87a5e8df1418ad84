// The redraw routines' table: the screens install the render routine, every
// module below them calls it here. It imports nothing, so no import circle
// runs through the render routine.
interface Redraw {
  // The whole page from the page state.
  render(): void;
  // The update notice's slot alone (the sign-in form keeps what was typed).
  renderUpdateSlot(): void;
}

const routines: Redraw = {
  render: () => undefined,
  renderUpdateSlot: () => undefined,
};

export function installRedraw(own: Redraw): void {
  Object.assign(routines, own);
}

export function render(): void {
  routines.render();
}

export function renderUpdateSlot(): void {
  routines.renderUpdateSlot();
}
