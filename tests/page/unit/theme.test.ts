import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, loadPage, snapshot } from "./fake_bridge";

const FAKE = { toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "Date"] } as const;

// The system's two preferences, switchable while the page runs.
const system = { dark: false, reduce: false };
const listeners: (() => void)[] = [];
function stubMedia() {
  window.matchMedia = ((query: string) => ({
    get matches() {
      return query.includes("color-scheme") ? system.dark : system.reduce;
    },
    addEventListener: (_type: string, listener: () => void) => listeners.push(listener),
    removeEventListener: () => undefined,
  })) as never;
}
function systemChanges(change: Partial<typeof system>) {
  Object.assign(system, change);
  listeners.forEach((l) => l());
}

beforeEach(() => {
  vi.useFakeTimers(FAKE as never);
  localStorage.clear();
  Object.assign(system, { dark: false, reduce: false });
  listeners.length = 0;
  stubMedia();
});
afterEach(() => vi.useRealTimers());

const root = () => document.documentElement;

describe("the theme choice", () => {
  it.each([
    [null, false, "dark"],
    ["", true, "dark"],
    ["dark", false, "dark"],
    ["light", true, "light"],
    ["system", true, "dark"],
    ["system", false, "light"],
    // Written unchanged: the light colours apply, no button is active.
    ["sepia", true, "sepia"],
  ])("stored %j with the system dark %s gives %s", async (stored, dark, theme) => {
    if (stored !== null) localStorage.setItem("kiv-theme", stored);
    system.dark = dark;
    await loadPage(null);
    expect(root().dataset.theme).toBe(theme);
  });

  it("system follows a change of the system at once", async () => {
    localStorage.setItem("kiv-theme", "system");
    await loadPage(null);
    expect(root().dataset.theme).toBe("light");
    systemChanges({ dark: true });
    expect(root().dataset.theme).toBe("dark");
  });

  it("a theme button stores the choice, applies it and renders", async () => {
    const m = await loadPage(new FakeBridge(), snapshot({ activated: false }));
    const renders = vi.fn();
    m.hooks.installHooks({ bindFresh: renders });
    const button = document.createElement("button");
    button.dataset.theme = "light";
    document.getElementById("app")!.append(button);
    button.click();
    expect(localStorage.getItem("kiv-theme")).toBe("light");
    expect(root().dataset.theme).toBe("light");
    expect(renders).toHaveBeenCalled();
  });
});

describe("reduced motion", () => {
  it.each([
    [null, false, false],
    ["true", false, true],
    ["false", true, true],
    [null, true, true],
    ["yes", false, false],
  ])("stored %j with the system asking %s: in effect %s", async (stored, systemReduce, on) => {
    if (stored !== null) localStorage.setItem("kiv-reduce-motion", stored);
    system.reduce = systemReduce;
    await loadPage(null);
    expect(root().classList.contains("reduce-motion")).toBe(on);
  });

  it("a change while signed in puts the stage into its motion state at once", async () => {
    const m = await loadPage(new FakeBridge(), snapshot({ status: "connected" }));
    const drive = vi.fn();
    m.hooks.installHooks({ driveMotion: drive });
    const theme = await import("@page/core/theme");
    theme.chooseReduceMotion(true);
    expect(localStorage.getItem("kiv-reduce-motion")).toBe("true");
    expect(drive).toHaveBeenCalledWith("connected", true);
    theme.chooseReduceMotion(true);
    expect(drive).toHaveBeenCalledTimes(1);
    systemChanges({ reduce: true });
    theme.chooseReduceMotion(false);
    // Still in effect through the system: nothing changed, nothing driven.
    expect(drive).toHaveBeenCalledTimes(1);
    expect(theme.reduceMotionChosen()).toBe(false);
    expect(theme.systemReducesMotion()).toBe(true);
  });
});

describe("visibility", () => {
  it("marks the document hidden while it is", async () => {
    await loadPage(null);
    const hidden = vi.spyOn(document, "hidden", "get");
    hidden.mockReturnValue(true);
    document.dispatchEvent(new Event("visibilitychange"));
    expect(root().classList.contains("is-hidden")).toBe(true);
    hidden.mockReturnValue(false);
    document.dispatchEvent(new Event("visibilitychange"));
    expect(root().classList.contains("is-hidden")).toBe(false);
  });
});
