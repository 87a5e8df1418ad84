// The chart's arithmetic: samples, the scale, the points and the path text.
import { escapeHtml, formatRate } from "../core/format";
import type { Snapshot } from "../core/types";

export type Metric = "speed" | "rtt" | "load";

export interface Sample {
  time: number;
  download: number;
  upload: number;
  rtt: number | null;
  load: number | null;
}

export const WINDOW_SECONDS = 30;
export const SAMPLE_INTERVAL_MS = 750;
export const MEGABYTE = 1024 * 1024;

// The drawing's geometry, in its units: the value axis at LEFT, the time axis
// at BASELINE with the plot PLOT_HEIGHT above it, and the right edge
// RIGHT_MARGIN inside the drawing's width (WIDTH until the chart is measured).
export const WIDTH = 544;
export const HEIGHT = 148;
export const LEFT = 38;
export const RIGHT_MARGIN = 16;
export const BASELINE = 118;
export const PLOT_HEIGHT = 102;
export const TOP = BASELINE - PLOT_HEIGHT;
export const GRID_Y = 66;
// The value labels stand right-aligned left of the axis; the time labels
// below the plot.
export const VALUE_LABEL_X = 30;
export const TIME_LABEL_Y = 140;

export const plotRight = (width: number) => width - RIGHT_MARGIN;

export const METRICS: { metric: Metric; label: string; unit: string; title: string; empty: string }[] = [
  { metric: "speed", label: "Rate", unit: "MB/s", title: "Upload and download rates", empty: "" },
  { metric: "rtt", label: "RTT", unit: "ms", title: "RTT", empty: "RTT unavailable" },
  { metric: "load", label: "Load", unit: "%", title: "Load", empty: "Node load unavailable" },
];

export const metricInfo = (metric: Metric) => METRICS.find((m) => m.metric === metric)!;

export function takeSample(snapshot: Snapshot, time: number): Sample {
  return {
    time,
    download: Math.max(0, snapshot.downloadBps || 0),
    upload: Math.max(0, snapshot.uploadBps || 0),
    rtt: snapshot.rttMs ?? null,
    load: snapshot.nodeLoadPercent ?? null,
  };
}

// Appends `sample` and drops what fell out of the window behind it.
export function addSample(samples: Sample[], sample: Sample): Sample[] {
  return [...samples, sample].filter((s) => s.time >= sample.time - WINDOW_SECONDS);
}

export function primaryValue(sample: Sample, metric: Metric): number | null {
  if (metric === "speed") return sample.download / MEGABYTE;
  return metric === "rtt" ? sample.rtt : sample.load;
}

export function peakOf(samples: Sample[], metric: Metric): number {
  let peak = 1;
  for (const sample of samples) {
    peak = Math.max(peak, primaryValue(sample, metric) ?? 0);
    if (metric === "speed") peak = Math.max(peak, sample.upload / MEGABYTE);
  }
  return peak;
}

// The top of the value axis; it never falls below `current`.
export function rescale(metric: Metric, current: number, peak: number): number {
  if (metric === "load") return 100;
  if (metric === "rtt") return Math.max(current, Math.ceil(peak / 25) * 25);
  return Math.max(current, 2 ** Math.ceil(Math.log2(peak)));
}

// Seconds at the left edge of the plot at time `t`.
export const windowStart = (t: number) => Math.max(0, t - WINDOW_SECONDS);

export interface Point {
  time: number;
  x: number;
  y: number;
}

export function curvePoints(
  samples: Sample[],
  values: (number | null)[],
  t: number,
  right: number,
  max: number,
): Point[] {
  const points: Point[] = [];
  samples.forEach((sample, i) => {
    const value = values[i];
    if (value === null) return;
    const x = LEFT + ((sample.time - windowStart(t)) / WINDOW_SECONDS) * (right - LEFT);
    points.push({ time: sample.time, x, y: BASELINE - (value / max) * PLOT_HEIGHT });
  });
  return points;
}

// A sample without a value is bridged by the line from the point before it.
export function pathText(points: { x: number; y: number }[]): string {
  return points.map((p, i) => `${i === 0 ? "M" : "L"} ${p.x.toFixed(2)} ${p.y.toFixed(2)}`).join(" ");
}

export function revealDuration(width: number): number {
  const right = plotRight(width);
  return Math.min(750, Math.max(350, 320 + (right - LEFT) * 0.45)) / 0.7;
}

export function trafficFactor(bytesPerSecond: number): number {
  return 1 + 0.35 * Math.min(1, Math.log2(1 + bytesPerSecond / MEGABYTE) / Math.log2(101));
}

export function summaryMarkup(metric: Metric, newest: Sample | undefined): string {
  if (metric === "speed") {
    return (
      `<span class="download">↓ ${escapeHtml(formatRate(newest?.download ?? 0))}</span>` +
      `<span class="upload">↑ ${escapeHtml(formatRate(newest?.upload ?? 0))}</span>`
    );
  }
  const info = metricInfo(metric);
  const value = newest ? primaryValue(newest, metric) : null;
  return `${info.title} ${value === null ? "—" : `${value} ${info.unit}`}`;
}

// The start of a curve's animation: each sample where it was drawn before; a
// new one at the last point on screen, so the curve grows from its end.
export function startPoints(points: Point[], before: { x: number; y: number }[], beforeTimes: number[]) {
  const at = new Map(beforeTimes.map((time, i) => [time, before[i]]));
  const last = before[before.length - 1];
  return points.map((p) => at.get(p.time) ?? last);
}

