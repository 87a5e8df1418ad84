// The node picker and the session chart in a real engine: keys among the
// cards, the picker's states, and the chart drawn at the width it really has.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { FakeNative, answered, deferred, launch, openPage, screenshot, snapshot, still } from "./harness.mjs";

let browser;
before(async () => (browser = await launch()));
after(async () => browser?.close());

const MB = 1024 * 1024;
const node = (nodeId, fields = {}) => ({
  nodeId, displayName: `${nodeId}, Kansai, Japan`, lineDescription: "IPLC // premium",
  usageMultiplierTenths: 10, default: false, selectable: true, available: true, unavailableReason: null,
  ...fields,
});
const NODES = [
  node("Tokyo", { default: true }),
  node("Osaka", { usageMultiplierTenths: 15 }),
  node("Nagoya", { available: false, unavailableReason: "maintenance" }),
  node("Kyoto"),
  node("my-prem", { displayName: "Hong Kong, China", usageMultiplierTenths: 30 }),
];
const signedIn = (fields = {}) => snapshot({ activated: true, account: "user#0001", selectedNodeId: "Tokyo", ...fields });
// Waits for what a fake recorded.
async function until(condition, what) {
  const end = Date.now() + 30000;
  while (!condition()) {
    assert.ok(Date.now() < end, `waited 30 s for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
const focused = (page) => page.evaluate(() => document.activeElement?.dataset.node ?? document.activeElement?.id);

describe("the node picker", () => {
  it("moves among the enabled cards with the arrow keys, Home and End, wrapping around", async () => {
    const page = await openPage(browser, new FakeNative({ get_state: () => signedIn(), list_nodes: () => NODES }));
    await page.locator("#select-node").click();
    await page.waitForFunction(() => document.activeElement?.dataset.node === "Tokyo");
    const shown = await page.$$eval("#node-picker [data-node]", (cards) => cards.map((c) => c.dataset.node));
    assert.deepEqual(shown, ["Tokyo", "Osaka", "Kyoto", "my-prem", "Nagoya"]);
    const moves = [
      ["ArrowDown", "Osaka"],
      ["ArrowDown", "Kyoto"],
      ["ArrowDown", "my-prem"],
      ["ArrowDown", "Tokyo"],
      ["ArrowUp", "my-prem"],
      ["Home", "Tokyo"],
      ["End", "my-prem"],
    ];
    for (const [key, target] of moves) {
      await page.keyboard.press(key);
      assert.equal(await focused(page), target, `${key} lands on ${target}`);
    }
    const scrolled = await page.evaluate(() => window.scrollY);
    assert.equal(scrolled, 0, "the keys move focus, not the page");
    await screenshot(page, "picker-list-dark");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector(".center-stage")?.dataset.phase === "ready");
    assert.equal(await focused(page), "connect");
    await page.context().close();
  });

  it("stops the fast card's loops once it is closed, while it stays in the stage", async () => {
    const page = await openPage(browser, new FakeNative({ get_state: () => signedIn(), list_nodes: () => NODES }));
    const loops = (running) =>
      document.getElementById("node-picker").getAnimations({ subtree: true }).some((a) => a.playState === "running") ===
      running;
    await page.locator("#select-node").click();
    await page.waitForFunction(loops, true);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector(".center-stage")?.dataset.phase === "ready");
    await page.waitForFunction(loops, false);
    assert.ok(await page.locator("#node-picker .fast-node").count(), "the cards are still in the document");
    await page.context().close();
  });

  it("shows its loading, error and empty states", async () => {
    let answer = deferred();
    const page = await openPage(browser, new FakeNative({ get_state: () => signedIn(), list_nodes: () => answer.promise }));
    await page.locator("#select-node").click();
    await page.locator("#node-picker .skeleton").first().waitFor();
    assert.equal(await page.locator("#node-picker .skeleton").count(), 3);
    assert.equal(await page.locator("#refresh-nodes").isDisabled(), true);
    await still(page);
    await screenshot(page, "picker-loading-dark");
    answer.reject("节点列表请求失败：连接超时");
    answer = deferred();
    await page.locator("#retry-nodes").waitFor();
    assert.match(await page.locator("#node-picker .node-empty").textContent(), /Nodes could not be loaded.*节点列表请求失败：连接超时/);
    await screenshot(page, "picker-error-dark");
    await page.locator("#retry-nodes").click();
    answer.resolve([]);
    await page.locator("#node-picker .node-empty >> text=No nodes are assigned").waitFor();
    await page.context().close();
  });
});

describe("the picker's motion and inertness", () => {
  it("sweeps the loading shimmer from left to right, once every 1.5 s", async () => {
    const answer = deferred();
    const page = await openPage(browser, new FakeNative({ get_state: () => signedIn(), list_nodes: () => answer.promise }), {
      storage: { "kiv-theme": "light" },
    });
    await page.locator("#select-node").click();
    await page.locator("#node-picker .skeleton").first().waitFor();
    // Where the light middle of the background's tile stands, by the
    // computed style at points of the running animation's cycle.
    const seen = await page.evaluate(() => {
      const row = document.querySelector("#node-picker .skeleton");
      const shimmer = row.getAnimations().find((a) => a.animationName === "shimmer");
      shimmer.pause();
      const { duration, iterations } = shimmer.effect.getComputedTiming();
      const width = row.getBoundingClientRect().width;
      const length = (text, whole) => (text.endsWith("%") ? (parseFloat(text) / 100) * whole : parseFloat(text));
      const centres = [];
      let tile = 0;
      for (let eighth = 0; eighth < 8; eighth++) {
        shimmer.currentTime = (duration * eighth) / 8;
        const style = getComputedStyle(row);
        tile = length(style.backgroundSize.split(" ")[0], width);
        const offset = length(style.backgroundPositionX, width - tile);
        centres.push((((offset + tile / 2) % tile) + tile) % tile);
      }
      return { duration, iterations, tile, centres };
    });
    assert.deepEqual([seen.duration, seen.iterations], [1500, Infinity]);
    for (let i = 0; i < seen.centres.length; i++) {
      const next = seen.centres[(i + 1) % seen.centres.length];
      const moved = (((next - seen.centres[i]) % seen.tile) + seen.tile) % seen.tile;
      assert.ok(moved > 0 && moved < seen.tile / 2, `the band moves right between eighths ${i} and ${i + 1}: ${seen.centres.join(", ")}`);
    }
    // Two moments of one sweep, every row held there, to look at.
    for (const eighth of [1, 3]) {
      await page.evaluate((at) => {
        for (const row of document.querySelectorAll("#node-picker .skeleton")) {
          const shimmer = row.getAnimations().find((a) => a.animationName === "shimmer");
          shimmer.pause();
          shimmer.currentTime = (shimmer.effect.getComputedTiming().duration * at) / 8;
        }
      }, eighth);
      await screenshot(page, `picker-shimmer-${eighth}of8-light`);
    }
    await page.context().close();
  });

  it("stays inert while select_node is awaited, through the poll's renders", async () => {
    const answer = deferred();
    let beat = 0;
    const native = new FakeNative({
      // A changed answer on every beat, so every poll renders.
      get_state: () => signedIn({ usedBytes: ++beat * MB, quotaBytes: 1000 * MB }),
      list_nodes: () => NODES,
      select_node: () => answer.promise,
    });
    const page = await openPage(browser, native);
    await page.locator("#select-node").click();
    await page.locator('#node-picker [data-node="Osaka"]').click();
    await native.called("select_node");
    const usage = () => page.locator("#account-usage").textContent();
    for (let render = 0; render < 2; render++) {
      const before = await usage();
      await page.waitForFunction((text) => document.getElementById("account-usage").textContent !== text, before);
      assert.equal(await page.evaluate(() => document.getElementById("node-picker").inert), true, `inert after render ${render + 1}`);
    }
    const lists = native.names().filter((n) => n === "list_nodes").length;
    for (const id of ["#refresh-nodes", "#close-nodes"]) {
      const box = await page.locator(id).boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    }
    await page.keyboard.press("Tab");
    const during = await page.evaluate(() => ({
      phase: document.getElementById("stage").dataset.phase,
      focusInPicker: document.getElementById("node-picker").contains(document.activeElement),
    }));
    assert.deepEqual(during, { phase: "selecting", focusInPicker: false });
    assert.equal(native.names().filter((n) => n === "list_nodes").length, lists, "Refresh took no click");
    answer.resolve(signedIn({ selectedNodeId: "Osaka" }));
    await page.waitForFunction(() => document.getElementById("stage").dataset.phase === "ready");
    assert.equal(await page.evaluate(() => document.getElementById("node-picker").inert), true);
    await page.context().close();
  });
});

// A choice without a switch holds no pending operation: a connect may start
// while select_node is awaited, and the choice's end leaves it pending.
describe("a node chosen while a connect starts", () => {
  it("keeps the connect pending and Connect disabled when select_node answers", async () => {
    const selection = deferred();
    const connect = deferred();
    const native = new FakeNative({
      get_state: () => signedIn(),
      list_nodes: () => NODES,
      select_node: () => selection.promise,
      connect: () => connect.promise,
    });
    const page = await openPage(browser, native);
    await page.locator("#select-node").click();
    await page.locator('#node-picker [data-node="Osaka"]').click();
    await native.called("select_node");
    await page.keyboard.press("Escape");
    await page.locator("#connect:not([disabled])").click();
    await native.called("connect");
    selection.resolve(signedIn({ selectedNodeId: "Osaka" }));
    await answered(page, "select_node");
    const stage = () =>
      page.evaluate(() => ({
        phase: document.getElementById("stage").dataset.phase,
        connectDisabled: document.getElementById("connect").disabled,
      }));
    assert.deepEqual(await stage(), { phase: "connecting", connectDisabled: true });
    await page.evaluate(() => document.getElementById("connect").click());
    connect.resolve(signedIn({ selectedNodeId: "Osaka", status: "connected" }));
    await page.waitForFunction(() => document.getElementById("stage").dataset.phase === "connected");
    assert.equal(native.names().filter((n) => n === "connect").length, 1);
    await page.context().close();
  });
});

// Where focus lands once the picker has closed, by the stage it closes onto:
// the control the stage then offers, never the document.
describe("focus after the picker", () => {
  const STAGES = [
    ["ready", signedIn(), "change-node", "connect"],
    ["ready with an unavailable node", signedIn({ selectedNodeId: "Nagoya" }), "change-node", "change-node"],
    ["connected", signedIn({ status: "connected", rttMs: 40 }), "phase-node", "phase-node"],
  ];
  for (const reducedMotion of ["no-preference", "reduce"]) {
    for (const [stage, state, opener, target] of STAGES) {
      it(`goes to ${target} in ${stage} after Escape and Close ↑ (reduced motion: ${reducedMotion})`, async () => {
        const page = await openPage(browser, new FakeNative({ get_state: () => state, list_nodes: () => NODES }), { reducedMotion });
        await page.locator(`#${opener}:visible`).waitFor();
        const phase = await page.evaluate(() => document.getElementById("stage").dataset.phase);
        for (const close of [() => page.keyboard.press("Escape"), () => page.locator("#close-nodes").press("Enter")]) {
          await page.locator(`#${opener}`).press("Enter");
          await page.waitForFunction(() => document.activeElement?.dataset.node);
          // The diagram has faded out behind the picker, as a user sees it.
          await page.waitForFunction(() => getComputedStyle(document.getElementById("connection")).opacity === "0");
          await close();
          await page.waitForFunction((shown) => document.getElementById("stage").dataset.phase === shown, phase);
          assert.equal(await focused(page), target);
        }
        await page.context().close();
      });
    }
  }

  // What the second Enter starts, seen from the native side or the stage.
  const connectSent = (native) => until(() => native.names().includes("connect"), "connect");
  const pickerOpen = (_native, page) => page.waitForFunction(() => document.getElementById("stage").dataset.phase === "selecting");
  const CHOICES = [
    // A choice while not connected records it; Connect is next.
    ["another node in ready", signedIn(), "select-node", "Osaka", "connect", connectSent],
    // The current node while connected only closes the picker.
    ["the current node while connected", signedIn({ status: "connected", rttMs: 40 }), "phase-node", "Tokyo", "phase-node", pickerOpen],
  ];
  for (const [what, state, opener, card, target, secondEnter] of CHOICES) {
    it(`lands on ${target} after Enter on ${what}, where a second Enter works`, async () => {
      let current = state;
      const native = new FakeNative({
        get_state: () => current,
        list_nodes: () => NODES,
        select_node: ({ nodeId }) => (current = { ...current, selectedNodeId: nodeId }),
        connect: () => (current = { ...current, status: "connected" }),
      });
      const page = await openPage(browser, native);
      await page.locator(`#${opener}:visible`).waitFor();
      await page.locator(`#${opener}`).press("Enter");
      await page.waitForFunction(() => document.activeElement?.dataset.node === "Tokyo");
      while ((await focused(page)) !== card) await page.keyboard.press("ArrowDown");
      await page.waitForFunction(() => getComputedStyle(document.getElementById("connection")).opacity === "0");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.getElementById("stage").dataset.phase !== "selecting");
      assert.equal(await focused(page), target);
      await page.keyboard.press("Enter");
      await secondEnter(native, page);
      await page.context().close();
    });
  }
});

describe("the session chart", () => {
  it("is drawn at the width the panel really has", async () => {
    let beat = 0;
    let jitter = false;
    const state = () => {
      beat += 1;
      const rttMs = jitter ? 40 + (beat % 3) : 40;
      return signedIn({ status: "connected", downloadBps: ((beat % 5) + 1) * 0.6 * MB, uploadBps: 0.2 * MB, rttMs });
    };
    const page = await openPage(browser, new FakeNative({ get_state: state, list_nodes: () => NODES }));
    await page.waitForFunction(() => document.getElementById("connection-chart")?.dataset.open === "true");
    await page.waitForFunction(() => (document.getElementById("chart-primary")?.getAttribute("d") ?? "").split("L").length > 4);
    const geometry = await page.evaluate(() => {
      const byId = (id) => document.getElementById(id);
      const section = byId("connection-chart");
      const numbers = (text) => (text.match(/-?\d*\.?\d+/g) ?? []).map(Number);
      const xs = numbers(byId("chart-primary").getAttribute("d")).filter((_, i) => i % 2 === 0);
      return {
        width: section.clientWidth,
        plot: byId("chart-plot").getBoundingClientRect().width,
        viewBox: byId("chart-plot").getAttribute("viewBox"),
        axis: Number(byId("chart-x-axis").getAttribute("x2")),
        grid: Number(byId("chart-grid-line").getAttribute("x2")),
        clip: Number(byId("chart-clip-rect").getAttribute("width")),
        end: Number(byId("chart-end").getAttribute("x")),
        empty: Number(byId("chart-empty").getAttribute("x")),
        reveal: section.style.getPropertyValue("--chart-reveal-duration"),
        first: Math.min(...xs),
        last: Math.max(...xs),
        title: byId("phase-title").textContent,
        tabs: byId("chart-tabs").hidden,
      };
    });
    const w = geometry.width;
    const r = w - 16;
    assert.ok(w > 300, `the panel is ${w} wide`);
    assert.equal(geometry.plot, w);
    assert.deepEqual(
      [geometry.viewBox, geometry.axis, geometry.grid, geometry.clip, geometry.end, geometry.empty],
      [`0 0 ${w} 148`, r, r, r - 38, r, (38 + r) / 2],
    );
    assert.equal(geometry.reveal, `${Math.min(750, Math.max(350, 320 + (r - 38) * 0.45)) / 0.7}ms`);
    assert.ok(geometry.first >= 38 && geometry.last <= r, `points from ${geometry.first} to ${geometry.last}`);
    assert.equal(geometry.title, "Connected @ 40 ms");
    assert.equal(geometry.tabs, false);
    await still(page);
    await screenshot(page, "chart-rate-dark");

    // Clicked and counted in one task, so a slow machine cannot miss the fade.
    const fading = await page.evaluate(() => {
      document.querySelector('[data-chart-metric="rtt"]').click();
      return document.getElementById("chart-max").getAnimations().length;
    });
    assert.equal(fading, 1, "a metric switch cross-fades the labels");
    await page.waitForFunction(() => document.getElementById("chart-max").textContent === "50");
    await page.waitForFunction(() => document.getElementById("chart-values").getAnimations().length === 0);
    jitter = true;
    // Watched frame by frame until the values have changed twice, however
    // late the ticks come on a loaded machine.
    const later = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const summary = document.getElementById("chart-values");
          const shown = new Set();
          const end = performance.now() + 30_000;
          let fades = 0;
          const look = () => {
            fades += summary.getAnimations().length;
            shown.add(summary.textContent);
            if (shown.size < 3 && performance.now() < end) requestAnimationFrame(look);
            else resolve({ fades, values: shown.size });
          };
          look();
        }),
    );
    assert.equal(later.fades, 0, "later ticks write in place");
    assert.equal(later.values, 3, "while the values change");
    await page.context().close();
  });
});
