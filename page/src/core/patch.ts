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

// Markup written into the document anew over a shown one, keeping its
// elements: an element replaced between a press and its release loses the
// click, and its focus and hover go with it. The last markup is kept parsed,
// so only what the markup itself changed is changed; what the page's code
// added since (a class, a text written in place) stays.
const parsed = new WeakMap<Element, DocumentFragment>();

function parse(markup: string): DocumentFragment {
  const template = document.createElement("template");
  template.innerHTML = markup;
  return template.content;
}

// The same element: the same tag and id. Among the container's own children
// an element without an id is kept only while its markup is unchanged, so a
// new dialog is a new element that makes its entrance.
function sameNode(old: Node, fresh: Node, top: boolean): boolean {
  if (old.nodeName !== fresh.nodeName) return false;
  if (!isElement(old) || !isElement(fresh)) return true;
  const id = old.getAttribute("id");
  return id === fresh.getAttribute("id") && (id !== null || !top || old.isEqualNode(fresh));
}

function isElement(node: Node): node is Element {
  return node.nodeType === Node.ELEMENT_NODE;
}

function copiesOfChildren(node: Node): Node[] {
  return Array.from(node.childNodes, (child) => document.importNode(child, true));
}

function patchAttributes(live: Element, old: Element, fresh: Element): void {
  for (const { name } of Array.from(old.attributes)) if (!fresh.hasAttribute(name)) live.removeAttribute(name);
  for (const { name, value } of Array.from(fresh.attributes)) {
    if (old.getAttribute(name) !== value) live.setAttribute(name, value);
  }
}

function patchNode(live: Node, old: Node, fresh: Node): void {
  if (old.isEqualNode(fresh)) return;
  if (!isElement(live) || !isElement(old) || !isElement(fresh)) {
    live.nodeValue = fresh.nodeValue;
    return;
  }
  patchAttributes(live, old, fresh);
  patchChildren(live, old, fresh, false);
}

// Children matched in order, with one step of look-ahead for a node taken
// out; what matches nothing is new.
function patchChildren(live: Element, old: Node, fresh: Node, top: boolean): void {
  const lives = Array.from(live.childNodes);
  const olds = Array.from(old.childNodes);
  if (lives.length !== olds.length || lives.some((node, i) => node.nodeName !== olds[i].nodeName)) {
    // The page's code changed the structure since: written anew.
    live.replaceChildren(...copiesOfChildren(fresh));
    return;
  }
  let next = 0;
  for (const node of Array.from(fresh.childNodes)) {
    if (next + 1 < olds.length && !sameNode(olds[next], node, top) && sameNode(olds[next + 1], node, top)) {
      lives[next++].remove();
    }
    if (next < olds.length && sameNode(olds[next], node, top)) {
      patchNode(lives[next], olds[next], node);
      next++;
    } else {
      live.insertBefore(document.importNode(node, true), lives[next] ?? null);
    }
  }
  for (const node of lives.slice(next)) node.remove();
}

export function patchMarkup(target: Target, markup: string): void {
  const element = resolve(target);
  if (!element) return;
  const fresh = parse(markup);
  const old = parsed.get(element);
  if (old) patchChildren(element, old, fresh, true);
  else element.replaceChildren(...copiesOfChildren(fresh));
  parsed.set(element, fresh);
}

// Writes `markup` anew, dropping what the element held: after a patch that
// failed halfway, the element is brought back whole.
export function rewriteMarkup(target: Target, markup: string): void {
  const element = resolve(target);
  if (!element) return;
  const fresh = parse(markup);
  element.replaceChildren(...copiesOfChildren(fresh));
  parsed.set(element, fresh);
}
