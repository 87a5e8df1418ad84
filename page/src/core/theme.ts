// The two appearance choices, kept in local storage and applied to the
// document element.
import { onDataClick } from "./clicks";
import { hooks } from "./hooks";
import { render } from "./redraw";
import { currentPhase, page } from "./state";

export const THEME_KEY = "kiv-theme";
export const REDUCE_MOTION_KEY = "kiv-reduce-motion";

const darkQuery = () => window.matchMedia("(prefers-color-scheme: dark)");
const motionQuery = () => window.matchMedia("(prefers-reduced-motion: reduce)");

function stored(key: string): string {
  try {
    return window.localStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

function store(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage refused (private mode): the choice holds until the page closes.
  }
}

export function themeChoice(): string {
  return stored(THEME_KEY) || "dark";
}

export function effectiveTheme(choice: string, systemDark: boolean): string {
  if (choice === "system") return systemDark ? "dark" : "light";
  return choice;
}

export function reduceMotionChosen(): boolean {
  return stored(REDUCE_MOTION_KEY) === "true";
}

export function systemReducesMotion(): boolean {
  return motionQuery().matches;
}

export function reducedMotion(): boolean {
  return reduceMotionChosen() || systemReducesMotion();
}

export function applyAppearance(): void {
  const root = document.documentElement;
  root.dataset.theme = effectiveTheme(themeChoice(), darkQuery().matches);
  const reduce = reducedMotion();
  const changed = reduce !== root.classList.contains("reduce-motion");
  root.classList.toggle("reduce-motion", reduce);
  if (changed && page.snapshot?.activated) hooks.driveMotion(currentPhase(), true);
}

export function chooseTheme(choice: string): void {
  store(THEME_KEY, choice);
  applyAppearance();
  render();
}

export function chooseReduceMotion(on: boolean): void {
  store(REDUCE_MOTION_KEY, on ? "true" : "false");
  applyAppearance();
}

export function followSystemAppearance(): void {
  darkQuery().addEventListener("change", applyAppearance);
  motionQuery().addEventListener("change", applyAppearance);
}

onDataClick("theme", (_button, value) => chooseTheme(value));
