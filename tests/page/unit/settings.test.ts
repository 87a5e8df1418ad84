// The settings sheet's rules: usage figures, the mode flows, sign-out and
// refresh, and the diagnostics report.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { Snapshot } from "@page/core/types";
import { FakeBridge, click, frames, loadPage, settle, snapshot } from "./fake_bridge";

const FAKE = { toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "Date"] } as const;
// The first load transforms the sheet's modules (the licence texts are
// large); that is not a test's time.
beforeAll(() => import("@page/screens/settings"), 60_000);
beforeEach(() => {
  vi.useFakeTimers(FAKE as never);
  // The sheet closes without its animation, which happy-dom cannot play.
  localStorage.setItem("kiv-reduce-motion", "true");
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

async function sheetPage(overrides: Partial<Snapshot> = {}, tab = "account") {
  const bridge = new FakeBridge();
  bridge.auto.set("list_nodes", () => []);
  const m = await loadPage(bridge, snapshot(overrides));
  const settings = await import("@page/screens/settings");
  const diagnostics = await import("@page/screens/diagnostics");
  m.state.page.settingsTab = tab as never;
  addOpeners();
  click("open-settings");
  return { bridge, m, page: m.state.page, settings, diagnostics };
}

// The stage's three openers, where the client shell places them (this page
// loads without the stage's own markup).
function addOpeners() {
  document.getElementById("topbar")!.insertAdjacentHTML("beforeend", `<button id="open-settings" type="button">Settings</button>`);
  document.getElementById("bottom")!.insertAdjacentHTML(
    "beforeend",
    `<button id="account-usage" type="button">Usage</button><button id="route-mode" type="button">Mode</button>`,
  );
}

const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;

describe("the Account page's usage", () => {
  const GiB = 1024 ** 3;
  it.each([
    {
      name: "no plan",
      figures: { usedBytes: 5 * GiB, quotaBytes: 0 },
      summary: "-/- GBNo active plan",
      percent: "0",
      remaining: "Your first allowance starts a 30-day plan.",
      usage: "-/- GBremainingNo active plan",
    },
    {
      name: "used beyond the plan",
      figures: { usedBytes: 12 * GiB, quotaBytes: 10 * GiB },
      summary: "12.0 GB / 10.0 GB100.0% used",
      percent: "100",
      remaining: "0 B remaining",
      usage: "0 Bremaining12.0 GB / 10.0 GB used",
    },
    {
      name: "part used",
      figures: { usedBytes: 2.5 * GiB, quotaBytes: 10 * GiB },
      summary: "2.5 GB / 10.0 GB25.0% used",
      percent: "25",
      remaining: "7.5 GB remaining",
      usage: "7.5 GBremaining2.5 GB / 10.0 GB used",
    },
    {
      name: "negative figures count as none",
      figures: { usedBytes: -4, quotaBytes: 1024 },
      summary: "0 B / 1 KB0.0% used",
      percent: "0",
      remaining: "1 KB remaining",
      usage: "1 KBremaining0 B / 1 KB used",
    },
  ])("$name", async ({ figures, summary, percent, remaining, usage }) => {
    await sheetPage(figures);
    expect(text(".quota-summary")).toBe(summary);
    expect(document.querySelector(".quota-progress")?.getAttribute("value")).toBe(percent);
    expect(text(".quota-remaining")).toBe(remaining);
    expect(text("#settings-usage")).toBe(usage);
  });

  it("shows the plan's end in local British form, and no line without one", async () => {
    await sheetPage({ resetAt: 1772719620 });
    expect(text(".settings-page .settings-note")).toBe("Plan ends: 05/03/2026, 14:07:00");
    await sheetPage({ resetAt: 0 });
    expect(document.querySelector(".settings-page")?.textContent).not.toContain("Plan ends");
  });

  it("keeps the stale note from a failed refresh until one succeeds, across reopening", async () => {
    const { bridge } = await sheetPage({ quotaBytes: 1024 });
    click("refresh-account");
    expect(text("#refresh-account")).toBe("Updating");
    bridge.pending("refresh_account").reject("刷新失败：网络错误");
    await settle();
    expect(text(".quota-status")).toBe("Could not refresh. Showing last known usage.");
    expect(document.body.textContent).not.toContain("刷新失败");
    click("close-settings");
    await settle();
    click("account-usage");
    expect(text(".quota-status")).toBe("Could not refresh. Showing last known usage.");
    click("refresh-account");
    bridge.pending("refresh_account").resolve(snapshot({ quotaBytes: 2048 }));
    await settle();
    expect(document.querySelector(".quota-status")).toBeNull();
    expect(text(".quota-remaining")).toBe("2 KB remaining");
  });
});

describe("route mode changes", () => {
  it.each([
    { from: "rule", press: "rule", calls: [], dialog: null, sheetOpen: true },
    { from: "rule", press: "global", calls: ["global"], dialog: null, sheetOpen: true },
    { from: "global", press: "strict", calls: [], dialog: "Enable Strict mode?", sheetOpen: false },
    { from: "strict", press: "global", calls: [], dialog: "Leave Strict mode?", sheetOpen: true },
    { from: "strict", press: "strict", calls: [], dialog: null, sheetOpen: true },
  ])("$from, pressing $press", async ({ from, press, calls, dialog, sheetOpen }) => {
    const { bridge, page } = await sheetPage({ mode: from }, "connection");
    bridge.auto.set("set_mode", (args) => snapshot({ mode: String(args.mode) }));
    (document.querySelector(`[data-mode="${press}"]`) as HTMLElement).click();
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === "set_mode").map((c) => c.args.mode)).toEqual(calls);
    expect(page.dialog?.title ?? null).toBe(dialog);
    expect(page.settingsOpen).toBe(sheetOpen);
  });

  it("Enable Strict mode sets it; Keep current mode leaves the sheet closed and the mode as it was", async () => {
    const { bridge, page } = await sheetPage({ mode: "rule" }, "connection");
    bridge.auto.set("set_mode", (args) => snapshot({ mode: String(args.mode) }));
    (document.querySelector('[data-mode="strict"]') as HTMLElement).click();
    await settle();
    click("modal-secondary");
    await settle();
    expect(page.settingsOpen).toBe(false);
    expect(bridge.names()).not.toContain("set_mode");
    click("route-mode");
    (document.querySelector('[data-mode="strict"]') as HTMLElement).click();
    await settle();
    click("modal-primary");
    await settle();
    expect(bridge.calls.find((c) => c.cmd === "set_mode")?.args).toEqual({ mode: "strict" });
    expect(page.snapshot?.mode).toBe("strict");
  });

  it("Change mode after leaving Strict sets the mode; Stay protected calls nothing", async () => {
    const { bridge, page } = await sheetPage({ mode: "strict" }, "connection");
    bridge.auto.set("set_mode", (args) => snapshot({ mode: String(args.mode) }));
    (document.querySelector('[data-mode="rule"]') as HTMLElement).click();
    expect(text("#modal-primary")).toBe("Change mode");
    click("modal-secondary");
    expect(bridge.names()).not.toContain("set_mode");
    (document.querySelector('[data-mode="rule"]') as HTMLElement).click();
    click("modal-primary");
    await settle();
    expect(page.snapshot?.mode).toBe("rule");
    expect(document.querySelector('[data-mode="rule"]')?.className).toBe("active");
  });

  it("a refused change shows the native text and keeps the shown mode", async () => {
    const { bridge, page } = await sheetPage({ mode: "rule" }, "connection");
    (document.querySelector('[data-mode="global"]') as HTMLElement).click();
    bridge.pending("set_mode").reject("规则集校验失败");
    await settle();
    expect(page.dialog?.title).toBe("Route mode was not changed");
    expect(page.dialog?.body).toBe("规则集校验失败");
    expect(document.querySelector(".segmented .active")?.getAttribute("data-mode")).toBe("rule");
  });
});

describe("signing out", () => {
  it("in Strict mode asks to leave it first, labelled Sign out", async () => {
    const { bridge, page } = await sheetPage({ mode: "strict", status: "connected" });
    click("sign-out");
    expect(page.dialog?.title).toBe("Sign out?");
    expect(page.dialog?.body).toBe("Signing out will disconnect the active route and clear this account from the device.");
    click("modal-primary");
    expect(page.dialog?.title).toBe("Leave Strict mode?");
    expect(text("#modal-primary")).toBe("Sign out");
    expect(bridge.names()).not.toContain("logout");
    click("modal-primary");
    bridge.pending("logout").resolve(snapshot({ activated: false, account: "" }));
    await settle();
    expect(page.settingsOpen).toBe(false);
    expect(page.nodesLoaded).toBe(false);
    expect(document.getElementById("auth-form")).not.toBeNull();
  });

  it("that fails keeps the sheet and offers Retry", async () => {
    const { bridge, page } = await sheetPage();
    click("sign-out");
    click("modal-primary");
    bridge.pending("logout").reject("退出登录失败");
    await settle();
    expect(page.dialog?.title).toBe("Could not sign out");
    expect(page.settingsOpen).toBe(true);
    click("modal-primary");
    expect(bridge.names().filter((n) => n === "logout")).toHaveLength(2);
  });
});

describe("the platform word", () => {
  afterEach(() => {
    delete (navigator as { platform?: string }).platform;
  });

  // Decided once, the same in the top bar, on the Attribution page and in
  // the report (which writes macOS in its own case).
  it.each([
    { platform: "Linux x86_64", word: "Linux", report: "platform=Linux" },
    { platform: "X11; Linux aarch64", word: "Linux", report: "platform=Linux" },
    { platform: "MacIntel", word: "MacOS", report: "platform=macOS" },
    { platform: "Win32", word: "Windows", report: "platform=Windows" },
    { platform: "", word: "Windows", report: "platform=Windows" },
  ])("navigator platform '$platform' reads $word", async ({ platform, word, report }) => {
    Object.defineProperty(navigator, "platform", { value: platform, configurable: true });
    const { diagnostics, m } = await sheetPage({}, "attribution");
    // This page loads without the client shell's own markup.
    const stage = await import("@page/screens/stage");
    const shell = document.createElement("div");
    shell.innerHTML = stage.shellMarkup();
    expect(shell.querySelector(".wordmark")?.firstChild?.textContent).toBe(`Hysteria 2 ${word} Client Orn5 `);
    expect(text(".about-name")).toBe(`Hysteria 2 ${word} Client Orn5`);
    expect(diagnostics.diagnosticsReport(m.state.page, null).split("\n")[1]).toBe(report);
  });
});

describe("the diagnostics report", () => {
  it("reads exactly as the example, with no line feed after the last line", async () => {
    const { diagnostics, m } = await sheetPage();
    const report = diagnostics.diagnosticsReport(m.state.page, null);
    expect(report).toBe(
      [
        "client=Orn5 v9.8.7",
        // The tests run where the navigator says Linux.
        "platform=Linux",
        "data_source=runtime",
        "node=None",
        "frontend_state=stopped",
        "route_mode=rule",
        "latency=unavailable",
        "download_bytes_per_second=0",
        "upload_bytes_per_second=0",
        "chart_window_seconds=30",
      ].join("\n"),
    );
    expect(report.endsWith("\n")).toBe(false);
  });

  it("names the listed node, the newest latency and whole, non-negative rates", async () => {
    const { diagnostics, m, page } = await sheetPage({ status: "connected", downloadBps: 2048.7, uploadBps: -5 });
    page.nodes = [{ nodeId: "tokyo", displayName: "Tokyo, Japan", lineDescription: "", usageMultiplierTenths: 10, default: true, selectable: true, available: true, unavailableReason: null }];
    const lines = diagnostics.diagnosticsReport(m.state.page, 42).split("\n");
    expect(lines.slice(3, 9)).toEqual([
      "node=Tokyo, Japan",
      "frontend_state=connected",
      "route_mode=rule",
      "latency=42 ms",
      "download_bytes_per_second=2048",
      "upload_bytes_per_second=0",
    ]);
  });

  it("says connecting while a connect is pending, in the shown block too", async () => {
    const { m } = await sheetPage({}, "connection");
    void m.ops.connectFlow();
    expect(text("#diagnostic-report")).toContain("frontend_state=connecting");
    await frames(2);
  });

  // A sheet written anew between press and release loses the click.
  it("changes in place when only the rates move, leaving the sheet standing", async () => {
    const { m, page } = await sheetPage({ status: "connected", downloadBps: 100 }, "connection");
    const sheet = document.querySelector(".settings-sheet");
    page.snapshot = { ...page.snapshot!, downloadBps: 5000 };
    m.render.render();
    expect(document.querySelector(".settings-sheet")).toBe(sheet);
    expect(text("#diagnostic-report")).toContain("download_bytes_per_second=5000");
  });

  it("is escaped in the block and read back as plain text", async () => {
    const { m, page } = await sheetPage({}, "connection");
    page.nodes = [{ nodeId: "tokyo", displayName: "<b>Tokyo</b> & co", lineDescription: "", usageMultiplierTenths: 10, default: true, selectable: true, available: true, unavailableReason: null }];
    m.render.render();
    expect(document.getElementById("diagnostic-report")?.innerHTML).toContain("node=&lt;b&gt;Tokyo&lt;/b&gt; &amp; co");
    expect(text("#diagnostic-report")).toContain("node=<b>Tokyo</b> & co");
  });
});

