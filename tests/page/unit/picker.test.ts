import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NodeEntry } from "@page/core/types";
import { cardMarkup, orderNodes } from "@page/screens/picker";
import { FakeBridge, click, frames, press, settle, snapshot } from "./fake_bridge";
import { loadWithScreens } from "./stage_fixture";

const FAKE = {
  toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "Date", "performance"],
} as const;
beforeEach(() => vi.useFakeTimers(FAKE as never));
afterEach(() => vi.useRealTimers());

const node = (nodeId: string, fields: Partial<NodeEntry> = {}): NodeEntry => ({
  nodeId,
  displayName: `${nodeId}, Kansai, Japan`,
  lineDescription: "IPLC // premium",
  usageMultiplierTenths: 10,
  default: false,
  selectable: true,
  available: true,
  unavailableReason: null,
  ...fields,
});

describe("card order", () => {
  it.each([
    [
      "selectable and available first, recommended leading each group",
      [node("A", { selectable: false }), node("B", { available: false }), node("C"), node("D", { default: true })],
      ["D", "C", "B", "A"],
    ],
    [
      "otherwise the answer's order",
      [node("x"), node("y", { selectable: false, default: true }), node("z"), node("w", { available: false, default: true })],
      ["x", "z", "w", "y"],
    ],
  ])("%s", (_name, nodes, order) => {
    expect(orderNodes(nodes).map((n) => n.nodeId)).toEqual(order);
  });
});

describe("a card", () => {
  function card(entry: NodeEntry, current = "other") {
    const holder = document.createElement("div");
    holder.innerHTML = cardMarkup(entry, current);
    const button = holder.querySelector("button")!;
    const part = (cls: string) => button.querySelector(`.${cls}`)!.textContent;
    return {
      disabled: button.disabled,
      selected: button.getAttribute("aria-selected"),
      word: button.querySelector(".node-metric")!.textContent,
      carrier: part("node-carrier"),
      stats: part("node-stats"),
      city: part("node-city"),
      country: part("node-country"),
    };
  }

  it.each([
    ["an enabled node", node("n"), "", { disabled: false, word: "Available", carrier: "IPLC // premium" }],
    ["the current node", node("n"), "n", { selected: "true", word: "Selected" }],
    ["a recommended node", node("n", { default: true }), "", { word: "Recommended" }],
    ["an unavailable current node", node("n", { available: false }), "n", { disabled: true, selected: "true", word: "Unavailable" }],
    ["a node not selectable", node("n", { selectable: false }), "", { disabled: true, carrier: "Unavailable" }],
    ["a node in maintenance", node("n", { available: false, unavailableReason: "maintenance" }), "", { carrier: "Unavailable: maintenance" }],
    ["an empty reason", node("n", { available: false, unavailableReason: "" }), "", { carrier: "Unavailable" }],
    ["multiplier 10", node("n"), "", { stats: "Latency unavailable" }],
    ["multiplier 15", node("n", { usageMultiplierTenths: 15 }), "", { stats: "Latency unavailable1.5×" }],
    ["multiplier 30", node("n", { usageMultiplierTenths: 30 }), "", { stats: "Latency unavailable3×" }],
    ["a three-part name", node("Osaka"), "", { city: "Osaka", country: "Kansai, Japan" }],
    ["markup in its texts", node("n", { displayName: "<b>Tokyo</b>, JP", lineDescription: "<i>x</i>" }), "", { city: "<b>Tokyo</b>", carrier: "<i>x</i>" }],
  ])("%s", (_name, entry, current, expected) => {
    expect(card(entry, current)).toMatchObject(expected);
  });

  it("of the fast node carries its class and the bolt", () => {
    const markup = cardMarkup(node("my-prem"), "");
    expect(markup).toContain('class="node-card fast-node"');
    expect(markup).toContain("bolt-flow");
    expect(cardMarkup(node("tokyo"), "")).not.toContain("bolt-flow");
  });
});

async function withNodes(status: string, nodes = [node("tokyo"), node("osaka")], overrides = {}) {
  const bridge = new FakeBridge();
  bridge.auto.set("list_nodes", () => nodes);
  const m = await loadWithScreens(bridge, snapshot({ status, selectedNodeId: "tokyo", ...overrides }));
  await settle();
  return { bridge, m, page: m.state.page };
}

const cardFor = (id: string) => document.querySelector<HTMLButtonElement>(`[data-node="${id}"]`)!;
const picker = () => document.getElementById("node-picker")!;

describe("the list", () => {
  it.each([
    ["loading", "pending", ["Available routes", "Close ↑"], 3, true],
    ["an error", "reject", ["Nodes could not be loaded", "读取节点失败", "Try again"], 0, false],
    ["an error without text", "reject-empty", ["This is a fetch failure, not an empty list.", "Try again"], 0, false],
    ["no nodes", "empty", ["No nodes are assigned", "Your account currently has no routes.", "Refresh"], 0, false],
  ])("shows %s", async (_name, answer, texts, skeletons, refreshDisabled) => {
    const bridge = new FakeBridge();
    const m = await loadWithScreens(bridge, snapshot());
    // The start-up load has not answered, so opening loads again.
    m.picker.openPicker();
    bridge.pending("list_nodes");
    const load = bridge.pending("list_nodes");
    if (answer === "reject") load.reject("读取节点失败");
    if (answer === "reject-empty") load.reject("");
    if (answer === "empty") load.resolve([]);
    await settle();
    for (const text of texts) expect(picker().textContent).toContain(text);
    expect(picker().querySelectorAll(".skeleton")).toHaveLength(skeletons);
    expect((document.getElementById("refresh-nodes") as HTMLButtonElement).disabled).toBe(refreshDisabled);
  });

  it("that fails keeps the old list and its loaded mark, and shows the error until the next load", async () => {
    const { bridge, m, page } = await withNodes("stopped");
    m.picker.openPicker();
    expect(bridge.names().filter((n) => n === "list_nodes")).toHaveLength(1);
    bridge.auto.set("list_nodes", () => {
      throw "节点列表请求失败";
    });
    click("refresh-nodes");
    await settle();
    expect(page).toMatchObject({ nodeListStatus: "error", nodesLoaded: true, nodeListError: "节点列表请求失败" });
    expect(page.nodes).toHaveLength(2);
    expect(picker().querySelector("[data-node]")).toBeNull();
    click("close-nodes");
    m.picker.openPicker();
    expect(picker().textContent).toContain("节点列表请求失败");
    bridge.auto.set("list_nodes", () => [node("kyoto")]);
    click("retry-nodes");
    await settle();
    expect(page).toMatchObject({ nodeListStatus: "normal", nodeListError: "" });
    expect(cardFor("kyoto")).not.toBeNull();
  });

  it.each([["an answer", "resolve"], ["a failure", "reject"]])(
    "drops %s of the start-up load that comes after a newer load's answer",
    async (_name, older) => {
      const bridge = new FakeBridge();
      const m = await loadWithScreens(bridge, snapshot());
      const startup = bridge.pending("list_nodes");
      m.picker.openPicker();
      bridge.pending("list_nodes").resolve([node("new")]);
      await settle();
      if (older === "resolve") startup.resolve([node("old")]);
      else startup.reject("读取节点失败");
      await settle();
      expect(m.state.page).toMatchObject({ nodeListStatus: "normal", nodeListError: "" });
      expect(m.state.page.nodes.map((n) => n.nodeId)).toEqual(["new"]);
    },
  );

  it("shows the cards in their order and takes clicks while open", async () => {
    const { m } = await withNodes("stopped", [node("a", { available: false }), node("b"), node("c", { default: true })]);
    m.picker.openPicker();
    const ids = Array.from(picker().querySelectorAll<HTMLElement>("[data-node]")).map((c) => c.dataset.node);
    expect(ids).toEqual(["c", "b", "a"]);
    expect(picker().inert).toBe(false);
  });
});

describe("choosing a node", () => {
  it("while stopped selects it and connects nothing", async () => {
    const { bridge, m, page } = await withNodes("stopped");
    m.picker.openPicker();
    click("close-nodes");
    m.picker.openPicker();
    cardFor("osaka").click();
    expect(picker().inert).toBe(true);
    // A second card while the first answer is awaited does nothing.
    cardFor("tokyo").click();
    bridge.pending("select_node").resolve(snapshot({ selectedNodeId: "osaka" }));
    await frames(4);
    expect(bridge.names().filter((n) => n !== "get_state")).toEqual(["list_nodes", "select_node"]);
    expect(bridge.calls.find((c) => c.cmd === "select_node")!.args).toEqual({ nodeId: "osaka" });
    expect(page.pickerOpen).toBe(false);
    expect(m.state.currentPhase()).toBe("ready");
  });

  it("that is the current one while connected only closes the picker", async () => {
    const { bridge, m, page } = await withNodes("connected");
    m.picker.openPicker();
    cardFor("tokyo").click();
    expect([page.pickerOpen, page.dialog]).toEqual([false, null]);
    expect(bridge.names()).toEqual(["get_state", "list_nodes"]);
  });

  it("while connected asks first; Escape closes only the dialog, Keep current both", async () => {
    const { bridge, m, page } = await withNodes("connected");
    m.picker.openPicker();
    cardFor("osaka").click();
    expect(page.dialog).toMatchObject({ title: "Switch node?", primary: "Switch and connect", secondary: "Keep current" });
    expect(page.dialog!.body).toContain("osaka, Kansai, Japan");
    press("Escape");
    expect([page.pickerOpen, page.dialog]).toEqual([true, null]);
    cardFor("osaka").click();
    click("modal-secondary");
    expect([page.pickerOpen, page.dialog]).toEqual([false, null]);
    expect(bridge.names()).toEqual(["get_state", "list_nodes"]);
  });

  it("does nothing while a cancel or disconnect is pending", async () => {
    const { bridge, m, page } = await withNodes("connected");
    m.picker.openPicker();
    page.pending = "disconnecting";
    cardFor("osaka").click();
    page.pending = "cancelling";
    await m.picker.selectNode("osaka", false);
    expect(page.dialog).toBeNull();
    expect(bridge.names()).toEqual(["get_state", "list_nodes"]);
  });
});

describe("switching a live connection", () => {
  async function switching(overrides = {}) {
    const context = await withNodes("connected", undefined, overrides);
    const exits: (() => void)[] = [];
    context.m.hooks.installHooks({ exitPromise: () => new Promise<void>((r) => exits.push(r)) });
    context.m.picker.openPicker();
    cardFor("osaka").click();
    click("modal-primary");
    return { ...context, exits };
  }
  const stopped = snapshot({ status: "stopped" });
  const moved = snapshot({ status: "stopped", selectedNodeId: "osaka" });

  it("disconnects, selects, and connects after the exit and two frames", async () => {
    const { bridge, m, page, exits } = await switching();
    expect([page.pending, page.pickerOpen, m.state.currentPhase()]).toEqual(["switching", false, "closing"]);
    expect(bridge.names().slice(2)).toEqual(["disconnect"]);
    bridge.pending("disconnect").resolve(stopped);
    await settle();
    expect(bridge.names().slice(2)).toEqual(["disconnect"]);
    exits.shift()!();
    await settle();
    expect(bridge.calls.at(-1)).toMatchObject({ cmd: "select_node", args: { nodeId: "osaka" } });
    bridge.pending("select_node").resolve(moved);
    await settle();
    expect(page.pending).toBe("switching");
    exits.shift()!();
    await settle();
    expect(page.pending).toBe("none");
    expect(bridge.names()).not.toContain("connect");
    await frames(5);
    expect(bridge.names().slice(2)).toEqual(["disconnect", "select_node", "connect"]);
  });

  it("holds off the poll until the exit is done", async () => {
    const { bridge, exits } = await switching();
    bridge.pending("disconnect").resolve(stopped);
    await settle();
    const polls = bridge.names().filter((n) => n === "get_state").length;
    await vi.advanceTimersByTimeAsync(800 * 3);
    expect(bridge.names().filter((n) => n === "get_state")).toHaveLength(polls);
    exits.splice(0).forEach((r) => r());
  });

  it.each([
    ["select_node", "节点切换失败，旧线路已保留"],
    ["disconnect", "断开失败"],
  ])("that fails in %s reads the state, says Node was not changed, and connects nothing", async (failing, text) => {
    const { bridge, m, page, exits } = await switching();
    if (failing === "disconnect") bridge.pending("disconnect").reject(text);
    else {
      bridge.pending("disconnect").resolve(stopped);
      await settle();
      exits.shift()!();
      await settle();
      bridge.pending("select_node").reject(text);
    }
    await settle();
    bridge.pending("get_state").resolve(snapshot({ status: "stopped" }));
    await settle();
    expect(page.dialog).toMatchObject({ title: "Node was not changed", body: text, primary: "Try another" });
    exits.splice(0).forEach((r) => r());
    await frames(3);
    expect(page.pending).toBe("none");
    expect(bridge.names()).not.toContain("connect");
    expect(bridge.names()).toEqual(failing === "disconnect"
      ? ["get_state", "list_nodes", "disconnect", "get_state"]
      : ["get_state", "list_nodes", "disconnect", "select_node", "get_state"]);
    click("modal-primary");
    expect([page.dialog, page.pickerOpen]).toEqual([null, true]);
  });

  it("connects nothing when another operation moved the counter during the frames", async () => {
    const { bridge, m, page, exits } = await switching();
    bridge.pending("disconnect").resolve(stopped);
    await settle();
    exits.shift()!();
    await settle();
    bridge.pending("select_node").resolve(moved);
    await settle();
    exits.shift()!();
    await settle();
    m.ops.raiseGeneration();
    await frames(3);
    expect(bridge.names()).not.toContain("connect");
    expect(page.pending).toBe("none");
  });

  it("on macOS sends no disconnect and replays the diagram when the node moved live", async () => {
    const context = await withNodes("connected");
    context.page.isMac = true;
    const { bridge, m, page } = context;
    m.picker.openPicker();
    cardFor("osaka").click();
    click("modal-primary");
    await settle();
    bridge.pending("select_node").resolve(snapshot({ status: "connected", selectedNodeId: "osaka" }));
    await frames(3);
    expect(bridge.names()).toEqual(["get_state", "list_nodes", "select_node"]);
    expect(m.motion.driven).toEqual(["connecting"]);
    expect(page.pending).toBe("none");
  });
});

// Each operation's pending state is its own, held by its generation: an
// operation that ends after another has started leaves the other's state
// alone, even when both hold the same value. The flows are started as the
// controls would start them, in orders the page's own checks alone do not
// rule out.
describe("operations that overlap", () => {
  const nodes = [node("tokyo"), node("osaka"), node("kyoto")];
  const stopped = snapshot({ status: "stopped" });
  const connected = (selectedNodeId: string) => snapshot({ status: "connected", selectedNodeId });

  async function overlap() {
    const context = await withNodes("connected", nodes);
    const { bridge, m, page } = context;
    const exits: (() => void)[] = [];
    m.hooks.installHooks({ exitPromise: () => new Promise<void>((r) => exits.push(r)) });
    // The newest unanswered call of `cmd` (an older one may still wait).
    const newest = (cmd: string) => {
      const call = bridge.calls.filter((c) => c.cmd === cmd && !(c as { done?: boolean }).done).at(-1);
      if (!call) throw new Error(`no pending ${cmd}; calls: ${bridge.names().join(", ")}`);
      (call as { done?: boolean }).done = true;
      return call;
    };
    const switchTo = async (id: string) => {
      m.picker.openPicker();
      cardFor(id).click();
      click("modal-primary");
      await settle();
    };
    const answer = async (cmd: string, answer: unknown, which: "oldest" | "newest" = "oldest") => {
      (which === "oldest" ? bridge.pending(cmd) : newest(cmd)).resolve(answer);
      await settle();
    };
    // The diagram's exits end, and a follow-up's frames pass.
    const exitsEnd = async () => {
      exits.splice(0).forEach((r) => r());
      await frames(5);
    };
    return {
      ...context,
      switchTo,
      answer,
      exitsEnd,
      // Switch A to osaka waits on select_node while a disconnect runs to
      // its end.
      switchWaitingWhileADisconnectRuns: async () => {
        await switchTo("osaka");
        await answer("disconnect", stopped);
        await exitsEnd();
        void m.ops.disconnectFlow();
        await answer("disconnect", stopped, "newest");
        await exitsEnd();
      },
      choose: async (id: string) => {
        m.picker.openPicker();
        cardFor(id).click();
        await settle();
      },
      connect: async () => {
        void m.ops.connectFlow();
        await frames(3);
      },
      seen: () => ({
        pending: page.pending,
        phase: m.state.currentPhase(),
        selectionRunning: m.hooks.hooks.selectionRunning(),
        connects: bridge.names().filter((n) => n === "connect").length,
      }),
    };
  }
  type Overlap = Awaited<ReturnType<typeof overlap>>;

  it.each<[string, (o: Overlap) => Promise<void>]>([
    [
      "a switch that ends after another switch started, a disconnect and a connect between",
      async (o) => {
        await o.switchWaitingWhileADisconnectRuns();
        await o.connect();
        await o.answer("connect", connected("tokyo"));
        await o.switchTo("kyoto");
        expect(o.seen()).toMatchObject({ pending: "switching", connects: 1 });
        // A ends while B waits on its disconnect.
        await o.answer("select_node", snapshot({ status: "stopped", selectedNodeId: "osaka" }));
        await o.exitsEnd();
        expect(o.seen()).toMatchObject({ pending: "switching", phase: "closing", connects: 1 });
        await o.answer("disconnect", stopped);
        await o.exitsEnd();
        await o.answer("select_node", snapshot({ status: "stopped", selectedNodeId: "kyoto" }));
        await o.exitsEnd();
        expect(o.seen()).toMatchObject({ pending: "connecting", connects: 2 });
        expect(o.bridge.calls.filter((c) => c.cmd === "select_node").map((c) => c.args.nodeId)).toEqual(["osaka", "kyoto"]);
      },
    ],
    [
      "a cancel that ends after a connect started, a disconnect between",
      async (o) => {
        await o.connect();
        void o.m.ops.cancelFlow();
        // The cancel waits on its disconnect; another disconnect runs to its end.
        void o.m.ops.disconnectFlow();
        await o.answer("disconnect", stopped, "newest");
        await o.exitsEnd();
        await o.connect();
        expect(o.seen()).toMatchObject({ pending: "connecting", connects: 2 });
        await o.answer("disconnect", snapshot({ status: "error", error: "连接失败" }));
        await o.exitsEnd();
        expect(o.seen()).toMatchObject({ pending: "connecting", connects: 2 });
        // A later error of the connect's own is not put aside by the cancel.
        expect(o.page.errorDismissed).toBe(false);
        await o.answer("connect", connected("tokyo"), "newest");
        expect(o.seen()).toMatchObject({ pending: "none", phase: "connected" });
      },
    ],
    [
      "a switch that ends while a plain selection runs, a disconnect between",
      async (o) => {
        await o.switchWaitingWhileADisconnectRuns();
        await o.choose("kyoto");
        expect(o.seen()).toMatchObject({ pending: "none", phase: "selecting", selectionRunning: true });
        await o.answer("select_node", snapshot({ status: "stopped", selectedNodeId: "osaka" }));
        await o.exitsEnd();
        // The plain selection still holds the open picker: another card
        // does nothing.
        expect(o.seen()).toMatchObject({ pending: "none", phase: "selecting", selectionRunning: true, connects: 0 });
        cardFor("tokyo").click();
        await o.answer("select_node", snapshot({ status: "stopped", selectedNodeId: "kyoto" }));
        expect(o.seen()).toMatchObject({ phase: "ready", selectionRunning: false, connects: 0 });
        expect(o.bridge.calls.filter((c) => c.cmd === "select_node").map((c) => c.args.nodeId)).toEqual(["osaka", "kyoto"]);
      },
    ],
    [
      "a plain selection that ends while a connect it let start runs",
      async (o) => {
        o.page.snapshot = stopped;
        await o.choose("osaka");
        press("Escape");
        await o.connect();
        await o.answer("select_node", snapshot({ status: "stopped", selectedNodeId: "osaka" }));
        expect(o.seen()).toMatchObject({ pending: "connecting", phase: "connecting", selectionRunning: false, connects: 1 });
        await o.answer("connect", connected("osaka"));
        expect(o.seen()).toMatchObject({ pending: "none", phase: "connected" });
        await o.choose("kyoto");
        expect(o.page.dialog).toMatchObject({ title: "Switch node?" });
      },
    ],
  ])("%s", async (_name, run) => {
    await run(await overlap());
  });
});
