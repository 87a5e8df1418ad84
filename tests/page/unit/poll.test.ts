import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { answerDropped, pollSkipped } from "@page/core/poll";
import { page, type PageState } from "@page/core/state";
import { FakeBridge, loadPage, settle, snapshot } from "./fake_bridge";

const FAKE = { toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "Date"] } as const;
beforeEach(() => vi.useFakeTimers(FAKE as never));
afterEach(() => vi.useRealTimers());

function state(overrides: Partial<PageState>): PageState {
  return { ...page, snapshot: snapshot(), ...overrides };
}

describe("a beat is skipped", () => {
  const dialog = { title: "", body: "", primary: "", secondary: "", onPrimary: () => undefined };
  it.each([
    ["nothing in the way", {}, false],
    ["a connect pending", { pending: "connecting" }, false],
    ["the picker and the sheet open", { pickerOpen: true, settingsOpen: true }, false],
    ["re-authentication", { reauth: true }, true],
    ["a cancel pending", { pending: "cancelling" }, true],
    ["a switch pending", { pending: "switching" }, true],
    ["a disconnect pending", { pending: "disconnecting" }, true],
    ["a dialog open", { dialog }, true],
    ["no state copy yet", { snapshot: null }, true],
  ] as [string, Partial<PageState>, boolean][])("with %s: %s", (_name, overrides, skipped) => {
    expect(pollSkipped(state(overrides))).toBe(skipped);
  });
});

describe("an answer is dropped", () => {
  const copy = snapshot();
  it.each([
    ["nothing changed", {}, 0, "stopped", false],
    ["the generation moved on", { generation: 1 }, 0, "stopped", true],
    ["another record replaced the copy", { snapshot: snapshot() }, 0, "stopped", true],
    ["connecting, status authenticating", { pending: "connecting" }, 0, "authenticating", false],
    ["connecting, status tunneling", { pending: "connecting" }, 0, "tunneling", false],
    ["connecting, status routing", { pending: "connecting" }, 0, "routing", false],
    ["connecting, status stopped", { pending: "connecting" }, 0, "stopped", true],
    ["connecting, status connected", { pending: "connecting" }, 0, "connected", true],
    ["connecting, status error", { pending: "connecting" }, 0, "error", true],
    // Local copy during a pending connect; the native side never says it.
    ["connecting, status connecting", { pending: "connecting" }, 0, "connecting", true],
    ["switching, status routing", { pending: "switching" }, 0, "routing", true],
  ] as [string, Partial<PageState>, number, string, boolean][])(
    "when %s: %s",
    (_name, overrides, sentGeneration, status, dropped) => {
      const now = { ...page, generation: 0, snapshot: copy, ...overrides };
      expect(answerDropped(now, sentGeneration, copy, snapshot({ status }))).toBe(dropped);
    },
  );
});

describe("the beat", () => {
  it("sends one get_state per beat without waiting for the last answer", async () => {
    const bridge = new FakeBridge();
    await loadPage(bridge, snapshot());
    await vi.advanceTimersByTimeAsync(800 * 3);
    expect(bridge.names().filter((n) => n === "get_state")).toHaveLength(4);
  });

  it("sends nothing before the first snapshot has arrived", async () => {
    const bridge = new FakeBridge();
    await loadPage(bridge);
    await vi.advanceTimersByTimeAsync(800 * 3);
    expect(bridge.names()).toEqual(["get_state"]);
  });

  it("takes an answer equal in JSON without rendering, and a changed one with a render", async () => {
    const bridge = new FakeBridge();
    const m = await loadPage(bridge, snapshot());
    const patches = vi.fn();
    m.hooks.installHooks({ patchStage: patches });
    const first = m.state.page.snapshot;
    await vi.advanceTimersByTimeAsync(800);
    bridge.pending("get_state").resolve(snapshot());
    await settle();
    expect(m.state.page.snapshot).toBe(first);
    expect(patches).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(800);
    bridge.pending("get_state").resolve(snapshot({ usedBytes: 5 }));
    await settle();
    expect(m.state.page.snapshot?.usedBytes).toBe(5);
    expect(patches).toHaveBeenCalledTimes(1);
  });

  it("of two overlapping answers drops the later when the earlier changed the copy", async () => {
    const bridge = new FakeBridge();
    const m = await loadPage(bridge, snapshot());
    await vi.advanceTimersByTimeAsync(1600);
    const [slow, fast] = [bridge.pending("get_state"), bridge.pending("get_state")];
    fast.resolve(snapshot({ usedBytes: 2 }));
    await settle();
    slow.resolve(snapshot({ usedBytes: 1 }));
    await settle();
    expect(m.state.page.snapshot?.usedBytes).toBe(2);
  });

  it("ignores a failed poll and tries again on the next beat", async () => {
    const bridge = new FakeBridge();
    const m = await loadPage(bridge, snapshot());
    const before = m.state.page.snapshot;
    await vi.advanceTimersByTimeAsync(800);
    bridge.pending("get_state").reject("state lock failed");
    await settle();
    expect(m.state.page.snapshot).toBe(before);
    await vi.advanceTimersByTimeAsync(800);
    expect(bridge.names().filter((n) => n === "get_state")).toHaveLength(3);
  });

  it("runs the chart tick after the poll on every beat", async () => {
    const bridge = new FakeBridge();
    const m = await loadPage(bridge, snapshot());
    const order: string[] = [];
    const invoke = bridge.invoke;
    window.__KIV_SHELL__ = { ...window.__KIV_SHELL__!, invoke: (cmd: string, args?: Record<string, unknown>) => (order.push(cmd), invoke(cmd, args)) };
    m.hooks.installHooks({ chartTick: () => order.push("tick") });
    await vi.advanceTimersByTimeAsync(1600);
    expect(order).toEqual(["get_state", "tick", "get_state", "tick"]);
  });

  it("on the sign-in screen rewrites only the update notice, so typed values stay", async () => {
    const bridge = new FakeBridge();
    await loadPage(bridge, snapshot({ activated: false }));
    const identity = document.getElementById("identity") as HTMLInputElement;
    identity.value = "typed#0001";
    (document.getElementById("password") as HTMLInputElement).value = "secret";
    await vi.advanceTimersByTimeAsync(800);
    bridge.pending("get_state").resolve(
      snapshot({ activated: false, updateNotice: { version: "0.3.0", mandatory: true, notes: "Fixes", url: "" } }),
    );
    await settle();
    expect(document.getElementById("identity")).toBe(identity);
    expect(identity.value).toBe("typed#0001");
    expect((document.getElementById("password") as HTMLInputElement).value).toBe("secret");
    expect(document.querySelector("#update-slot strong")?.textContent).toBe("Update required · 0.3.0");
  });

  it("while a dialog is open takes no poll answer, but still a command answer", async () => {
    const bridge = new FakeBridge();
    const m = await loadPage(bridge, snapshot({ updateNotice: { version: "1", mandatory: false, notes: "", url: "" } }));
    bridge.listeners.get("strict-protection-ended")!();
    await vi.advanceTimersByTimeAsync(1600);
    expect(bridge.names()).toEqual(["get_state", "list_nodes"]);
    m.render.render();
    document.getElementById("update-later")!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    bridge.pending("dismiss_update").resolve(snapshot({ usedBytes: 9 }));
    await settle();
    expect(m.state.page.snapshot?.usedBytes).toBe(9);
  });
});
