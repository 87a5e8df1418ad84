import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentPhase, page, type PageState } from "@page/core/state";
import { FakeBridge, frames, loadPage, press, snapshot } from "./fake_bridge";

const FAKE = { toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "Date"] } as const;
beforeEach(() => vi.useFakeTimers(FAKE as never));
afterEach(() => vi.useRealTimers());

describe("the phase", () => {
  it.each([
    ["the picker open", { pickerOpen: true, pending: "disconnecting" }, "connected", "selecting"],
    ["a cancel pending", { pending: "cancelling" }, "routing", "closing"],
    ["a connect pending", { pending: "connecting" }, "tunneling", "tunneling"],
    ["no node", { snapshotNode: "" }, "stopped", "idle"],
    ["stopped", {}, "stopped", "ready"],
    ["an error", {}, "error", "error"],
    ["an error put aside", { errorDismissed: true }, "error", "ready"],
    ["an unknown status", {}, "paused", "paused"],
  ] as [string, Partial<PageState> & { snapshotNode?: string }, string, string][])(
    "with %s",
    (_name, { snapshotNode, ...overrides }, status, phase) => {
      const node = snapshotNode ?? "tokyo";
      const state = { ...page, ...overrides, snapshot: snapshot({ status, selectedNodeId: node, nodeId: node }) };
      expect(currentPhase(state)).toBe(phase);
    },
  );

  it("takes the node from selectedNodeId, else nodeId", () => {
    expect(currentPhase({ ...page, snapshot: snapshot({ selectedNodeId: "", nodeId: "当前节点" }) })).toBe("ready");
  });
});

describe("Escape", () => {
  async function shell() {
    const bridge = new FakeBridge();
    bridge.auto.set("list_nodes", () => []);
    const m = await loadPage(bridge, snapshot({ status: "connected" }));
    const closeSettings = vi.fn(() => void (m.state.page.settingsOpen = false));
    const closePicker = vi.fn(() => void (m.state.page.pickerOpen = false));
    m.hooks.installHooks({ closeSettings, closePicker });
    return { bridge, m, closeSettings, closePicker };
  }

  it("closes the dialog first, then the sheet, then the picker, then nothing", async () => {
    const { bridge, m, closeSettings, closePicker } = await shell();
    Object.assign(m.state.page, { settingsOpen: true, pickerOpen: true });
    m.dialog.openDialog(m.dialogs.strictProtectionEnded());
    press("Escape");
    expect([m.state.page.dialog, closeSettings.mock.calls.length]).toEqual([null, 0]);
    press("Escape");
    expect(closeSettings).toHaveBeenCalledWith(true);
    expect(closePicker).not.toHaveBeenCalled();
    press("Escape");
    expect(closePicker).toHaveBeenCalledTimes(1);
    press("Escape");
    expect(bridge.names()).not.toContain("disconnect");
  });
});

describe("arrow keys among node cards", () => {
  async function picker(disabled: number[]) {
    const bridge = new FakeBridge();
    bridge.auto.set("list_nodes", () => []);
    const m = await loadPage(bridge, snapshot());
    m.state.page.pickerOpen = true;
    const main = document.getElementById("main-content")!;
    main.innerHTML = [0, 1, 2, 3]
      .map((i) => `<button id="card-${i}" data-node="n${i}"${disabled.includes(i) ? " disabled" : ""}></button>`)
      .join("");
    return m;
  }

  it.each([
    ["ArrowDown", 0, [], 1],
    ["ArrowDown", 3, [], 0],
    ["ArrowUp", 0, [], 3],
    ["ArrowDown", 1, [2], 3],
    ["ArrowDown", 1, [2, 3], 0],
    ["Home", 2, [0], 1],
    ["End", 0, [3], 2],
  ])("%s from card %s with %j disabled lands on card %s", async (key, from, disabled, to) => {
    await picker(disabled);
    document.getElementById(`card-${from}`)!.focus();
    press(key);
    expect(document.activeElement?.id).toBe(`card-${to}`);
  });

  it("do nothing while a dialog is open", async () => {
    const m = await picker([]);
    document.getElementById("card-0")!.focus();
    m.state.page.dialog = m.dialogs.strictProtectionEnded();
    press("ArrowDown");
    expect(document.activeElement?.id).toBe("card-0");
    await frames(1);
  });
});
