import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NodeEntry, Snapshot } from "@page/core/types";
import { FakeBridge, click, frames, loadPage, settle, snapshot } from "./fake_bridge";

// The first test also loads and transforms the whole page; on a busy machine
// that alone can take longer than the default limit.
vi.setConfig({ testTimeout: 30_000 });

const FAKE = { toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "Date"] } as const;
beforeEach(() => {
  vi.useFakeTimers(FAKE as never);
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

function node(overrides: Partial<NodeEntry> = {}): NodeEntry {
  return {
    nodeId: "tokyo",
    displayName: "Tokyo, Japan",
    lineDescription: "IEPL premium // 10 Gbps",
    usageMultiplierTenths: 10,
    default: true,
    selectable: true,
    available: true,
    unavailableReason: null,
    ...overrides,
  };
}
const FAST_NODE = node({ nodeId: "my-prem", displayName: "Kuala Lumpur, Malaysia", lineDescription: "CN2 GIA" });

// The page with the real stage, its node list loaded.
async function stagePage(overrides: Partial<Snapshot> = {}, nodes: NodeEntry[] = [node(), FAST_NODE]) {
  const bridge = new FakeBridge();
  bridge.auto.set("list_nodes", () => nodes);
  const m = await loadPage(bridge, snapshot(overrides), () => import("@page/screens/stage"));
  await settle();
  return { bridge, m, page: m.state.page, motion: await import("@page/screens/motion") };
}

const el = (id: string) => document.getElementById(id)!;
const text = (id: string) => el(id).textContent;
const phase = () => el("stage").dataset.phase;
const step = () => el("connection").dataset.motion;
const shown = () =>
  ["cancel", "disconnect", "retry-connect", "change-node", "dismiss-error", "busy-action"].filter((id) => !el(id).hidden);

describe("the Connect button", () => {
  // Each row breaks one condition of the rule; the first row holds them all.
  it.each([
    ["every condition holds", {}, [node()], true],
    ["the phase is not ready", { status: "connected" }, [node()], false],
    ["the node is unavailable", {}, [node({ available: false })], false],
    ["the node is not selectable", {}, [node({ selectable: false })], false],
    ["the node is not in the list", {}, [], false],
    ["an update is required", { updateRequired: true }, [node()], false],
    ["an error was put aside", { status: "error" }, [node()], true],
    ["an update is required after an error", { status: "error", updateRequired: true }, [node()], false],
  ])("when %s: enabled %s", async (_name, overrides, nodes, enabled) => {
    const { m, page } = await stagePage(overrides, nodes);
    page.errorDismissed = true;
    m.render.render();
    expect(phase()).toBe(overrides.status === "connected" ? "connected" : "ready");
    expect((el("connect") as HTMLButtonElement).disabled).toBe(!enabled);
  });

  it("is not reachable while a connection is active", async () => {
    await stagePage({ status: "tunneling" });
    expect(el("connect").getAttribute("tabindex")).toBe("-1");
    expect(el("connect").getAttribute("aria-hidden")).toBe("true");
  });
});

describe("each phase", () => {
  // Phase, how to reach it, controls shown, subtitle, session note, title.
  const rows: [string, Partial<Snapshot>, string, string[], string, string, string][] = [
    ["ready", {}, "none", ["change-node"], "", "", ""],
    ["connecting", { status: "connecting" }, "none", ["cancel"], "", "", "Connecting to Auth API..."],
    ["authenticating", { status: "authenticating" }, "none", ["cancel"], "", "", "Connecting to Auth API..."],
    ["tunneling", { status: "tunneling" }, "none", ["cancel"], "", "", "Starting UDP on port :443"],
    ["routing", { status: "routing" }, "none", ["cancel"], "", "", "Routing outbound traffic..."],
    ["connected", { status: "connected" }, "none", ["disconnect"], "", "", "Connected @ — ms"],
    [
      "reconnecting",
      { status: "reconnecting" },
      "none",
      ["disconnect"],
      "Connection interrupted. Waiting for the network to recover.",
      "Connection unconfirmed. Check your network and retry.",
      "Reconnecting...",
    ],
    [
      "error",
      { status: "error", error: "VPN Core 启动超时" },
      "none",
      ["retry-connect", "change-node", "dismiss-error"],
      "VPN Core 启动超时",
      "Connection unconfirmed. Check your network and retry.",
      "Connection failed.",
    ],
    [
      "error",
      { status: "error", error: "" },
      "none",
      ["retry-connect", "change-node", "dismiss-error"],
      "Retry or change node.",
      "Connection unconfirmed. Check your network and retry.",
      "Connection failed.",
    ],
    ["closing", { status: "routing" }, "cancelling", ["busy-action"], "", "", "Closing connection..."],
    ["closing", { status: "connected" }, "switching", ["busy-action"], "", "", "Switching node..."],
    ["closing", { status: "connected" }, "disconnecting", ["busy-action"], "", "", "Disconnecting..."],
    ["idle", { nodeId: "", selectedNodeId: "" }, "none", [], "", "", ""],
  ];
  it.each(rows)("%s (%j, pending %s)", async (expected, overrides, pending, controls, subtitle, note, title) => {
    localStorage.setItem("kiv-reduce-motion", "true");
    const { m, page } = await stagePage(overrides);
    page.pending = pending as never;
    m.render.render();
    expect(phase()).toBe(expected);
    expect(shown()).toEqual(controls);
    expect(text("phase-subtitle")).toBe(subtitle);
    expect(text("session-note")).toBe(note);
    expect(text("phase-title")).toBe(title);
    expect(el("stage").dataset.active).toBe(String(!["idle", "ready"].includes(expected)));
  });

  it("marks a Chinese error in the subtitle as Chinese, and only while it shows", async () => {
    const { m, page } = await stagePage({ status: "error", error: "VPN Core 启动超时，请重试" });
    expect(el("phase-subtitle").getAttribute("lang")).toBe("zh-CN");
    page.snapshot = snapshot({ status: "error", error: "" });
    m.render.render();
    expect([text("phase-subtitle"), el("phase-subtitle").getAttribute("lang")]).toEqual(["Retry or change node.", null]);
  });

  it("reads Cancelling on the busy button only while cancelling", async () => {
    const { m, page } = await stagePage({ status: "routing" });
    for (const [pending, label] of [["cancelling", "Cancelling"], ["switching", "Disconnecting"], ["disconnecting", "Disconnecting"]]) {
      page.pending = pending as never;
      m.render.render();
      expect(text("busy-action"), pending).toBe(label);
    }
  });
});

describe("the node heading", () => {
  it.each([
    ["a listed node", "tokyo", "ready", "Tokyo, Japan", "IEPL premium"],
    ["three parts", "osaka", "ready", "Osaka, Kansai, Japan", "whole line"],
    ["no country", "solo", "ready", "Singapore", ""],
    ["a node missing from the list", "gone", "ready", "Select another node", ""],
    ["the snapshot's placeholder id only", "", "ready", "Select another node", ""],
  ])("with %s", async (_name, selected, expectedPhase, name, meta) => {
    const osaka = node({ nodeId: "osaka", displayName: "Osaka, Kansai, Japan", lineDescription: " whole line " });
    const solo = node({ nodeId: "solo", displayName: "Singapore", lineDescription: "" });
    await stagePage({ selectedNodeId: selected }, [node(), osaka, solo]);
    expect(phase()).toBe(expectedPhase);
    expect(text("selected-name")).toBe(name);
    expect(text("selected-meta")).toBe(meta);
  });

  it("names the node on its button, and the fast node carries the CN2 badge", async () => {
    const { m, page } = await stagePage({ status: "connected", selectedNodeId: "my-prem" });
    expect(el("select-node").getAttribute("aria-label")).toBe("Change node: Kuala Lumpur, Malaysia");
    expect(text("phase-node-name")).toBe("Kuala Lumpur, Malaysia");
    expect(el("phase-cn2").hidden).toBe(false);
    expect(el("phase-node").getAttribute("aria-describedby")).toBe("phase-node-name phase-cn2");
    page.snapshot = snapshot({ status: "connected" });
    m.render.render();
    expect(el("phase-cn2").hidden).toBe(true);
    expect(el("phase-node").getAttribute("aria-describedby")).toBe("phase-node-name");
  });
});

describe("the footer", () => {
  it.each([
    [0, 0, "-/- GB"],
    [1024 ** 3, 100 * 1024 ** 3, "99.0 GB remaining"],
    [200, 100, "0 B remaining"],
  ])("used %d of %d reads %s, in its name too", async (usedBytes, quotaBytes, expected) => {
    await stagePage({ usedBytes, quotaBytes });
    expect(text("account-usage")).toBe(expected);
    expect(el("account-usage").getAttribute("aria-label")).toBe(`Open account usage: ${expected}`);
  });

  it.each([
    ["strict", "Strict mode"],
    ["rule", "Rule mode"],
    ["global", "Global mode"],
    ["", "Global mode"],
  ])("mode %s reads %s, in its name too", async (mode, expected) => {
    await stagePage({ mode });
    expect(text("route-mode")).toBe(expected);
    expect(el("route-mode").getAttribute("aria-label")).toBe(`Open route mode settings: ${expected}`);
  });
});

describe("the patch", () => {
  it("leaves unchanged texts and the diagram's attributes alone", async () => {
    const { m } = await stagePage({ status: "connected" });
    const written: string[] = [];
    new MutationObserver((records) => {
      for (const r of records) written.push(r.attributeName ?? (r.target as Element).id ?? r.type);
    }).observe(el("app"), { subtree: true, attributes: true, childList: true, characterData: true });
    m.render.render();
    m.render.render();
    await settle();
    expect(written).toEqual([]);
  });

  it("writes the picker's markup only when it changed", async () => {
    const { m, page } = await stagePage();
    let markup = `<button class="node-card" data-node="tokyo">Tokyo</button>`;
    m.hooks.installHooks({ pickerMarkup: () => markup });
    page.pickerOpen = true;
    m.render.render();
    const card = document.querySelector(".node-card");
    m.render.render();
    expect(document.querySelector(".node-card")).toBe(card);
    markup = `<button id="retry-nodes">Retry</button>`;
    m.render.render();
    expect(el("node-picker").innerHTML).toBe(markup);
    expect(page.lastPicker).toBe(markup);
    expect(el("node-picker").inert).toBe(false);
  });
});

describe("focus after a phase change", () => {
  it.each([
    ["the first enabled card", `<button id="close-nodes"></button><button class="node-card" disabled></button><button class="node-card" id="b"></button>`, "b"],
    ["Retry without cards", `<button id="close-nodes"></button><button id="retry-nodes"></button>`, "retry-nodes"],
    ["Close while the list loads", `<button id="close-nodes"></button>`, "close-nodes"],
  ])("opening the picker focuses %s", async (_name, markup, expected) => {
    const { m, page } = await stagePage();
    m.hooks.installHooks({ pickerMarkup: () => markup });
    page.pickerOpen = true;
    m.render.render();
    expect(document.activeElement?.id).toBe(expected);
  });

  it.each([
    ["selecting", "phase-node"],
    ["tunneling", "disconnect"],
  ])("reaching connected from %s focuses %s", async (from, expected) => {
    const { m, page } = await stagePage({ status: from === "selecting" ? "connected" : "tunneling" });
    if (from === "selecting") {
      page.pickerOpen = true;
      m.render.render();
      page.pickerOpen = false;
    } else {
      page.snapshot = snapshot({ status: "connected" });
    }
    m.render.render();
    expect(document.activeElement?.id).toBe(expected);
  });

  it("stays where it is while a dialog is open", async () => {
    const { m, page } = await stagePage({ status: "tunneling" });
    el("cancel").focus();
    m.dialog.openDialog(m.dialogs.strictProtectionEnded());
    page.snapshot = snapshot({ status: "error", error: "x" });
    m.render.render();
    expect(document.activeElement?.id).not.toBe("retry-connect");
  });
});

describe("the diagram's steps", () => {
  // Each step at its time after morph: shown then, not a millisecond sooner.
  it.each([
    ["normal", "tokyo", [["auth", 900], ["shift", 2070], ["node", 2970], ["fade", 4140], ["contract", 4680], ["web", 5580], ["connected", 6525]]],
    ["fast", "my-prem", [["auth", 900], ["cdn", 1665], ["node", 2385], ["web", 2970], ["connected", 4005]]],
  ] as const)("in the %s layout are shown at their times after a connect answered at once", async (_name, id, steps) => {
    const { bridge, page } = await stagePage({ selectedNodeId: id });
    click("connect");
    expect(step()).toBe("morph");
    await frames(2);
    bridge.pending("connect").resolve(snapshot({ selectedNodeId: id, status: "connected" }));
    await settle();
    expect(page.snapshot?.status).toBe("connected");
    let elapsed = 34;
    let previous = "morph";
    for (const [name, at] of steps) {
      await vi.advanceTimersByTimeAsync(at - 1 - elapsed);
      expect(step(), `before ${name}`).toBe(previous);
      await vi.advanceTimersByTimeAsync(1);
      expect(step(), `at ${at} ms`).toBe(name);
      elapsed = at;
      previous = name;
    }
    expect(text("phase-title")).toBe("Connected @ — ms");
    expect(el("phase-node").hidden).toBe(false);
  });

  it("follow a new target mid-run without restarting, and never step back", async () => {
    const { m, page } = await stagePage();
    const status = (value: string) => {
      page.snapshot = snapshot({ status: value });
      m.render.render();
    };
    status("connecting");
    expect(step()).toBe("morph");
    status("authenticating");
    await vi.advanceTimersByTimeAsync(900);
    expect(step()).toBe("auth");
    status("tunneling");
    status("tunneling");
    await vi.advanceTimersByTimeAsync(1170);
    expect(step()).toBe("shift");
    status("authenticating");
    await vi.advanceTimersByTimeAsync(5000);
    expect(step()).toBe("shift");
    status("tunneling");
    expect(step()).toBe("node");
    expect(text("phase-title")).toBe("Starting UDP on port :443");
  });

  it("hold the fast layout at cdn while routing", async () => {
    const { m, page } = await stagePage({ status: "connecting", selectedNodeId: "my-prem" });
    page.snapshot = snapshot({ status: "routing", selectedNodeId: "my-prem" });
    m.render.render();
    await vi.advanceTimersByTimeAsync(6000);
    expect(step()).toBe("cdn");
  });

  it.each([
    ["the page opens while connected", async () => undefined],
    ["reduced motion is chosen", async (m: Awaited<ReturnType<typeof stagePage>>) => {
      localStorage.setItem("kiv-reduce-motion", "true");
      m.page.snapshot = snapshot({ status: "connected" });
      m.m.render.render();
    }],
    ["reduced motion is turned on mid-run", async (m: Awaited<ReturnType<typeof stagePage>>) => {
      m.page.snapshot = snapshot({ status: "connected" });
      m.m.render.render();
      await vi.advanceTimersByTimeAsync(1000);
      (await import("@page/core/theme")).chooseReduceMotion(true);
    }],
  ])("jump to the target at once when %s", async (name, act) => {
    const opened = name.startsWith("the page opens");
    const m = await stagePage({ status: opened ? "connected" : "connecting" });
    await act(m);
    expect(step()).toBe("connected");
    await vi.advanceTimersByTimeAsync(7000);
    expect(step()).toBe("connected");
  });

  it("jump when the layout changes", async () => {
    const { m, page } = await stagePage({ status: "connected" });
    page.snapshot = snapshot({ status: "connected", selectedNodeId: "my-prem" });
    m.render.render();
    expect(el("connection").classList.contains("cdn-demo")).toBe(true);
    expect(step()).toBe("connected");
  });

  it("take phases without a step by name at once", async () => {
    const { m, page } = await stagePage({ status: "routing" });
    for (const status of ["error", "reconnecting", "something-new"]) {
      page.snapshot = snapshot({ status });
      m.render.render();
      expect(step()).toBe(status);
    }
  });

  it("stay put behind the open picker", async () => {
    const { m, page } = await stagePage({ status: "connected" });
    page.pickerOpen = true;
    m.render.render();
    expect(phase()).toBe("selecting");
    expect(step()).toBe("connected");
  });
});

describe("the rule indicator and strict flag", () => {
  it.each([
    ["rule", "connected", false, "true"],
    ["global", "connected", false, "false"],
    ["rule", "tunneling", false, "false"],
    ["rule", "connected", true, "false"],
  ])("mode %s, status %s, picker open %s: data-rule %s", async (mode, status, picker, expected) => {
    const { m, page } = await stagePage({ mode, status });
    page.pickerOpen = picker;
    m.render.render();
    expect(el("connection").dataset.rule).toBe(expected);
  });

  it("is off while the steps have not reached connected", async () => {
    const { m, page } = await stagePage({ status: "tunneling" });
    page.snapshot = snapshot({ status: "connected" });
    m.render.render();
    expect(el("connection").dataset.rule).toBe("false");
    await vi.advanceTimersByTimeAsync(7000);
    expect(el("connection").dataset.rule).toBe("true");
  });

  it("marks strict mode on the diagram", async () => {
    await stagePage({ mode: "strict", status: "connected" });
    expect(el("connection").dataset.strict).toBe("true");
  });
});

describe("the exit", () => {
  it("marks the diagram while closing; leaving closing clears it and applies the new phase", async () => {
    localStorage.setItem("kiv-reduce-motion", "true");
    const { bridge, m, page } = await stagePage({ status: "connected" });
    void m.ops.disconnectFlow();
    expect(el("connection").dataset.exiting).toBe("true");
    expect(step()).toBe("connected");
    bridge.pending("disconnect").resolve(snapshot({ status: "stopped" }));
    await settle();
    expect(page.pending).toBe("none");
    expect(el("connection").dataset.exiting).toBeUndefined();
    expect(step()).toBe("ready");
  });

  it("lands a failed cancel whose state read fails too in ready, with Connect back", async () => {
    const { bridge, m } = await stagePage({ status: "routing" });
    void m.ops.cancelFlow();
    bridge.pending("disconnect").reject("连接操作正在进行");
    await settle();
    bridge.pending("get_state").reject("state lock failed");
    await settle();
    expect(phase()).toBe("ready");
    expect(shown()).toEqual(["change-node"]);
    expect((el("connect") as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("in a hidden window, where the engine may run no frames and no animations", () => {
  it("a disconnect ends a second after an exit whose animations never finish", async () => {
    const stalled = () => ({ finished: new Promise(() => undefined), cancel: () => undefined });
    const prototype = HTMLElement.prototype as unknown as { animate?: unknown };
    const animate = prototype.animate;
    prototype.animate = stalled;
    try {
      const { bridge, page } = await stagePage({ status: "connected" });
      click("disconnect");
      bridge.pending("disconnect").resolve(snapshot({ status: "stopped" }));
      await vi.advanceTimersByTimeAsync(999);
      expect(page.pending).toBe("disconnecting");
      await vi.advanceTimersByTimeAsync(1);
      expect(page.pending).toBe("none");
      expect(phase()).toBe("ready");
    } finally {
      prototype.animate = animate;
    }
  });
});
