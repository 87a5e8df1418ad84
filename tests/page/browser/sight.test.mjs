// Loops nobody can see do not run: under the settings sheet, a dialog or the
// picker standing in the diagram's place they pause, and they run again the
// moment they can be seen. Read from the engine's own list of animations.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { FakeNative, eventually, launch, openPage, snapshot } from "./harness.mjs";

let browser;
before(async () => (browser = await launch()));
after(async () => browser?.close());

const node = (nodeId, displayName) => ({
  nodeId, displayName, lineDescription: "IEPL premium", usageMultiplierTenths: 10, default: false,
  selectable: true, available: true, unavailableReason: null,
});
const TOKYO = node("tokyo", "Tokyo, Japan");
const FAST = node("my-prem", "Kuala Lumpur, Malaysia");
const signedIn = (fields = {}) =>
  snapshot({ activated: true, account: "user#0001", selectedNodeId: "tokyo", quotaBytes: 2 ** 30, ...fields });

async function stagePage(state, { nodes = [TOKYO, FAST], viewport, clock = false } = {}) {
  const native = new FakeNative({ get_state: () => state, list_nodes: () => nodes });
  const page = await openPage(browser, native, { clock });
  if (viewport) await page.setViewportSize(viewport);
  if (clock) await page.clock.runFor(1000);
  await page.waitForFunction(() => document.getElementById("endpoint-city")?.textContent);
  return page;
}

// The running loops, as "animation element"; sorted.
const running = (page) =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a.playState === "running" && a.effect?.getTiming().iterations === Infinity)
      .map(({ animationName, effect: { target } }) => `${animationName} ${target.id || target.getAttribute("class") || target.localName}`)
      .sort(),
  );

// Waits until nothing that ends is moving (the sheet and the dialog stand,
// the diagram's fade is over): from then on what cannot be seen is paused.
const standing = (page) =>
  page.waitForFunction(() =>
    !document.getAnimations().some((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity),
  );

const ORBIT = ["edge-orbit button-edge"];
const FAST_LOOPS = ["cdn-stream cdn-speed-trail", "cdn-transfer link-node"];
const STRICT_LOOPS = [
  "cdn-stream cdn-speed-trail",
  "packet-envelope packet-box",
  "packet-pack i",
  "packet-pack i",
  "packet-pack i",
  "strict-building-glow endpoint-icon",
  "strict-packet-run strict-packet",
];
const FAST_NODE_LOOPS = ["cdn-transfer bolt-flow", "cdn-transfer node-city"];

const openSheet = async (page) => {
  await page.locator("#open-settings").click();
  await page.locator(".settings-sheet").waitFor();
  await standing(page);
};
// Right after the press: the sheet fades from there on. Its 200 ms fade
// is held where it starts, so a loaded machine's late read still sees it go.
const startClosingSheet = async (page) => {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Animation.enable");
  await cdp.send("Animation.setPlaybackRate", { playbackRate: 0 });
  await page.locator("#close-settings").click();
  await page.waitForFunction(() => document.querySelector(".settings-sheet")?.dataset.closing === "true");
};

describe("loops out of sight", () => {
  // Each case: the stage, what runs on it, and how the sheet over it ends.
  const stages = [
    ["the ready stage's orbiting edge", signedIn(), ORBIT],
    ["the fast layout's trail and wire", signedIn({ status: "connected", selectedNodeId: "my-prem" }), FAST_LOOPS],
    ["the strict packet", signedIn({ status: "connected", selectedNodeId: "my-prem", mode: "strict" }), STRICT_LOOPS],
    ["the reconnecting node's breathing", signedIn({ status: "reconnecting" }), ["reconnect-breathe node-endpoint"]],
  ];
  for (const [name, state, loops] of stages) {
    it(`pause ${name} under the settings sheet and run again as it starts closing`, async () => {
      const page = await stagePage(state);
      await standing(page);
      assert.deepEqual(await running(page), loops);
      await openSheet(page);
      assert.deepEqual(await running(page), []);
      await startClosingSheet(page);
      assert.deepEqual(await running(page), loops);
      await page.context().close();
    });
  }

  it("pause the orbiting edge while the picker stands in the diagram's place", async () => {
    const page = await stagePage(signedIn(), { nodes: [TOKYO] });
    await page.locator("#change-node").click();
    await page.waitForFunction(() => getComputedStyle(document.getElementById("connection")).opacity === "0");
    await standing(page);
    assert.deepEqual(await running(page), []);
    await page.locator("#close-nodes").click();
    await page.waitForFunction(() => document.getElementById("stage").dataset.phase === "ready");
    assert.deepEqual(await running(page), ORBIT);
    await page.context().close();
  });

  it("pause the picker's fast node under the sheet, and keep it running over the stage", async () => {
    const page = await stagePage(signedIn({ status: "connected" }));
    await page.locator("#phase-node:not([hidden])").click();
    await page.locator(".fast-node").waitFor();
    await standing(page);
    assert.deepEqual(await running(page), FAST_NODE_LOOPS);
    await openSheet(page);
    assert.deepEqual(await running(page), []);
    await startClosingSheet(page);
    assert.deepEqual(await running(page), FAST_NODE_LOOPS);
    await page.context().close();
  });

  // "Leave Strict mode?" over the strict stage: its card covers the
  // building; the packet's fine lines blur away under the backdrop anywhere.
  it("pause what a dialog's backdrop wipes out and its card covers, until it closes", async () => {
    const page = await stagePage(signedIn({ status: "connected", selectedNodeId: "my-prem", mode: "strict" }));
    await page.locator("#disconnect").click();
    await page.locator(".modal").waitFor();
    await standing(page);
    assert.deepEqual(await running(page), []);
    await page.locator("#modal-secondary").click();
    await page.waitForFunction(() => !document.querySelector(".modal"));
    assert.deepEqual(await running(page), STRICT_LOOPS);
    await page.context().close();
  });

  it("keep a larger loop the dialog's card does not cover running under its backdrop", async () => {
    const state = signedIn({ status: "reconnecting", selectedNodeId: "my-prem", mode: "strict" });
    const page = await stagePage(state, { viewport: { width: 920, height: 1400 } });
    await page.locator("#disconnect").click();
    await page.locator(".modal").waitFor();
    await standing(page);
    assert.deepEqual(await running(page), ["reconnect-breathe cdn-endpoint"]);
    await page.context().close();
  });
});

describe("measured again as what moves settles", () => {
  // Strict in the fast layout: the CDN station stands at 7/8 under the
  // sheet while connected and slides to 5/8, half out of it, on reconnecting.
  const strictFastConnected = async () => {
    const served = { state: signedIn({ status: "connected", selectedNodeId: "my-prem", mode: "strict" }) };
    const page = await openPage(browser, new FakeNative({ get_state: () => served.state, list_nodes: () => [TOKYO, FAST] }));
    await page.setViewportSize({ width: 1200, height: 720 });
    await page.waitForFunction(() => document.getElementById("connection").dataset.motion === "connected");
    await standing(page);
    return { served, page };
  };

  it("runs the CDN station's breathing once its slide has carried it out from under the standing sheet", async () => {
    const { served, page } = await strictFastConnected();
    const sight = () =>
      page.evaluate(() => {
        const station = document.getElementById("cdn-endpoint");
        const box = station.getBoundingClientRect();
        return {
          outside: box.left < document.querySelector(".settings-sheet").getBoundingClientRect().left,
          covered: station.dataset.covered === "true",
        };
      });
    await openSheet(page);
    assert.deepEqual(await sight(), { outside: false, covered: true });
    served.state = { ...served.state, status: "reconnecting" };
    await page.waitForFunction(() => document.getElementById("stage").dataset.phase === "reconnecting");
    await standing(page);
    // Measured again on a task after the slide's end.
    assert.deepEqual(await eventually(sight, { outside: true, covered: false }), { outside: true, covered: false });
    assert.deepEqual(await running(page), ["reconnect-breathe cdn-endpoint"]);
    await page.context().close();
  });

  // The slide cut short: no transition ends, each is cancelled with its
  // element put where it was going.
  it("runs the CDN station's breathing once a cut-short slide has put it out from under the sheet", async () => {
    const { served, page } = await strictFastConnected();
    await openSheet(page);
    const covered = () => page.evaluate(() => document.getElementById("cdn-endpoint").dataset.covered === "true");
    assert.equal(await covered(), true);
    // The slides are held where they start, then cut short.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Animation.enable");
    await cdp.send("Animation.setPlaybackRate", { playbackRate: 0 });
    served.state = { ...served.state, status: "reconnecting" };
    const cut = await page.evaluate(async () => {
      const slides = () => document.getAnimations().filter((a) => a instanceof CSSTransition && a.playState !== "finished");
      while (document.getElementById("stage").dataset.phase !== "reconnecting" || slides().length === 0) {
        await new Promise((r) => setTimeout(r, 20));
      }
      const targets = new Set(slides().map((a) => a.effect.target));
      for (const target of targets) target.style.transition = "none";
      return { cut: targets.size > 0, coveredThen: document.getElementById("cdn-endpoint").dataset.covered === "true" };
    });
    assert.deepEqual(cut, { cut: true, coveredThen: true });
    await cdp.send("Animation.setPlaybackRate", { playbackRate: 1 });
    assert.equal(await eventually(covered, false), false, "measured again where the slide was cut short");
    assert.deepEqual(await running(page), ["reconnect-breathe cdn-endpoint"]);
    await page.context().close();
  });
});

// A hidden window holds every animation where it stands.
describe("an entry held by a hidden window", () => {
  it("does not count as standing: the backdrop blurs the whole window until the sheet has come in", async () => {
    const page = await stagePage(signedIn());
    // What the engine does as the window hides or shows, in one task with
    // the press: the entry is held where it starts. Then a render.
    await page.evaluate(() => {
      window.__setHidden = (hidden) => {
        Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
        document.dispatchEvent(new Event("visibilitychange"));
      };
      document.getElementById("open-settings").click();
      window.__setHidden(true);
      document.getElementById("tab-appearance").click();
    });
    const seen = () =>
      page.evaluate(() => ({
        entry: document.querySelector(".settings-sheet").getAnimations().map((a) => a.playState),
        backdrop: document.getElementById("settings-backdrop").getBoundingClientRect().right,
      }));
    assert.deepEqual(await seen(), { entry: ["paused"], backdrop: 920 });
    await page.evaluate(() => window.__setHidden(false));
    await page.waitForFunction(() => document.getElementById("settings-backdrop").dataset.beside === "true");
    assert.deepEqual(await seen(), { entry: [], backdrop: 240 });
    await page.context().close();
  });
});

describe("the settings sheet's backdrop", () => {
  it("blurs only beside the standing sheet, and the whole window while the sheet moves", async () => {
    const page = await stagePage(signedIn());
    const edges = () =>
      page.evaluate(() => ({
        backdrop: document.getElementById("settings-backdrop").getBoundingClientRect().right,
        sheet: Math.round(document.querySelector(".settings-sheet").getBoundingClientRect().left),
      }));
    await page.locator("#open-settings").click();
    await page.locator(".settings-sheet").waitFor();
    // While it comes in (when the read is quick enough to see that).
    const coming = await page.evaluate(() => ({
      moving: document.querySelector(".settings-sheet").getAnimations().length > 0,
      backdrop: document.getElementById("settings-backdrop").getBoundingClientRect().right,
    }));
    if (coming.moving) assert.equal(coming.backdrop, 920);
    await standing(page);
    // The backdrop narrows on the entry's animationend, a task after the
    // entry stops running.
    await page.waitForFunction(() => document.getElementById("settings-backdrop").dataset.beside === "true");
    assert.deepEqual(await edges(), { backdrop: 240, sheet: 240 });
    await startClosingSheet(page);
    assert.equal((await edges()).backdrop, 920, "as it goes");
    await page.context().close();
  });
});

describe("the chart under the settings sheet", () => {
  it("samples without drawing, and shows its samples as the sheet starts closing", async () => {
    const page = await stagePage(signedIn({ status: "connected", downloadBps: 2 ** 20 }), { clock: true });
    await page.waitForFunction(() => document.getElementById("connection-chart").dataset.open === "true");
    await page.clock.runFor(3000);
    await openSheet(page);
    const drawn = () =>
      page.evaluate(() => ({
        curve: document.getElementById("chart-primary").getAttribute("d"),
        end: document.getElementById("chart-end").textContent,
        moving: document.getElementById("chart-primary").getAnimations().length,
      }));
    const before = await drawn();
    // Past the 30 s window: the time labels and the curve change at every beat.
    await page.clock.runFor(40_000);
    assert.deepEqual(await drawn(), { ...before, moving: 0 });
    await startClosingSheet(page);
    const after = await drawn();
    assert.notEqual(after.curve, before.curve);
    assert.notEqual(after.end, before.end);
    assert.equal(after.moving, 0, "drawn at once, not slid from where it stood");
    await page.context().close();
  });
});
