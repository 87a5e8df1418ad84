// Writers that touch the document only when the value differs: an unchanged
// write would restart transitions and cost a style pass on every beat. Each
// takes the element or its id; a missing element is left alone.
type Target = Element | string | null;

function resolve(target: Target): Element | null {
  return typeof target === "string" ? document.getElementById(target) : target;
}

export function setText(target: Target, text: string): void {
  const element = resolve(target);
  if (element && element.textContent !== text) element.textContent = text;
}

// `null` removes the attribute.
export function setAttr(target: Target, name: string, value: string | null): void {
  const element = resolve(target);
  if (!element || element.getAttribute(name) === value) return;
  if (value === null) element.removeAttribute(name);
  else element.setAttribute(name, value);
}

export function setFlag(target: Target, name: "hidden" | "inert" | "disabled", on: boolean): void {
  const element = resolve(target) as (HTMLElement & { disabled?: boolean }) | null;
  if (element && element[name] !== on) element[name] = on;
}

export function setHiddenFromAT(target: Target, hidden: boolean): void {
  setAttr(target, "aria-hidden", hidden ? "true" : null);
}

// Markup last written per element: the element's own markup comes back
// normalised, so it cannot be compared with what was written.
const written = new WeakMap<Element, string>();

export function writeIfChanged(target: Target, markup: string): void {
  const element = resolve(target);
  if (!element || written.get(element) === markup) return;
  element.innerHTML = markup;
  written.set(element, markup);
}
