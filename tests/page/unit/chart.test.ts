import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  addSample,
  curvePoints,
  pathText,
  peakOf,
  rescale,
  revealDuration,
  startPoints,
  trafficFactor,
  type Metric,
  type Sample,
} from "@page/screens/chart_series";
import { FakeBridge, click, settle, snapshot } from "./fake_bridge";
import { loadWithScreens } from "./stage_fixture";

const FAKE = {
  toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "Date", "performance"],
} as const;
beforeEach(() => vi.useFakeTimers(FAKE as never));
afterEach(() => vi.useRealTimers());

const MB = 1024 * 1024;
const sample = (time: number, fields: Partial<Sample> = {}): Sample => ({
  time,
  download: 0,
  upload: 0,
  rtt: null,
  load: null,
  ...fields,
});

describe("the scale", () => {
  // Peaks of the window against the maximum already shown: the maximum only
  // grows, to a power of two for rates and a multiple of 25 for the RTT.
  it.each([
    ["speed", 1, [sample(0, { download: 0.3 * MB })], 1],
    ["speed", 1, [sample(0, { download: 1.5 * MB })], 2],
    ["speed", 1, [sample(0, { download: 3 * MB })], 4],
    ["speed", 1, [sample(0, { upload: 3 * MB })], 4],
    ["speed", 4, [sample(0, { download: 0.2 * MB })], 4],
    ["speed", 1, [sample(0), sample(1)], 1],
    ["rtt", 1, [sample(0, { rtt: 37 })], 50],
    ["rtt", 1, [sample(0, { rtt: 10 })], 25],
    ["rtt", 1, [sample(0, { rtt: 50 })], 50],
    ["rtt", 75, [sample(0, { rtt: 10 }), sample(1)], 75],
    ["rtt", 1, [sample(0)], 25],
    ["rtt", 1, [sample(0, { rtt: 10, upload: 200 * MB })], 25],
    ["load", 1, [sample(0, { load: 37 })], 100],
    ["load", 1, [sample(0, { load: 250 })], 100],
  ] as [Metric, number, Sample[], number][])("%s from %s over %j gives %s", (metric, current, samples, max) => {
    expect(rescale(metric, current, peakOf(samples, metric))).toBe(max);
  });
});

describe("the window", () => {
  it("keeps the last 30 s, which at one sample per 750 ms is at most 41 samples", () => {
    let samples: Sample[] = [];
    let most = 0;
    for (let time = 0; time <= 120; time += 0.75) {
      samples = addSample(samples, sample(time));
      most = Math.max(most, samples.length);
      expect(samples[0].time).toBeGreaterThanOrEqual(time - 30);
    }
    expect(most).toBe(41);
  });
});

describe("the path", () => {
  const at = (time: number, value: number | null) => ({ time, value });
  // Plot from x 38 to the right edge 528, y 118 (zero) up to 16 (the maximum).
  it.each([
    ["a gap is bridged by a line", 10, [at(0, 0), at(1, null), at(2, 1)], "M 38.00 118.00 L 70.67 16.00"],
    ["the first value is a move", 10, [at(0, null), at(1, 0.5)], "M 54.33 67.00"],
    ["no value gives nothing", 10, [at(0, null), at(1, null)], ""],
    ["after 30 s the curve slides", 45, [at(15, 0), at(45, 1)], "M 38.00 118.00 L 528.00 16.00"],
  ])("%s", (_name, t, points, text) => {
    const samples = points.map((p) => sample(p.time));
    const values = points.map((p) => p.value);
    expect(pathText(curvePoints(samples, values, t, 528, 1))).toBe(text);
  });

  it("animates a sample from where it was drawn, a new one from the old end", () => {
    const now = [
      { time: 1, x: 40, y: 100 },
      { time: 2, x: 60, y: 90 },
      { time: 3, x: 80, y: 50 },
    ];
    const before = [
      { x: 50, y: 100 },
      { x: 70, y: 90 },
    ];
    expect(startPoints(now, before, [1, 2])).toEqual([before[0], before[1], before[1]]);
  });

  it.each([
    [544, 772.14],
    [60, 500],
    [2000, 1071.43],
  ])("reveal at width %s takes %s ms", (width, ms) => {
    expect(revealDuration(width)).toBeCloseTo(ms, 1);
  });

  it.each([
    [0, 1],
    [100 * MB, 1.35],
    [1000 * MB, 1.35],
  ])("plays the fast layout's loops at traffic %s at rate %s", (bytes, rate) => {
    expect(trafficFactor(bytes)).toBeCloseTo(rate, 6);
  });
});

describe("the chart tick", () => {
  async function connected(overrides = {}) {
    const bridge = new FakeBridge();
    bridge.auto.set("list_nodes", () => []);
    const first = snapshot({ status: "connected", ...overrides });
    const m = await loadWithScreens(bridge, first);
    return { bridge, m, page: m.state.page };
  }
  const text = (id: string) => document.getElementById(id)!.textContent;
  const section = () => document.getElementById("connection-chart")!;
  // One chart tick per beat of `ms`, the state copy changed first by `feed`.
  async function run(m: Awaited<ReturnType<typeof connected>>["m"], ms: number, feed?: (t: number) => object) {
    for (let t = 0; t < ms; t += 250) {
      if (feed) m.state.page.snapshot = { ...m.state.page.snapshot!, ...feed(t) };
      vi.advanceTimersByTime(250);
      m.chart.chartTick();
    }
  }

  it("takes at most one sample per 750 ms", async () => {
    const { m } = await connected();
    m.chart.chart.samples = [];
    for (let beat = 0; beat < 5; beat++) {
      vi.advanceTimersByTime(400);
      m.chart.chartTick();
    }
    const times = m.chart.chart.samples.map((s) => Math.round(s.time * 1000));
    expect(times.map((ms) => ms - times[0])).toEqual([0, 800, 1600]);
  });

  it("is open only while connected with the picker closed and the diagram at connected", async () => {
    const { m, page } = await connected({ rttMs: 37 });
    const panel = document.getElementById("session-panel")!;
    const open = () => [section().dataset.open, section().getAttribute("aria-hidden"), section().inert,
      panel.classList.contains("has-chart"), document.getElementById("chart-tabs")!.hidden];
    expect(open()).toEqual(["true", "false", false, true, false]);
    expect(text("phase-title")).toBe("Connected @ 37 ms");
    m.motion.manual = true;
    document.getElementById("connection")!.dataset.motion = "web";
    m.render.render();
    expect(open()).toEqual(["false", "true", true, false, true]);
    expect(m.chart.chart.samples.length).toBeGreaterThan(0);
    // The controls stay where they were while the diagram clears.
    document.getElementById("connection")!.dataset.motion = "connected";
    m.render.render();
    page.pending = "disconnecting";
    m.render.render();
    expect(open()).toEqual(["false", "true", true, true, true]);
  });

  it("hides behind the open picker but keeps its history", async () => {
    const { m, page } = await connected({ rttMs: 20 });
    await run(m, 3000);
    const kept = m.chart.chart.samples.length;
    page.pickerOpen = true;
    await run(m, 1500);
    expect(section().dataset.open).toBe("false");
    expect(m.chart.chart.samples.length).toBeGreaterThan(kept);
    page.pickerOpen = false;
    m.render.render();
    expect(section().dataset.open).toBe("true");
    expect(m.chart.chart.samples[0].time).toBe(0);
  });

  it.each([
    ["a cancel", { pending: "cancelling" }, {}],
    ["a disconnect", { pending: "disconnecting" }, {}],
    ["a switch", { pending: "switching" }, {}],
    ["the connection stopping", {}, { status: "stopped" }],
  ])("is cleared at once by %s", async (_name, state, copy) => {
    const { m, page } = await connected({ downloadBps: 3 * MB });
    await run(m, 2000);
    Object.assign(page, state);
    page.snapshot = { ...page.snapshot!, ...copy };
    m.chart.chartTick();
    expect(m.chart.chart.samples).toEqual([]);
    expect(m.chart.chart.node).toBe("");
  });

  it("starts over for another node", async () => {
    const { m, page } = await connected({ downloadBps: 3 * MB });
    await run(m, 3000);
    expect(m.chart.chart.max).toBe(4);
    page.snapshot = { ...page.snapshot!, selectedNodeId: "osaka", downloadBps: 0 };
    m.chart.chartTick();
    expect(m.chart.chart).toMatchObject({ node: "osaka", max: 1 });
    expect(m.chart.chart.samples.map((s) => s.time)).toEqual([0]);
  });

  it("labels time from 0 to 30 s at first, then the last 30 s", async () => {
    const { m } = await connected();
    await run(m, 10_000);
    expect([text("chart-start"), text("chart-end")]).toEqual(["0 s", "30 s"]);
    await run(m, 35_000);
    expect([text("chart-start"), text("chart-end")]).toEqual(["15 s", "45 s"]);
  });

  const choose = (metric: string) =>
    document.querySelector(`[data-chart-metric="${metric}"]`)!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  const AXES = ", time increasing to the right and values upward";

  it.each([
    ["speed", { downloadBps: 1.5 * MB, uploadBps: 2048 }, ["2", "1", "MB/s", "", "↓ 1.5 MB/s↑ 2 KB/s", `Upload and download rates${AXES}`]],
    ["rtt", { rttMs: null }, ["25", "12.5", "ms", "RTT unavailable", "RTT —", `RTT${AXES}`]],
    ["rtt", { rttMs: 37 }, ["50", "25", "ms", "", "RTT 37 ms", `RTT${AXES}`]],
    ["load", { nodeLoadPercent: null }, ["100", "50", "%", "Node load unavailable", "Load —", `Load${AXES}`]],
    ["load", { nodeLoadPercent: 37 }, ["100", "50", "%", "", "Load 37 %", `Load${AXES}`]],
  ])("labels %s over %j", async (metric, copy, labels) => {
    const { m } = await connected(copy);
    if (metric !== "speed") choose(metric);
    await run(m, 1000);
    const ids = ["chart-max", "chart-mid", "chart-unit", "chart-empty", "chart-values", "chart-title"];
    expect(ids.map(text)).toEqual(labels);
    const pressed = document.querySelector('[aria-pressed="true"]') as HTMLElement;
    expect(pressed.dataset.chartMetric).toBe(metric);
    const primary = document.getElementById("chart-primary") as unknown as SVGElement;
    expect(primary.style.opacity).toBe(labels[3] ? "0" : "1");
  });

  it("rescales from 1 after a metric switch", async () => {
    const { m } = await connected({ downloadBps: 3 * MB, rttMs: 37 });
    await run(m, 1000);
    expect(m.chart.chart.max).toBe(4);
    choose("load");
    expect(m.chart.chart.max).toBe(100);
    choose("rtt");
    expect(m.chart.chart.max).toBe(50);
    choose("speed");
    expect(m.chart.chart.max).toBe(4);
    expect(section().dataset.metric).toBe("speed");
  });

  it("draws the RTT from the first sample that has one, beginning with a move", async () => {
    const { m } = await connected();
    choose("rtt");
    await run(m, 4000, (t) => ({ rttMs: t >= 1500 ? 20 : null }));
    const samples = m.chart.chart.samples;
    const first = samples.find((s) => s.rtt !== null)!;
    const d = document.getElementById("chart-primary")!.getAttribute("d")!;
    expect(d.match(/[ML]/g)!.join("")).toBe("M" + "L".repeat(samples.filter((s) => s.rtt !== null).length - 1));
    expect(d.startsWith(`M ${(38 + (first.time / 30) * 490).toFixed(2)} `)).toBe(true);
    expect(samples[0].rtt).toBeNull();
  });
});
