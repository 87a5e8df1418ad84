// The session panel's chart: samples of the state copy over the last 30 s,
// drawn as one or two curves whose scale only grows while the node and the
// metric stay the same.
import { onDataClick } from "../core/clicks";
import { formatSeconds } from "../core/format";
import { hooks, installHooks } from "../core/hooks";
import { setAttr, setFlag, setText } from "../core/patch";
import { currentNodeId, currentPhase, page } from "../core/state";
import { reducedMotion } from "../core/theme";
import {
  BASELINE,
  GRID_Y,
  HEIGHT,
  LEFT,
  MEGABYTE,
  METRICS,
  PLOT_HEIGHT,
  SAMPLE_INTERVAL_MS,
  TIME_LABEL_Y,
  TOP,
  VALUE_LABEL_X,
  WIDTH,
  WINDOW_SECONDS,
  addSample,
  curvePoints,
  metricInfo,
  pathText,
  peakOf,
  plotRight,
  primaryValue,
  rescale,
  revealDuration,
  startPoints,
  summaryMarkup,
  takeSample,
  trafficFactor,
  windowStart,
  type Metric,
  type Point,
  type Sample,
} from "./chart_series";
import { connectedTitle } from "./motion";
import { behindBackdrop } from "./sight";

export const chart = {
  metric: "speed" as Metric,
  node: "",
  origin: 0,
  lastSampleAt: 0,
  max: 1,
  samples: [] as Sample[],
  previousTimes: [] as number[],
};

// The newest round-trip time, for the connected title and the report; none
// while the samples belong to another node than the current one.
export function newestRtt(): number | null {
  if (chart.node === "" || chart.node !== currentNodeId()) return null;
  return chart.samples.at(-1)?.rtt ?? null;
}

export function chartTabsMarkup(): string {
  const buttons = METRICS.map(
    ({ metric, label }) =>
      `<button class="chart-tab" type="button" data-chart-metric="${metric}" ` +
      `aria-pressed="${metric === chart.metric}">${label}</button>`,
  ).join("");
  return (
    `<div id="chart-tabs" class="chart-tabs" role="group" aria-label="Chart metrics" hidden>` +
    `${buttons}<span class="chart-tab-underline" aria-hidden="true"></span></div>`
  );
}

export function chartMarkup(): string {
  const label = (id: string, x: number, y: number, text: string, end = true) =>
    `<text id="${id}" class="chart-label" x="${x}" y="${y}"${end ? ' text-anchor="end"' : ""}>${text}</text>`;
  const right = plotRight(WIDTH);
  return (
    `<p id="chart-summary" class="chart-summary"><span id="chart-values"></span></p>` +
    `<svg id="chart-plot" class="chart-plot" role="img" aria-labelledby="chart-title" ` +
    `viewBox="0 0 ${WIDTH} ${HEIGHT}" width="100%" height="${HEIGHT}">` +
    `<title id="chart-title">Transfer rates, time increasing to the right and values upward</title>` +
    `<g id="chart-grid" class="chart-grid">` +
    `<line id="chart-grid-line" class="chart-grid-line" x1="${LEFT}" y1="${GRID_Y}" x2="${right}" y2="${GRID_Y}"/>` +
    label("chart-max", VALUE_LABEL_X, TOP + 2, "1") +
    label("chart-mid", VALUE_LABEL_X, GRID_Y + 3, "0.5") +
    `<text class="chart-label" x="${VALUE_LABEL_X}" y="${BASELINE + 3}" text-anchor="end">0</text>` +
    label("chart-unit", LEFT, 9, "MB/s", false) +
    label("chart-start", LEFT, TIME_LABEL_Y, "0 s", false) +
    label("chart-end", right, TIME_LABEL_Y, formatSeconds(WINDOW_SECONDS)) +
    `</g>` +
    `<line id="chart-x-axis" class="chart-axis" x1="${LEFT}" y1="${BASELINE}" x2="${right}" ` +
    `y2="${BASELINE}" pathLength="1"/>` +
    `<line id="chart-y-axis" class="chart-axis" x1="${LEFT}" y1="${BASELINE}" x2="${LEFT}" ` +
    `y2="${TOP}" pathLength="1"/>` +
    `<clipPath id="chart-clip"><rect id="chart-clip-rect" x="${LEFT}" y="${TOP}" width="${right - LEFT}" ` +
    `height="${PLOT_HEIGHT}"/></clipPath>` +
    `<g id="chart-curves" clip-path="url(#chart-clip)">` +
    `<path id="chart-primary" class="chart-curve" d=""/><path id="chart-secondary" class="chart-curve" d=""/>` +
    `</g>` +
    `<text id="chart-empty" class="chart-empty" x="${(LEFT + right) / 2}" y="75" text-anchor="middle"></text>` +
    `</svg>`
  );
}

// --- Writing to the drawing -------------------------------------------------

const byId = (id: string) => document.getElementById(id);

const canAnimate = (element: Element) => typeof element.animate === "function";

function cancelScriptAnimations(element: Element): void {
  if (typeof element.getAnimations !== "function") return;
  const transition = (globalThis as { CSSTransition?: typeof Animation }).CSSTransition;
  for (const animation of element.getAnimations()) {
    if (!transition || !(animation instanceof transition)) animation.cancel();
  }
}

interface Fade {
  pending: string;
  markup: boolean;
  running: Animation | null;
}
const fades = new WeakMap<Element, Fade>();

function show(element: Element, fade: Fade): void {
  if (fade.markup) {
    if (element.innerHTML !== fade.pending) element.innerHTML = fade.pending;
  } else if (element.textContent !== fade.pending) {
    element.textContent = fade.pending;
  }
}

// Values change in place at every tick and cross-fade only right after a
// metric switch.
function setLabel(element: Element | null, value: string, markup: boolean, open: boolean, switched: boolean): void {
  if (!element) return;
  const fade = fades.get(element) ?? { pending: "", markup, running: null };
  fades.set(element, fade);
  fade.pending = value;
  fade.markup = markup;
  const allowed = open && !reducedMotion() && element.id !== "chart-title" && canAnimate(element);
  if (fade.running && allowed && !switched) return;
  const showing = markup ? element.innerHTML : element.textContent;
  const fading = switched && allowed && showing !== value;
  // Read only for a fade: on every other tick it would force a style pass.
  const opacity = fading ? getComputedStyle(element).opacity || "1" : "1";
  fade.running?.cancel();
  fade.running = null;
  if (!fading) return show(element, fade);
  const out = element.animate([{ opacity }, { opacity: 0 }], { duration: 90, fill: "forwards" });
  fade.running = out;
  out.finished.then(
    () => {
      if (fade.running !== out) return;
      show(element, fade);
      const into = element.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 180, easing: "ease-out" });
      fade.running = into;
      out.cancel();
      into.finished.then(
        () => {
          if (fade.running !== into) return;
          fade.running = null;
          show(element, fade);
        },
        () => undefined,
      );
    },
    () => undefined,
  );
}

// The sample time each drawn point of a curve belongs to.
const drawnTimes = new WeakMap<Element, number[]>();

function pointsOnScreen(path: Element): { x: number; y: number }[] {
  const computed = (getComputedStyle(path) as CSSStyleDeclaration & { d?: string }).d;
  const text = computed && computed !== "none" ? computed : (path.getAttribute("d") ?? "");
  const numbers = (text.match(/-?\d*\.?\d+(?:e[-+]?\d+)?/gi) ?? []).map(Number);
  const points: { x: number; y: number }[] = [];
  for (let i = 0; i + 1 < numbers.length; i += 2) points.push({ x: numbers[i], y: numbers[i + 1] });
  return points;
}

function drawCurve(path: Element | null, points: Point[], animate: boolean, duration: number): void {
  if (!path) return;
  const text = pathText(points);
  const style = (path as SVGElement).style;
  const wasHidden = style.opacity !== "1";
  const opacity = text ? "1" : "0";
  if (style.opacity !== opacity) style.opacity = opacity;
  const times = points.map((p) => p.time);
  const previousTimes = drawnTimes.get(path) ?? [];
  drawnTimes.set(path, times);
  if (animate && (text === "" || text === path.getAttribute("d"))) return;
  const before = pointsOnScreen(path).slice(0, previousTimes.length);
  cancelScriptAnimations(path);
  path.setAttribute("d", text);
  if (!animate || text === "" || wasHidden || before.length === 0 || !canAnimate(path)) return;
  const start = pathText(startPoints(points, before, previousTimes.slice(0, before.length)));
  const easing = getComputedStyle(path).getPropertyValue("--chart-ease").trim() || "linear";
  path.animate([{ d: `path("${start}")` }, { d: `path("${text}")` }], { duration, easing });
}

function applyTrafficRate(newest: Sample | undefined): void {
  // Only the fast layout runs these loops; looking for them forces a style pass.
  if (reducedMotion() || !newest || !document.querySelector(".cdn-demo")) return;
  const rate = trafficFactor(newest.download + newest.upload);
  for (const element of Array.from(document.querySelectorAll(".cdn-speed-trail, .link-node, #link-node"))) {
    if (typeof element.getAnimations !== "function") continue;
    for (const animation of element.getAnimations({ subtree: true })) {
      const name = (animation as Animation & { animationName?: string }).animationName;
      if ((name === "cdn-stream" || name === "cdn-transfer") && animation.playbackRate !== rate) {
        animation.playbackRate = rate;
      }
    }
  }
}

function clearChart(): void {
  chart.node = "";
  chart.samples = [];
  chart.previousTimes = [];
  for (const id of ["chart-primary", "chart-secondary"]) {
    const path = byId(id);
    if (path) cancelScriptAnimations(path);
  }
}

function setOpenState(section: HTMLElement, open: boolean): void {
  setAttr(section, "data-open", String(open));
  setAttr(section, "aria-hidden", String(!open));
  setFlag(section, "inert", !open);
  const panel = section.closest(".session-panel") ?? byId("session-panel");
  if (panel) {
    const keep = currentPhase() === "closing" && panel.classList.contains("has-chart");
    panel.classList.toggle("has-chart", open || keep);
  }
  setFlag("chart-tabs", "hidden", !open);
}

// The metric tabs stand in the session toolbar beside the controls.
function ensureTabs(): void {
  if (byId("chart-tabs")) return;
  byId("session-toolbar")?.insertAdjacentHTML("afterbegin", chartTabsMarkup());
}

export function chartTick(): void {
  const section = byId("connection-chart");
  const snapshot = page.snapshot;
  if (!section || !snapshot) return;
  ensureTabs();
  const live = snapshot.status === "connected" && page.pending === "none";
  const open = live && !page.pickerOpen && byId("connection")?.dataset.motion === "connected";
  setOpenState(section, open);
  if (!live) return clearChart();

  const now = performance.now();
  const nodeId = currentNodeId();
  if (chart.node !== nodeId) {
    Object.assign(chart, { node: nodeId, samples: [], previousTimes: [], origin: now, lastSampleAt: 0, max: 1 });
  }
  const t = (now - chart.origin) / 1000;
  if (chart.samples.length === 0 || now - chart.lastSampleAt >= SAMPLE_INTERVAL_MS) {
    chart.samples = addSample(chart.samples, takeSample(snapshot, t));
    chart.lastSampleAt = now;
  }
  // Under a backdrop the blur wipes out curves and labels: samples only,
  // and a drawing without motion once the chart can be seen again.
  if (behindBackdrop()) {
    chart.previousTimes = [];
    return;
  }
  const newest = chart.samples.at(-1);
  if (open) setText("phase-title", connectedTitle(newestRtt()));
  applyTrafficRate(newest);

  const metric = chart.metric;
  const primary = chart.samples.map((s) => primaryValue(s, metric));
  const secondary = chart.samples.map((s) => (metric === "speed" ? s.upload / MEGABYTE : null));
  const hasData = primary.some((v) => v !== null);
  const oldMax = chart.max;
  chart.max = rescale(metric, chart.max, peakOf(chart.samples, metric));
  const switched = section.dataset.metric !== undefined && section.dataset.metric !== metric;
  setAttr(section, "data-metric", metric);

  const width = section.clientWidth || WIDTH;
  const right = plotRight(width);
  section.style.setProperty("--chart-reveal-duration", `${revealDuration(width)}ms`);
  setAttr(byId("chart-plot"), "viewBox", `0 0 ${width} ${HEIGHT}`);
  for (const [id, y] of [["chart-x-axis", BASELINE], ["chart-grid-line", GRID_Y]] as const) {
    setAttr(byId(id), "x2", String(right));
    setAttr(byId(id), "y2", String(y));
  }
  setAttr(byId("chart-clip-rect"), "width", String(right - LEFT));
  setAttr(byId("chart-end"), "x", String(right));
  setAttr(byId("chart-empty"), "x", String((LEFT + right) / 2));

  const info = metricInfo(metric);
  const label = (id: string, value: string, markup = false) => setLabel(byId(id), value, markup, open, switched);
  label("chart-max", String(chart.max));
  label("chart-mid", String(chart.max / 2));
  label("chart-unit", info.unit);
  label("chart-start", formatSeconds(windowStart(t)));
  label("chart-end", formatSeconds(Math.max(WINDOW_SECONDS, t)));
  label("chart-title", `${info.title}, time increasing to the right and values upward`);
  label("chart-empty", hasData ? "" : info.empty);
  label("chart-values", summaryMarkup(metric, newest), true);

  const animate = open && !reducedMotion() && chart.previousTimes.length > 0;
  const duration = chart.max !== oldMax ? 320 : 560;
  drawCurve(byId("chart-primary"), curvePoints(chart.samples, primary, t, right, chart.max), animate, duration);
  drawCurve(byId("chart-secondary"), curvePoints(chart.samples, secondary, t, right, chart.max), animate, duration);

  chart.previousTimes = chart.samples.map((s) => s.time);
  for (const button of Array.from(document.querySelectorAll<HTMLElement>("[data-chart-metric]"))) {
    setAttr(button, "aria-pressed", String(button.dataset.chartMetric === metric));
  }
}

export function switchMetric(metric: string): void {
  if (!METRICS.some((m) => m.metric === metric) || metric === chart.metric) return;
  chart.metric = metric as Metric;
  chart.max = 1;
  hooks.chartTick();
}

installHooks({ chartTick, chartMarkup, newestRtt });
onDataClick("chartMetric", (_button, metric) => switchMetric(metric));
