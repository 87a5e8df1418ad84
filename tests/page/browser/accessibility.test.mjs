// Every screen and dialog of the page checked by axe-core in a real engine,
// in the dark and the light theme, with a screenshot of each: no serious or
// critical finding but those the page's own rules call for.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { after, before, describe, it } from "node:test";
import { FakeNative, deferred, emit, launch, openPage, saveId, screenshot, snapshot } from "./harness.mjs";

const AXE_SOURCE = createRequire(import.meta.url)("axe-core").source;

// Findings the page's own rules call for: theme, axe's rule, the element as
// axe names it, and the page's rule it follows.
const PRESCRIBED = [
  ["both", "label-content-name-mismatch", "#select-node",
    'its label is "Change node: " and the current node\'s name, or "Select a node", while it reads ' +
    '"Select VPN RootServer" with the picker open or no node chosen'],
  ["both", "label-content-name-mismatch", "#phase-node",
    'its label is "Change node"; the node\'s name it shows describes it'],
  // The light theme's muted (#756b5b), success (#5e7356) and accent
  // (#75618f) on its second surface (#ece6da): 4.21, 4.15 and 4.37 to 1.
  ...[".node-name > .node-country", ".node-metric > span", ".node-description > .node-carrier", ".node-description > .node-stats"].map(
    (part) => ["light", "color-contrast", `button[data-node="tokyo"] > ${part}`,
      "the selected card has the second surface colour; country, line and latency are muted, the state word in the success colour"],
  ),
  ["light", "color-contrast", "#diagnostic-report", "the report block has the second surface colour and muted text"],
  ["light", "color-contrast", "#notice-text-1", "licence blocks have the second surface colour and muted text"],
];

const prescribed = (scheme, finding) =>
  PRESCRIBED.some(([theme, rule, target]) => (theme === "both" || theme === scheme) && finding === `${rule} ${target}`);

let browser;
// The clipboard wants a secure origin; the test origin is made to count as one.
before(async () => (browser = await launch(["--unsafely-treat-insecure-origin-as-secure=http://kiv.test"])));
after(async () => browser?.close());

const GiB = 1024 ** 3;
const node = (nodeId, displayName, fields = {}) => ({
  nodeId, displayName, lineDescription: "IEPL premium // 10 Gbps", usageMultiplierTenths: 10,
  default: false, selectable: true, available: true, unavailableReason: null, ...fields,
});
const NODES = [
  node("tokyo", "Tokyo, Japan", { default: true }),
  node("my-prem", "Hong Kong, China", { lineDescription: "CN2 GIA", usageMultiplierTenths: 15 }),
  node("nagoya", "Nagoya, Japan", { available: false, unavailableReason: "maintenance" }),
];
const SIGNED_IN = {
  activated: true, account: "user#0001", selectedNodeId: "tokyo", usedBytes: 3.2 * GiB, quotaBytes: 100 * GiB,
  resetAt: 1772719620,
};
const NOTICE = { version: "0.3.0", mandatory: true, notes: "安全修复。\n  Indented line kept.", url: "" };
const refuse = (text) => () => {
  throw text;
};

// Serious and critical findings of one axe run, as "rule-id element", but
// the prescribed ones.
async function findings(page, scheme) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE_SOURCE);
  const { violations } = await page.evaluate(() =>
    window.axe.run(document, {
      resultTypes: ["violations"],
      // Off by default in axe: a name that leaves out the visible text.
      rules: { "label-content-name-mismatch": { enabled: true } },
    }),
  );
  return violations.flatMap((violation) =>
    violation.nodes
      .filter((found) => ["serious", "critical"].includes(found.impact))
      .map((found) => `${violation.id} ${found.target.join(" ")}`)
      .filter((finding) => !prescribed(scheme, finding)),
  );
}

// The page follows the system's scheme ("system" stored), so one page shows
// both themes.
async function audit(page, name) {
  const found = {};
  for (const scheme of ["dark", "light"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((theme) => document.documentElement.dataset.theme === theme, scheme);
    // Colours are read once every finite transition and animation has ended.
    await page.waitForFunction(() =>
      document.getAnimations().every((a) => a.playState !== "running" || a.effect.getComputedTiming().iterations === Infinity),
    );
    await screenshot(page, `${name}-${scheme}`);
    const seen = await findings(page, scheme);
    if (seen.length > 0) found[scheme] = seen;
  }
  assert.deepEqual(found, {}, `${name}: ${JSON.stringify(found, null, 2)}`);
  await page.context().close();
}

// Reduced motion: transitions and entries end at once.
const open = (native, options = {}) =>
  openPage(browser, native, { reducedMotion: "reduce", storage: { "kiv-theme": "system" }, ...options });

function signedInNative(state = {}, handlers = {}) {
  return new FakeNative({ get_state: () => snapshot({ ...SIGNED_IN, ...state }), list_nodes: () => NODES, ...handlers });
}

async function stage(state = {}, handlers = {}) {
  const native = signedInNative(state, handlers);
  const page = await open(native);
  await page.locator("#stage[data-phase]").waitFor({ state: "attached" });
  // With a node chosen, until the list has come and named it.
  if ((state.selectedNodeId ?? SIGNED_IN.selectedNodeId) !== "") {
    await page.waitForFunction(() => document.getElementById("endpoint-city").textContent !== "");
  }
  return { native, page };
}

const phaseIs = (page, phase) => page.waitForFunction((p) => document.getElementById("stage")?.dataset.phase === p, phase);

describe("the screens before the client shell", () => {
  const cases = [
    ["outside-shell", async () => {
      const page = await open(null);
      await page.locator("#auth-title").waitFor();
      return page;
    }],
    ["boot", async () => {
      const page = await open(new FakeNative({ get_state: () => deferred().promise }));
      await page.locator(".boot").waitFor();
      return page;
    }],
    ["startup-error", async () => {
      const page = await open(new FakeNative({ get_state: refuse("读取设置失败：权限不足") }));
      await page.locator("#retry-startup").waitFor();
      return page;
    }],
    ["sign-in", async () => {
      const page = await open(new FakeNative());
      await page.locator("#auth-form").waitFor();
      return page;
    }],
    ["sign-in-messages", async () => {
      const page = await open(new FakeNative());
      await page.getByRole("button", { name: "Sign in" }).click();
      await page.getByText("Enter a password.").waitFor();
      return page;
    }],
    ["update-required", async () => {
      const page = await open(new FakeNative({ get_state: () => snapshot({ updateNotice: NOTICE }) }));
      await page.locator(".update-notice").waitFor();
      return page;
    }],
    ["re-authentication", async () => {
      const { page } = await stage({ reauthRequired: true });
      await page.locator("#connect:not([disabled])").click();
      await page.locator("#modal-primary").click();
      await page.locator("#cancel-reauth").waitFor();
      return page;
    }],
  ];
  for (const [name, reach] of cases) it(name, async () => audit(await reach(), name));
});

describe("the client shell", () => {
  const cases = [
    ["stage-ready", {}, async (page) => page.locator("#connect:not([disabled])").waitFor()],
    ["stage-idle", { selectedNodeId: "", nodeId: "" }, async (page) => phaseIs(page, "idle")],
    ["stage-connecting", { status: "tunneling" }, async (page) => phaseIs(page, "tunneling")],
    ["stage-connected", { status: "connected", rttMs: 38, downloadBps: 2e6, uploadBps: 3e5 }, async (page) => {
      await page.waitForFunction(() => document.getElementById("connection-chart").dataset.open === "true");
    }],
    ["stage-connected-fast-strict", { status: "connected", selectedNodeId: "my-prem", mode: "strict" }, async (page) => {
      await page.waitForFunction(() => document.getElementById("connection-chart").dataset.open === "true");
    }],
    ["stage-error", { status: "error", error: "VPN Core 启动超时，请重试" }, async (page) => phaseIs(page, "error")],
    ["stage-reconnecting", { status: "reconnecting" }, async (page) => phaseIs(page, "reconnecting")],
    ["stage-update-available", { updateNotice: { ...NOTICE, mandatory: false } }, async (page) => {
      await page.locator("#update-later").waitFor();
    }],
    ["stage-closing", { status: "connected" }, async (page, native) => {
      native.handlers.disconnect = () => deferred().promise;
      await page.locator("#disconnect").click();
      await phaseIs(page, "closing");
    }],
  ];
  for (const [name, state, reach] of cases) {
    it(name, async () => {
      const { native, page } = await stage(state);
      await reach(page, native);
      await audit(page, name);
    });
  }
});

describe("the node picker", () => {
  const cases = [
    ["picker-list", () => NODES, (page) => page.locator('[data-node="tokyo"]').waitFor()],
    ["picker-loading", () => deferred().promise, (page) => page.locator("#node-picker .skeleton").first().waitFor()],
    ["picker-error", refuse("节点列表请求失败：连接超时"), (page) => page.getByText("Nodes could not be loaded").waitFor()],
    ["picker-empty", () => [], (page) => page.getByText("No nodes are assigned").waitFor()],
  ];
  for (const [name, list, reach] of cases) {
    it(name, async () => {
      const page = await open(signedInNative({}, { list_nodes: list }), { query: "?preview=nodes" });
      await reach(page);
      await audit(page, name);
    });
  }
});

describe("the settings sheet", () => {
  const cases = [
    ["sheet-account", "#account-usage", { migrationError: "账户刷新失败" }, async (page) => {
      await page.locator("#refresh-account").click();
      await page.getByText("Could not refresh. Showing last known usage.").waitFor();
    }],
    ["sheet-appearance", "#open-settings", {}, async (page) => {
      await page.locator('[data-tab="appearance"]').click();
      await page.locator("#reduce-motion").waitFor();
    }],
    ["sheet-connection", "#route-mode", { error: "VPN Core 启动超时，请重试" }, async (page) => {
      await page.locator(".diagnostic-details summary").click();
      await page.locator("#diagnostic-report").waitFor();
    }],
    ["sheet-attribution", "#open-settings", {}, async (page) => {
      await page.locator('[data-tab="attribution"]').click();
      await page.locator(".diagnostic-details summary", { hasText: "GPL-3.0 license" }).click();
      await page.locator(".license-text").nth(1).waitFor();
    }],
  ];
  for (const [name, opener, state, reach] of cases) {
    it(name, async () => {
      const { page } = await stage(state, { refresh_account: refuse("刷新失败") });
      await page.locator(opener).click();
      await page.locator("#close-settings").waitFor();
      await reach(page);
      await audit(page, name);
    });
  }
});

// Each dialog of the catalogue, reached the way a user reaches it.
describe("the dialogs", () => {
  const signIn = async (handlers = {}, state = {}) => {
    const native = new FakeNative({ get_state: () => snapshot(state), ...handlers });
    const page = await open(native);
    await page.locator("#auth-form").waitFor();
    return { native, page };
  };
  const sheetPage = async (opener, state = {}, handlers = {}) => {
    const { native, page } = await stage(state, handlers);
    await page.locator(opener).click();
    await page.locator("#close-settings").waitFor();
    return { native, page };
  };
  const cases = [
    ["Sign in failed", async () => {
      const { page } = await signIn({ login_account: refuse("账号或密码错误") });
      await page.locator("#identity").fill("name#0001");
      await page.locator("#password").fill("wrong");
      await page.locator("#password").press("Enter");
      return page;
    }],
    ["Could not open Velmora Portal", async () => {
      const { page } = await signIn({ open_portal: refuse("无法打开浏览器") });
      await page.locator("#open-portal").click();
      return page;
    }],
    ["Download could not open", async () => {
      const { page } = await signIn({ open_update_download: refuse("无法打开下载页面") }, { updateNotice: NOTICE });
      await page.locator("#update-download").click();
      return page;
    }],
    ["Switch node?", async () => {
      const { page } = await stage({ status: "connected" });
      await page.locator("#phase-node").click();
      await page.locator('[data-node="my-prem"]').click();
      return page;
    }],
    ["Node was not changed", async () => {
      const { page } = await stage({}, { select_node: refuse("切换线路失败，旧线路已保留") });
      await page.locator("#select-node").click();
      await page.locator('[data-node="my-prem"]').click();
      return page;
    }],
    ["Sign in again", async () => {
      const { page } = await stage({ reauthRequired: true });
      await page.locator("#connect:not([disabled])").click();
      return page;
    }],
    ["Leave Strict mode?", async () => {
      const { native, page } = await stage({ status: "connected", mode: "strict" });
      await emit(page, native, "strict-exit-warning");
      return page;
    }],
    ["Could not disconnect", async () => {
      const { page } = await stage({ status: "connected" }, { disconnect: refuse("断开失败") });
      await page.locator("#disconnect").click();
      return page;
    }],
    ["Enable Strict mode?", async () => {
      const { page } = await sheetPage("#route-mode");
      await page.locator('[data-mode="strict"]').click();
      return page;
    }],
    ["Route mode was not changed", async () => {
      const { page } = await sheetPage("#route-mode", {}, { set_mode: refuse("切换模式失败") });
      await page.locator('[data-mode="global"]').click();
      return page;
    }],
    ["Sign out?", async () => {
      const { page } = await sheetPage("#account-usage");
      await page.locator("#sign-out").click();
      return page;
    }],
    ["Could not sign out", async () => {
      const { page } = await sheetPage("#account-usage", {}, { logout: refuse("退出登录失败") });
      await page.locator("#sign-out").click();
      await page.locator("#modal-primary").click();
      return page;
    }],
    ["Account could not be refreshed", async () => {
      const { page } = await sheetPage("#account-usage", { migrationError: "账户刷新失败，旧连接已保留" });
      await page.locator("#account-error").click();
      return page;
    }],
    ["Could not copy", async () => {
      const { page } = await sheetPage("#route-mode");
      await page.locator(".diagnostic-details summary").click();
      await page.evaluate(() => {
        navigator.clipboard.writeText = async () => {
          throw "剪贴板不可用";
        };
      });
      await page.locator("#copy-diagnostics").click();
      return page;
    }],
    ["Could not save", async () => {
      const { native, page } = await sheetPage("#route-mode");
      await page.locator(".diagnostic-details summary").click();
      const [download] = await Promise.all([page.waitForEvent("download"), page.locator("#save-diagnostics").click()]);
      await emit(page, native, "download-finished", { failed: "the download folder /home/u/Downloads is not a folder", id: saveId(download) });
      return page;
    }],
    ["Could not quit", async () => {
      const { native, page } = await stage({ status: "connected", mode: "strict" }, { confirm_exit: refuse("退出失败") });
      await emit(page, native, "strict-exit-warning");
      await page.locator("#modal-primary").click();
      return page;
    }],
    ["Strict protection ended", async () => {
      const { native, page } = await stage();
      await emit(page, native, "strict-protection-ended");
      return page;
    }],
  ];
  for (const [title, reach] of cases) {
    it(title, async () => {
      const page = await reach();
      await page.locator("#modal-title", { hasText: title }).waitFor();
      await audit(page, `dialog-${title.toLowerCase().replace(/[^a-z]+/g, "-").replace(/-$/, "")}`);
    });
  }
});
