// The connection stage in a real engine: the diagram's steps on the page's
// own clock, focus after each phase change, and screenshots of the stage.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { FakeNative, deferred, eventually, launch, openPage, screenshot, snapshot, still } from "./harness.mjs";

let browser;
before(async () => (browser = await launch()));
after(async () => browser?.close());

const NODES = [
  { nodeId: "tokyo", displayName: "Tokyo, Japan", lineDescription: "IEPL premium // 10 Gbps", usageMultiplierTenths: 10, default: true, selectable: true, available: true, unavailableReason: null },
  { nodeId: "my-prem", displayName: "Kuala Lumpur, Malaysia", lineDescription: "CN2 GIA", usageMultiplierTenths: 15, default: false, selectable: true, available: true, unavailableReason: null },
];
const signedIn = (overrides = {}) =>
  snapshot({ activated: true, account: "user#0001", selectedNodeId: "tokyo", usedBytes: 3 * 2 ** 30, quotaBytes: 100 * 2 ** 30, ...overrides });

// A native side whose connect waits for the test; get_state follows `state`.
function stageNative(first) {
  const native = new FakeNative({ list_nodes: () => NODES });
  native.state = first;
  native.handlers.get_state = () => native.state;
  native.connects = [];
  native.handlers.connect = () => {
    const answer = deferred();
    native.connects.push(answer);
    return answer.promise;
  };
  // The answer to the nth connect call (from 0), once the call has come.
  native.connectCall = async (n) => {
    await native.called("connect", n + 1);
    return native.connects[n];
  };
  native.handlers.disconnect = () => (native.state = { ...native.state, status: "stopped" });
  return native;
}

async function stagePage(native, options = {}) {
  const page = await openPage(browser, native, options);
  await page.locator("#stage[data-phase]").waitFor();
  await page.waitForFunction(() => document.getElementById("selected-name").textContent.includes(","));
  return page;
}

// Every data-motion value written, with the page clock's time.
async function recordMotion(page) {
  await page.evaluate(() => {
    window.__motion = [];
    const diagram = document.getElementById("connection");
    new MutationObserver(() => window.__motion.push([Date.now(), diagram.dataset.motion])).observe(diagram, {
      attributes: true,
      attributeFilter: ["data-motion"],
    });
  });
}

const PHASE_STEPS = {
  normal: [["morph", 0], ["auth", 900], ["shift", 2070], ["node", 2970], ["fade", 4140], ["contract", 4680], ["web", 5580], ["connected", 6525]],
  fast: [["morph", 0], ["auth", 900], ["cdn", 1665], ["node", 2385], ["web", 2970], ["connected", 4005]],
};

describe("the diagram's steps", () => {
  for (const [layout, node] of [["normal", "tokyo"], ["fast", "my-prem"]]) {
    it(`are all shown in the ${layout} layout when connect answers at once`, async () => {
      const native = stageNative(signedIn({ selectedNodeId: node }));
      const page = await openPage(browser, native, { clock: true });
      await page.clock.runFor(1000);
      await page.locator("#connect:not([disabled])").waitFor();
      await recordMotion(page);
      await page.locator("#connect").click();
      await page.clock.runFor(100);
      native.state = { ...native.state, status: "connected" };
      (await native.connectCall(0)).resolve(native.state);
      // The answer crosses the bridge in real time; the page's clock waits.
      await page.waitForFunction(() => document.getElementById("stage").dataset.phase === "connected");
      await page.clock.runFor(8000);
      const motion = await page.evaluate(() => window.__motion);
      const start = motion[0][0];
      assert.deepEqual(
        motion.map(([time, step]) => [step, time - start]),
        PHASE_STEPS[layout],
      );
      assert.match(await page.locator("#phase-title").textContent(), /^Connected @ .+ ms$/);
      assert.equal(await page.locator("#phase-node").isVisible(), true);
      await page.context().close();
    });
  }

  it("in the fast layout hold at cdn while the status is routing", async () => {
    const native = stageNative(signedIn({ selectedNodeId: "my-prem" }));
    const page = await openPage(browser, native, { clock: true });
    await page.clock.runFor(1000);
    await page.locator("#connect:not([disabled])").click();
    native.state = { ...native.state, status: "routing" };
    await page.clock.runFor(900);
    await page.waitForFunction(() => document.getElementById("stage").dataset.phase === "routing");
    await page.clock.runFor(6000);
    assert.equal(await page.locator("#connection").getAttribute("data-motion"), "cdn");
    assert.equal(await page.locator("#phase-title").textContent(), "Starting UDP on port :443");
    await page.context().close();
  });
});

describe("the stations", () => {
  const FADES = [
    ["normal", "tokyo", "rule", { "auth-endpoint": 550, "node-endpoint": 550, "web-endpoint": 550 }],
    ["fast", "my-prem", "rule", { "auth-endpoint": 300, "cdn-endpoint": 450, "node-endpoint": 550, "web-endpoint": 550 }],
    ["fast strict", "my-prem", "strict", { "auth-endpoint": 300, "cdn-endpoint": 450, "strict-network-endpoint": 550, "strict-internet": 550 }],
  ];
  for (const [layout, node, mode, expected] of FADES) {
    it(`fade in at their own pace in the ${layout} layout`, async () => {
      const native = stageNative(signedIn({ selectedNodeId: node, mode }));
      const page = await stagePage(native);
      await page.locator("#connect:not([disabled])").waitFor();
      // The duration of each station's first opacity transition, read from
      // the transition the engine runs.
      await page.evaluate(() => {
        window.__fades = {};
        document.getElementById("connection").addEventListener("transitionrun", (event) => {
          const station = event.target;
          if (event.propertyName !== "opacity" || !station.classList.contains("endpoint") || station.id in window.__fades) return;
          const fade = station.getAnimations().find((a) => a.transitionProperty === "opacity");
          window.__fades[station.id] = fade ? Math.round(fade.effect.getComputedTiming().duration) : null;
        });
      });
      await page.locator("#connect").click();
      native.state = { ...native.state, status: "tunneling" };
      const held = layout === "normal" ? "node" : "cdn";
      await page.waitForFunction((step) => document.getElementById("connection").dataset.motion === step, held);
      await still(page);
      if (layout !== "normal") await screenshot(page, `stage-connecting-${layout.replace(" ", "-")}-dark`);
      native.state = { ...native.state, status: "connected" };
      (await native.connectCall(0)).resolve(native.state);
      await page.waitForFunction(() => document.getElementById("connection").dataset.motion === "connected");
      await still(page);
      assert.deepEqual(await page.evaluate(() => window.__fades), expected);
      await page.context().close();
    });
  }
});

describe("focus after a phase change", () => {
  it("goes to the control the new phase offers", async () => {
    const native = stageNative(signedIn());
    const page = await stagePage(native);
    const focused = () => page.evaluate(() => document.activeElement.id);
    await page.locator("#connect:not([disabled])").click();
    await page.waitForFunction(() => document.activeElement.id === "cancel");
    native.state = { ...native.state, status: "error", error: "VPN Core 启动超时，请重试" };
    (await native.connectCall(0)).reject("VPN Core 启动超时，请重试");
    await page.waitForFunction(() => document.getElementById("stage").dataset.phase === "error");
    assert.equal(await focused(), "retry-connect");
    assert.equal(await page.locator("#phase-subtitle").textContent(), "VPN Core 启动超时，请重试");
    await page.locator("#dismiss-error").click();
    await page.waitForFunction(() => document.getElementById("stage").dataset.phase === "ready");
    assert.equal(await focused(), "connect");
    native.state = { ...native.state, status: "stopped", error: "" };
    await page.locator("#connect").click();
    native.state = { ...native.state, status: "connected" };
    (await native.connectCall(1)).resolve(native.state);
    await page.waitForFunction(() => document.getElementById("stage").dataset.phase === "connected");
    assert.equal(await focused(), "disconnect");
    await page.locator("#disconnect").click();
    await page.waitForFunction(() => document.getElementById("stage").dataset.phase === "ready");
    assert.equal(await focused(), "connect");
    await page.context().close();
  });

  it("in ready goes to Change node when Connect is disabled", async () => {
    const native = stageNative(signedIn({ status: "error", error: "x" }));
    native.handlers.list_nodes = () => NODES.map((n) => ({ ...n, available: false }));
    const page = await stagePage(native);
    await page.locator("#dismiss-error").click();
    await page.waitForFunction(() => document.activeElement.id === "change-node");
    assert.equal(await page.locator("#session-note").textContent(), "This node is unavailable. Select another node.");
    await page.context().close();
  });
});

describe("the stage", () => {
  it("clears the diagram with the exit before it lands in ready", async () => {
    const native = stageNative(signedIn({ status: "connected", rttMs: 41 }));
    const release = deferred();
    native.handlers.disconnect = () => release.promise;
    const page = await stagePage(native);
    assert.equal(await page.locator("#connection").getAttribute("data-motion"), "connected");
    await page.locator("#disconnect").click();
    await page.waitForFunction(() => document.getElementById("connection").dataset.exiting === "true");
    assert.equal(await page.locator("#busy-action").textContent(), "Disconnecting");
    assert.equal(await page.locator("#phase-title").textContent(), "Disconnecting...");
    native.state = { ...native.state, status: "stopped" };
    release.resolve(native.state);
    await page.waitForFunction(() => document.getElementById("stage").dataset.phase === "ready");
    const opacity = await page.evaluate(() => getComputedStyle(document.getElementById("node-endpoint")).opacity);
    assert.equal(opacity, "0");
    assert.equal(await page.locator("#connection").getAttribute("data-exiting"), null);
    await page.context().close();
  });

  // The switch goes through the same exit, but connects again at once. On a
  // loaded machine the exit's animations start late and its time limit can
  // end it while they still run: "held" stops the engine's animation clock
  // before the exit, so the limit ends it with the movers still held.
  for (const [exit, status, held] of [
    ["disconnect", "connected", false],
    ["cancel", "tunneling", false],
    ["disconnect", "connected", true],
  ]) {
    it(`morphs Connect back with its transitions after the exit of a ${exit}${held ? ", cut short by its time limit" : ""}`, async () => {
      const native = stageNative(signedIn({ status }));
      const page = await stagePage(native);
      if (held) {
        const cdp = await page.context().newCDPSession(page);
        await cdp.send("Animation.enable");
        await cdp.send("Animation.setPlaybackRate", { playbackRate: 0 });
      }
      // Transitions started, as "phase element property", with the stage's phase then.
      await page.evaluate(() => {
        window.__moves = [];
        document.getElementById("connection").addEventListener("transitionrun", (event) => {
          const phase = document.getElementById("stage").dataset.phase;
          window.__moves.push(`${phase} ${event.target.id || event.target.getAttribute("class")} ${event.propertyName}`);
        });
      });
      await page.locator(`#${exit}`).click();
      await page.waitForFunction(() => window.__moves.includes("ready button-mover transform"));
      const moves = await page.evaluate(() => window.__moves);
      assert.ok(moves.includes("ready button-surface clip-path"), moves.join("\n"));
      // The stations the exit faded out stay out.
      assert.deepEqual(moves.filter((move) => /-endpoint /.test(move)), []);
      await page.context().close();
    });
  }

  // Station centres in eighths of the strip; null: not displayed.
  const eighths = (page) =>
    page.evaluate(() => {
      const strip = document.getElementById("connection").getBoundingClientRect();
      const at = (selector) => {
        const box = document.querySelector(selector).getBoundingClientRect();
        if (box.width === 0) return null;
        return Math.round(((box.left + box.width / 2 - strip.left) / strip.width) * 8 * 10) / 10;
      };
      return {
        laptop: at("#connect .button-core"),
        cdn: at("#cdn-endpoint .endpoint-icon"),
        network: at("#strict-network-endpoint .endpoint-icon"),
        node: at("#node-endpoint .endpoint-icon"),
        internet: at("#strict-internet .endpoint-icon"),
        web: at("#web-endpoint .endpoint-icon"),
      };
    });

  for (const [mode, expected] of [
    ["rule", { laptop: 1, cdn: 3, network: null, node: 5, internet: null, web: 7 }],
    ["strict", { laptop: 1, cdn: 5, network: 3, node: null, internet: 7, web: null }],
  ]) {
    it(`places the fast layout's stations in ${mode} mode`, async () => {
      const native = stageNative(signedIn({ status: "connected", selectedNodeId: "my-prem", mode }));
      const page = await stagePage(native);
      assert.deepEqual(await eventually(() => eighths(page), expected), expected);
      await screenshot(page, `stage-connected-fast-${mode}-dark`);
      await page.context().close();
    });
  }

  for (const scheme of ["dark", "light"]) {
    it(`looks right in ready, connecting and connected (${scheme})`, async () => {
      const storage = { "kiv-theme": scheme };
      const native = stageNative(signedIn());
      const page = await stagePage(native, { storage });
      await page.locator("#connect:not([disabled])").waitFor();
      await screenshot(page, `stage-ready-${scheme}`);
      await page.locator("#connect").click();
      native.state = { ...native.state, status: "tunneling" };
      await page.waitForFunction(() => document.getElementById("connection").dataset.motion === "node");
      await still(page);
      await screenshot(page, `stage-connecting-${scheme}`);
      native.state = { ...native.state, status: "connected", rttMs: 38 };
      (await native.connectCall(0)).resolve(native.state);
      await page.waitForFunction(() => document.getElementById("connection").dataset.motion === "connected");
      await still(page);
      await screenshot(page, `stage-connected-${scheme}`);
      const geometry = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        const strip = box("connection");
        const centre = (id) => Math.round(((box(id).left + box(id).width / 2 - strip.left) / strip.width) * 600);
        return { width: strip.width, top: Math.round(strip.top - box("stage").top), laptop: centre("local-caption"), node: centre("node-endpoint"), web: centre("web-endpoint") };
      });
      assert.deepEqual(geometry, { width: 560, top: 190, laptop: 100, node: 300, web: 500 });
      await page.context().close();
    });
  }
});
