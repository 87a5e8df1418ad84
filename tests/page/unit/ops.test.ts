import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, click, frames, loadPage, press, settle, snapshot } from "./fake_bridge";

const FAKE = { toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "Date"] } as const;
beforeEach(() => vi.useFakeTimers(FAKE as never));
afterEach(() => vi.useRealTimers());

async function connectedPage(overrides = {}) {
  const bridge = new FakeBridge();
  bridge.auto.set("list_nodes", () => []);
  const m = await loadPage(bridge, snapshot(overrides));
  return { bridge, m, page: m.state.page };
}

describe("connect", () => {
  it("waits two frames, then sends connect and takes its answer", async () => {
    const { bridge, m, page } = await connectedPage();
    void m.ops.connectFlow();
    expect(page.pending).toBe("connecting");
    expect(page.snapshot?.status).toBe("connecting");
    expect(m.state.currentPhase()).toBe("connecting");
    expect(bridge.names()).not.toContain("connect");
    await frames(2);
    bridge.pending("connect").resolve(snapshot({ status: "connected" }));
    await settle();
    expect(page.pending).toBe("none");
    expect(page.snapshot?.status).toBe("connected");
  });

  it("still reaches the native side in a hidden window, which draws no frames", async () => {
    const { bridge, m } = await connectedPage();
    vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    void m.ops.connectFlow();
    await vi.advanceTimersByTimeAsync(150);
    expect(bridge.names()).not.toContain("connect");
    await vi.advanceTimersByTimeAsync(100);
    expect(bridge.names()).toContain("connect");
    vi.restoreAllMocks();
  });

  it("cancelled before two frames have passed never reaches the native side", async () => {
    const { bridge, m } = await connectedPage();
    void m.ops.connectFlow();
    await frames(1);
    void m.ops.cancelFlow();
    await frames(3);
    expect(bridge.names()).not.toContain("connect");
    expect(bridge.names()).toContain("disconnect");
  });

  it("answered after a cancel is dropped, and the cancel's state stands", async () => {
    const { bridge, m, page } = await connectedPage();
    void m.ops.connectFlow();
    await frames(2);
    const connect = bridge.pending("connect");
    void m.ops.cancelFlow();
    expect(m.state.currentPhase()).toBe("closing");
    bridge.pending("disconnect").resolve(snapshot({ status: "stopped" }));
    await settle();
    connect.resolve(snapshot({ status: "connected" }));
    await settle();
    expect(page.snapshot?.status).toBe("stopped");
    expect(page.pending).toBe("none");
  });

  it("that fails makes the copy an error with the native text", async () => {
    const { bridge, m, page } = await connectedPage();
    void m.ops.connectFlow();
    await frames(2);
    bridge.pending("connect").reject("VPN Core 启动超时，请重试");
    await settle();
    expect(page.snapshot).toMatchObject({ status: "error", error: "VPN Core 启动超时，请重试" });
    expect(m.state.currentPhase()).toBe("error");
  });

  it.each([
    ["an update is required", { updateRequired: true }, "none"],
    ["a disconnect is pending", {}, "disconnecting"],
  ])("does nothing while %s", async (_name, overrides, pending) => {
    const { bridge, m, page } = await connectedPage(overrides);
    page.pending = pending as never;
    const before = page.generation;
    void m.ops.connectFlow();
    await frames(3);
    expect(page.generation).toBe(before);
    expect(bridge.names()).not.toContain("connect");
  });

  it.each([
    ["re-authentication is asked for", { reauthRequired: true }],
    ["the account is not in account mode", { accountMode: false }],
    ["the migration is not claimed", { migrationClaimed: false }],
  ])("asks to sign in again when %s, and its Sign in enters re-authentication", async (_name, overrides) => {
    const { bridge, m, page } = await connectedPage(overrides);
    void m.ops.connectFlow();
    expect(page.dialog?.title).toBe("Sign in again");
    click("modal-primary");
    expect(page.dialog).toBeNull();
    expect(page.reauth).toBe(true);
    expect((document.getElementById("identity") as HTMLInputElement).readOnly).toBe(true);
    await vi.advanceTimersByTimeAsync(800 * 3);
    expect(bridge.names()).not.toContain("connect");
    expect(bridge.names().filter((n) => n === "get_state")).toHaveLength(1);
  });
});

describe("cancel", () => {
  it("keeps closing until the exit animation ends", async () => {
    const { bridge, m, page } = await connectedPage({ status: "tunneling" });
    let finishExit = () => undefined as void;
    m.hooks.installHooks({ exitPromise: () => new Promise<void>((r) => (finishExit = r)) });
    void m.ops.cancelFlow();
    bridge.pending("disconnect").resolve(snapshot({ status: "stopped" }));
    await settle();
    expect(page.pending).toBe("cancelling");
    await vi.advanceTimersByTimeAsync(800);
    expect(bridge.names().filter((n) => n === "get_state")).toHaveLength(1);
    finishExit();
    await settle();
    expect(page.pending).toBe("none");
    expect(m.state.currentPhase()).toBe("ready");
  });

  it.each([
    ["reads the state again when disconnect fails", snapshot({ status: "stopped" }), "stopped", false],
    ["takes an error state read again and puts it aside", snapshot({ status: "error", error: "x" }), "error", true],
    ["keeps the disconnect's text when reading the state fails too", null, "error", true],
  ])("%s", async (_name, state, status, dismissed) => {
    const { bridge, m, page } = await connectedPage({ status: "routing" });
    void m.ops.cancelFlow();
    bridge.pending("disconnect").reject("连接操作正在进行");
    await settle();
    const get = bridge.pending("get_state");
    if (state) get.resolve(state);
    else get.reject("state lock failed");
    await settle();
    expect(page.snapshot?.status).toBe(status);
    if (!state) expect(page.snapshot?.error).toBe("连接操作正在进行");
    expect(page.errorDismissed).toBe(dismissed);
    expect(m.state.currentPhase()).toBe("ready");
  });

  it("is what Escape does in a connecting phase, and only there", async () => {
    const { bridge, m, page } = await connectedPage({ status: "tunneling" });
    press("Escape");
    expect(page.pending).toBe("cancelling");
    bridge.pending("disconnect").resolve(snapshot({ status: "connected" }));
    await settle();
    expect(m.state.currentPhase()).toBe("connected");
    press("Escape");
    expect(bridge.names().filter((n) => n === "disconnect")).toHaveLength(1);
  });
});

describe("disconnect", () => {
  it("in strict mode asks first; Stay protected calls nothing", async () => {
    const { bridge, m, page } = await connectedPage({ status: "connected", mode: "strict" });
    void m.ops.disconnectFlow();
    expect(page.dialog).toMatchObject({ title: "Leave Strict mode?", primary: "Disconnect" });
    click("modal-secondary");
    expect(page.dialog).toBeNull();
    expect(bridge.names()).not.toContain("disconnect");
  });

  it("that fails offers Retry, which in strict mode asks again before calling", async () => {
    const { bridge, m, page } = await connectedPage({ status: "connected", mode: "strict" });
    void m.ops.disconnectFlow();
    click("modal-primary");
    expect(page.pending).toBe("disconnecting");
    bridge.pending("disconnect").reject("断开失败");
    await settle();
    expect(page.dialog).toMatchObject({ title: "Could not disconnect", body: "断开失败" });
    expect(page.pending).toBe("none");
    click("modal-primary");
    expect(page.dialog?.title).toBe("Leave Strict mode?");
    expect(bridge.names().filter((n) => n === "disconnect")).toHaveLength(1);
  });

  it.each([
    ["rule", []],
    ["strict", ["modal-primary"]],
  ])("in %s mode, Retry pressed before the failed flow has ended is sent once it has, under the same pending", async (mode, confirm) => {
    const { bridge, m, page } = await connectedPage({ status: "connected", mode });
    const exits: (() => void)[] = [];
    m.hooks.installHooks({ exitPromise: () => new Promise<void>((r) => exits.push(r)) });
    const disconnects = () => bridge.names().filter((n) => n === "disconnect").length;
    void m.ops.disconnectFlow(true);
    bridge.pending("disconnect").reject("断开失败");
    await settle();
    click("modal-primary");
    for (const id of confirm) click(id);
    expect([page.dialog, disconnects()]).toEqual([null, 1]);
    exits.shift()!();
    await settle();
    expect([page.pending, disconnects()]).toEqual(["disconnecting", 2]);
    await vi.advanceTimersByTimeAsync(800 * 2);
    expect(bridge.names().filter((n) => n === "get_state")).toHaveLength(1);
    bridge.pending("disconnect").resolve(snapshot({ status: "stopped", mode }));
    await settle();
    expect(page.pending).toBe("disconnecting");
    exits.shift()!();
    await settle();
    expect([page.pending, m.state.currentPhase(), disconnects()]).toEqual(["none", "ready", 2]);
  });
});
