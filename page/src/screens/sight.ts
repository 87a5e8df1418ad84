// What nobody can see stops moving. Without a GPU the engine redraws the
// whole window for every frame of any running animation, and under a
// backdrop's blur every change costs a blur of the window, so a loop out of
// sight costs as much as one in sight. Marked here, paused by the
// stylesheet, and resumed where it stood as soon as it can be seen again:
// - the diagram, once faded out for the picker or the lowered heading
//   (`data-faded`);
// - fine lines and small type under a backdrop, which its blur wipes out:
//   the orbiting edge, the fast layout's trail and wire, the strict packet,
//   the fast node's name, and the chart, which then draws nothing
//   (`data-backdrop` on the document element);
// - the larger loops (the breathing node, the building's glow, the
//   placeholders' shimmer) once the standing settings sheet or dialog
//   covers them wholly (`data-covered`).
// The standing sheet's backdrop, too, blurs only what the sheet leaves in
// sight (`data-beside`).
import { hooks } from "../core/hooks";
import { setAttr } from "../core/patch";

const FADED_PHASES = ["idle", "selecting"];
const COARSE_LOOPS = "#node-endpoint, #cdn-endpoint, #strict-network-endpoint .endpoint-icon, .skeleton";
// A glow reaches this far beyond its element.
const GLOW_REACH_PX = 16;

const openSheet = () => document.querySelector<HTMLElement>('.settings-sheet:not([data-closing="true"])');

// A backdrop stands over the shell: a dialog's, or the settings sheet's
// until the sheet starts closing (its backdrop then fades with it).
export function behindBackdrop(): boolean {
  return document.querySelector(".modal-backdrop") !== null || openSheet() !== null;
}

// Running, or held where it is (a hidden window pauses every animation): an
// entry counts as done only once it has finished.
const moving = (element: Element) =>
  typeof element.getAnimations === "function" &&
  element.getAnimations().some((a) => a.playState === "running" || a.playState === "paused");

// An opaque surface in its final place: the sheet or the dialog once it
// has come in.
function standing(surface: HTMLElement | null): surface is HTMLElement {
  return surface !== null && !moving(surface);
}

function standingSurfaces(): DOMRect[] {
  return [openSheet(), document.querySelector<HTMLElement>(".modal")]
    .filter(standing)
    .map((surface) => surface.getBoundingClientRect());
}

function within(inner: DOMRect, outer: DOMRect): boolean {
  return (
    inner.left - GLOW_REACH_PX >= outer.left &&
    inner.right + GLOW_REACH_PX <= outer.right &&
    inner.top - GLOW_REACH_PX >= outer.top &&
    inner.bottom + GLOW_REACH_PX <= outer.bottom
  );
}

function markCovered(): void {
  const surfaces = standingSurfaces();
  for (const loop of Array.from(document.querySelectorAll(COARSE_LOOPS))) {
    // Without a surface there is no box to read (each read costs a layout).
    const covered = surfaces.length > 0 && surfaces.some((s) => within(loop.getBoundingClientRect(), s));
    setAttr(loop, "data-covered", covered ? "true" : null);
  }
}

// Faded only once the fade has ended; shown again the moment the phase
// brings it back.
function markFaded(): void {
  const diagram = document.getElementById("connection");
  if (!diagram) return;
  const phase = document.getElementById("stage")?.dataset.phase ?? "";
  const faded = FADED_PHASES.includes(phase) && getComputedStyle(diagram).opacity === "0";
  setAttr(diagram, "data-faded", faded ? "true" : null);
}

export function refreshSight(): void {
  const root = document.documentElement;
  const wasBehind = root.dataset.backdrop === "true";
  const behind = behindBackdrop();
  setAttr(root, "data-backdrop", behind ? "true" : null);
  // Each change on screen costs a blur of the whole backdrop: once the sheet
  // stands, its backdrop keeps to the part the sheet leaves in sight.
  setAttr("settings-backdrop", "data-beside", standing(openSheet()) ? "true" : null);
  markFaded();
  markCovered();
  // The chart drew nothing meanwhile: it shows its samples at once.
  if (wasBehind && !behind) hooks.chartTick();
}

// The diagram, a loop or what carries it has come to rest: at the end of a
// slide, or where an interrupted one left it (which fires no end).
function settled(event: Event): void {
  const target = event.target;
  if (!(target instanceof Element)) return;
  if (target.id === "connection" || target.matches(COARSE_LOOPS) || target.querySelector(COARSE_LOOPS)) {
    refreshSight();
  }
}

// Besides every render: the sheet starting to close, the sheet's and the
// dialog's entry ending, the diagram's fade ending, a loop or what carries
// it settling where a step moved it, the window's size.
new MutationObserver(refreshSight).observe(document.documentElement, {
  subtree: true,
  attributes: true,
  attributeFilter: ["data-closing"],
});
document.addEventListener("animationend", refreshSight);
document.addEventListener("transitionend", settled);
document.addEventListener("transitioncancel", settled);
window.addEventListener("resize", refreshSight);
