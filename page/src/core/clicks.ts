// The delegated click handler's table: by button id, then by data
// attribute. It imports nothing, so any module may register at load.
type ClickAction = (button: HTMLButtonElement) => void;
const byId = new Map<string, ClickAction>();
const byData = new Map<string, (button: HTMLButtonElement, value: string) => void>();

export function onClick(id: string, action: ClickAction): void {
  byId.set(id, action);
}

// `attribute` without its "data-" prefix, as in dataset: "node", "chartMetric".
export function onDataClick(
  attribute: string,
  action: (button: HTMLButtonElement, value: string) => void,
): void {
  byData.set(attribute, action);
}

export function clickAction(button: HTMLButtonElement): (() => void) | undefined {
  const own = button.id ? byId.get(button.id) : undefined;
  if (own) return () => own(button);
  for (const [attribute, action] of byData) {
    const value = button.dataset[attribute];
    if (value !== undefined) return () => action(button, value);
  }
  return undefined;
}
