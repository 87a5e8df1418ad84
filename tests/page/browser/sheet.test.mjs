// The settings sheet in a real engine: openers, tabs and focus, closing,
// the diagnostics report's Copy and Save, the notices, and its pages at the
// window's sizes.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { FakeNative, emit, launch, openPage, saveId, screenshot, snapshot, still } from "./harness.mjs";

let browser;
// The native page's origin is a secure one (the clipboard needs that); the
// test origin is made to count as one.
before(async () => (browser = await launch(["--unsafely-treat-insecure-origin-as-secure=http://kiv.test"])));
after(async () => browser?.close());

const GiB = 1024 ** 3;
const SIGNED_IN = snapshot({
  activated: true,
  account: "probe#0001",
  usedBytes: 3.2 * GiB,
  quotaBytes: 50 * GiB,
  resetAt: 1772719620,
  selectedNodeId: "tokyo",
});

// The stage's openers, where the client shell places them, when its markup
// has none yet.
async function addOpeners(page) {
  await page.evaluate(() => {
    if (!document.getElementById("open-settings")) {
      document.getElementById("topbar").insertAdjacentHTML("beforeend", '<button id="open-settings" type="button">Settings</button>');
    }
    for (const id of ["account-usage", "route-mode"]) {
      if (!document.getElementById(id)) {
        document.getElementById("bottom").insertAdjacentHTML("beforeend", `<button id="${id}" type="button">${id}</button>`);
      }
    }
  });
}

async function signedIn(options = {}, state = SIGNED_IN) {
  const native = new FakeNative({ get_state: () => state, list_nodes: () => [], ...options.handlers });
  const page = await openPage(browser, native, options);
  await page.locator(".client-shell").waitFor({ state: "attached" });
  await addOpeners(page);
  return { native, page };
}

const focused = (page) => page.evaluate(() => document.activeElement?.id ?? "");
const selectedTab = (page) => page.locator('.settings-tab[aria-selected="true"]').textContent();
const sheetGone = (page) => page.locator(".settings-sheet").waitFor({ state: "detached" });

describe("opening and closing the sheet", () => {
  it("opens on the tab each opener names and gives focus back to it", async () => {
    const { page } = await signedIn();
    await page.locator("#route-mode").click();
    await page.waitForFunction(() => document.activeElement?.id === "close-settings");
    assert.equal(await selectedTab(page), "Connection");
    await page.locator('[data-tab="appearance"]').click();
    assert.equal(await page.locator(".settings-page h3").textContent(), "Appearance");
    await page.keyboard.press("Escape");
    await sheetGone(page);
    assert.equal(await focused(page), "route-mode");

    // The settings button keeps the tab last shown.
    await page.locator("#open-settings").click();
    assert.equal(await selectedTab(page), "Appearance");
    await page.waitForFunction(() => document.activeElement?.id === "close-settings");
    // The sheet's own usage button goes to Account; focus then returns to the footer's.
    await page.locator("#settings-usage").click();
    assert.equal(await selectedTab(page), "Account");
    await page.locator("#settings-backdrop").click({ position: { x: 20, y: 300 } });
    await sheetGone(page);
    assert.equal(await focused(page), "account-usage");

    await page.locator("#account-usage").click();
    assert.equal(await selectedTab(page), "Account");
    await page.locator("#close-settings").click();
    await sheetGone(page);
    assert.equal(await focused(page), "account-usage");
    await page.context().close();
  });

  it("keeps Tab inside, and a second Escape during the closing animation does nothing more", async () => {
    const { page } = await signedIn();
    await page.locator("#open-settings").click();
    await page.waitForFunction(() => document.activeElement?.id === "close-settings");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement.closest(".settings-sheet") !== null), true);
    const during = await page.evaluate(async () => {
      const press = () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      press();
      const sheet = document.querySelector(".settings-sheet");
      // The closing animation held while the second press comes, so a
      // stalled machine cannot let it end first.
      const closing = sheet.getAnimations().filter((a) => !(a instanceof CSSAnimation));
      for (const animation of closing) animation.pause();
      press();
      const seen = {
        closing: sheet.dataset.closing,
        inert: sheet.inert,
        animations: sheet.getAnimations().filter((a) => !(a instanceof CSSAnimation) && a.playState !== "finished").length,
        stillShown: document.querySelector(".settings-sheet") === sheet,
      };
      for (const animation of closing) animation.play();
      return seen;
    });
    assert.deepEqual(during, { closing: "true", inert: true, animations: 1, stillShown: true });
    await sheetGone(page);
    assert.equal(await focused(page), "open-settings");
    await page.context().close();
  });

  // The report's buttons exist in both cases; only an open report shows them.
  for (const [report, last] of [
    ["closed", "disclosure-diagnostics"],
    ["open", "save-diagnostics"],
  ]) {
    it(`wraps Tab between Close and the last shown element with the report ${report}`, async () => {
      const { page } = await signedIn();
      await page.locator("#route-mode").press("Enter");
      await page.waitForFunction(() => document.activeElement?.id === "close-settings");
      if (report === "open") {
        await page.locator("#disclosure-diagnostics").press("Enter");
        await page.locator("#save-diagnostics:visible").waitFor();
        await page.locator("#close-settings").focus();
      }
      await page.keyboard.press("Shift+Tab");
      assert.equal(await focused(page), last);
      await page.keyboard.press("Tab");
      assert.equal(await focused(page), "close-settings");
      await page.context().close();
    });
  }

  it("a rebuild with new values keeps the sheet still, an open report open and focus where it was", async () => {
    // The usage grows only once the report is open: a sheet written anew
    // on every beat would never hold still for the click that opens it.
    let growth = 0;
    let growing = false;
    const { page } = await signedIn({
      handlers: {
        get_state: () => ({ ...SIGNED_IN, usedBytes: SIGNED_IN.usedBytes + 0.1 * GiB * (growing ? ++growth : 0) }),
      },
    });
    await page.locator("#route-mode").click();
    await page.locator(".diagnostic-details summary").click();
    await page.locator("#disclosure-diagnostics").focus();
    await page.evaluate(() => {
      window.shownSheet = document.querySelector(".settings-sheet");
      window.entries = 0;
      window.shownSheet.addEventListener("animationstart", () => window.entries++);
    });
    const shown = await page.locator("#settings-usage strong").textContent();
    growing = true;
    // The next beats bring new usage into the shown sheet.
    await page.waitForFunction((before) => document.querySelector("#settings-usage strong").textContent !== before, shown);
    assert.equal(await page.evaluate(() => document.querySelector(".settings-sheet") === window.shownSheet), true);
    assert.equal(await focused(page), "disclosure-diagnostics");
    assert.equal(await page.locator(".diagnostic-details").getAttribute("open"), "");
    // An entry started by the change would have begun by the second frame.
    const entries = await page.evaluate(
      () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(window.entries)))),
    );
    assert.equal(entries, 0);
    await page.context().close();
  });
});

// While connected each beat brings new rates, and now and then new usage. A
// press before such a beat and a release after it still make a click: the
// element under the pointer is the one the user pressed.
describe("a beat between press and release", () => {
  const CONNECTED = { ...SIGNED_IN, status: "connected", downloadBps: 1200, uploadBps: 300 };
  const MOVED = { ...CONNECTED, downloadBps: 250_000, uploadBps: 4_000, usedBytes: CONNECTED.usedBytes + GiB };
  for (const { name, opener, control, acted } of [
    {
      name: "a route mode",
      opener: "#route-mode",
      control: '[data-mode="global"]',
      acted: async (native) => {
        await native.called("set_mode");
        assert.deepEqual(native.calls.find((c) => c.cmd === "set_mode").args, { mode: "global" });
      },
    },
    { name: "Refresh", opener: "#account-usage", control: "#refresh-account", acted: (native) => native.called("refresh_account") },
    {
      name: "a tab",
      opener: "#account-usage",
      control: '[data-tab="appearance"]',
      acted: (_native, page) => page.waitForFunction(() => document.querySelector(".settings-page h3")?.textContent === "Appearance"),
    },
  ]) {
    it(`keeps ${name} in place, and its click acts`, async () => {
      let moved = false;
      const { native, page } = await signedIn({
        handlers: {
          get_state: () => (moved ? MOVED : CONNECTED),
          set_mode: ({ mode }) => ({ ...MOVED, mode }),
          refresh_account: () => MOVED,
        },
      });
      await page.locator(opener).click();
      await page.waitForFunction(() => document.activeElement?.id === "close-settings");
      await still(page);
      await page.evaluate((selector) => {
        window.pressed = document.querySelector(selector);
        window.pressed.addEventListener("click", () => (window.pressedClicked = true));
      }, control);
      const box = await page.locator(control).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      moved = true;
      await page.waitForFunction(() => document.getElementById("settings-usage")?.textContent.startsWith("45.8 GB"));
      await page.mouse.up();
      assert.deepEqual(
        await page.evaluate(() => ({ kept: window.pressed.isConnected, clicked: window.pressedClicked === true })),
        { kept: true, clicked: true },
      );
      await acted(native, page);
      await page.context().close();
    });
  }
});

describe("the diagnostics report", () => {
  const REPORT = [
    // The project's version, which CTest passes in.
    `client=Orn5 v${process.env.KIV_VERSION}`,
    "platform=Linux",
    "data_source=runtime",
    "node=None",
    "frontend_state=stopped",
    "route_mode=rule",
    "latency=unavailable",
    "download_bytes_per_second=0",
    "upload_bytes_per_second=0",
    "chart_window_seconds=30",
  ].join("\n");

  it("Copy report puts it on the clipboard; Copied lasts 1500 ms after the last press", async () => {
    const { page } = await signedIn();
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: "http://kiv.test" });
    await page.locator("#route-mode").click();
    await page.locator(".diagnostic-details summary").click();
    // Presses and label changes are timed inside the page, so a loaded
    // machine cannot make the check miss a change.
    const seen = await page.evaluate(async () => {
      const events = [];
      const label = () => document.getElementById("copy-diagnostics").textContent;
      new MutationObserver(() => events.push([label(), performance.now()])).observe(document.getElementById("overlays"), {
        subtree: true,
        childList: true,
        characterData: true,
      });
      const press = () => {
        events.push(["press", performance.now()]);
        document.getElementById("copy-diagnostics").click();
      };
      press();
      await new Promise((r) => setTimeout(r, 1000));
      press();
      // Until Copied has gone back, however late that is.
      const second = performance.now();
      const reverted = () => events.some(([what, at]) => what === "Copy report" && at > second);
      while (!reverted() && performance.now() < second + 30_000) await new Promise((r) => setTimeout(r, 50));
      return { events, clipboard: await navigator.clipboard.readText(), last: label() };
    });
    assert.equal(seen.clipboard, REPORT);
    assert.equal(seen.last, "Copy report");
    const presses = seen.events.filter(([what]) => what === "press").map(([, at]) => at);
    const reverts = seen.events.filter(([what]) => what === "Copy report").map(([, at]) => at);
    assert.ok(seen.events.some(([what]) => what === "Copied"));
    assert.ok(presses[1] - presses[0] < 1500, "the presses came close enough to test the reset");
    assert.equal(reverts.length, 1, "Copied stayed through the second press");
    assert.ok(reverts[0] - presses[1] >= 1500);
    await page.context().close();
  });

  it("a refused clipboard opens Could not copy, whose Retry copies the same text", async () => {
    const { page } = await signedIn();
    await page.locator("#route-mode").click();
    await page.locator(".diagnostic-details summary").click();
    await page.evaluate(() => {
      let refusals = 1;
      window.__copied = [];
      navigator.clipboard.writeText = async (text) => {
        if (refusals-- > 0) throw "剪贴板不可用";
        window.__copied.push(text);
      };
    });
    await page.locator("#copy-diagnostics").click();
    await page.getByText("Could not copy").waitFor();
    assert.equal(await page.locator("#modal-body").textContent(), "剪贴板不可用");
    await page.locator("#modal-primary").click();
    await page.waitForFunction(() => window.__copied.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__copied), [REPORT]);
    await page.context().close();
  });

  it("Save report downloads hy2-diagnostics.txt holding exactly the ten lines, and names the file the shell wrote once it has", async () => {
    const { native, page } = await signedIn();
    await page.locator("#route-mode").click();
    await page.locator(".diagnostic-details summary").click();
    // Pressed and read in one task, so a slow machine cannot miss the label.
    const [download, label] = await Promise.all([
      page.waitForEvent("download"),
      page.evaluate(() => {
        const save = document.getElementById("save-diagnostics");
        save.click();
        return save.textContent;
      }),
    ]);
    assert.equal(label, "Save report (.txt)", "nothing is claimed before the shell has written the file");
    assert.equal(download.suggestedFilename(), "hy2-diagnostics.txt");
    const saved = readFileSync(await download.path(), "utf8");
    assert.equal(saved, REPORT);
    assert.equal(saved.split("\n").length, 10);
    // The shell found the name taken twice and wrote the third.
    assert.ok(native.subscribed.has("download-finished"), "the page hears how downloads end");
    await emit(page, native, "download-finished", { saved: "hy2-diagnostics (2).txt", id: saveId(download) });
    assert.equal(await page.locator("#save-diagnostics").textContent(), "Saved as hy2-diagnostics (2).txt");
    await page.waitForFunction(() => document.getElementById("save-diagnostics").textContent === "Save report (.txt)");
    await page.context().close();
  });

  it("a save the shell could not make opens Could not save with its cause, whose Retry saves the same text", async () => {
    const { native, page } = await signedIn();
    await page.locator("#route-mode").click();
    await page.locator(".diagnostic-details summary").click();
    const [download] = await Promise.all([page.waitForEvent("download"), page.locator("#save-diagnostics").click()]);
    const cause = "the download folder /home/u/Downloads is not a folder";
    await emit(page, native, "download-finished", { failed: cause, id: saveId(download) });
    await page.getByText("Could not save").waitFor();
    assert.equal(await page.locator("#modal-body").textContent(), cause);
    assert.equal(await page.locator("#save-diagnostics").textContent(), "Save report (.txt)");
    const [again] = await Promise.all([page.waitForEvent("download"), page.locator("#modal-primary").click()]);
    assert.equal(readFileSync(await again.path(), "utf8"), REPORT);
    await page.context().close();
  });

  it("Retry after a failure saves the text of the save that failed, not of a later one", async () => {
    let state = SIGNED_IN;
    const { native, page } = await signedIn({
      handlers: {
        get_state: () => state,
        set_mode: ({ mode }) => (state = { ...state, mode }),
      },
    });
    await page.locator("#route-mode").click();
    await page.locator(".diagnostic-details summary").click();
    const [first] = await Promise.all([page.waitForEvent("download"), page.locator("#save-diagnostics").click()]);
    await page.locator("#mode-global").click();
    await page.waitForFunction(() =>
      document.getElementById("diagnostic-report").textContent.includes("route_mode=global"),
    );
    await Promise.all([page.waitForEvent("download"), page.locator("#save-diagnostics").click()]);
    await emit(page, native, "download-finished", { failed: "disk full", id: saveId(first) });
    await page.getByText("Could not save").waitFor();
    const [again] = await Promise.all([page.waitForEvent("download"), page.locator("#modal-primary").click()]);
    assert.equal(readFileSync(await again.path(), "utf8"), REPORT);
    await page.context().close();
  });

  it("an outcome with no save of this page's pending opens nothing", async () => {
    const { native, page } = await signedIn();
    await page.locator("#route-mode").click();
    await page.locator(".diagnostic-details summary").click();
    assert.ok(native.subscribed.has("download-finished"), "the page hears how downloads end");
    // The dispatch renders at once: whatever it opens is there as it returns.
    await emit(page, native, "download-finished", { failed: "the download folder is not a folder" });
    await emit(page, native, "download-finished", { saved: "hy2-diagnostics.txt" });
    const seen = await page.evaluate(() => [
      document.querySelectorAll(".modal").length,
      document.getElementById("save-diagnostics").textContent,
    ]);
    assert.deepEqual(seen, [0, "Save report (.txt)"]);
    await page.context().close();
  });

  it("shows the saved file's name as text, also in the markup of a later render", async () => {
    const { page } = await signedIn();
    await page.locator("#route-mode").click();
    await page.locator(".diagnostic-details summary").click();
    const [download] = await Promise.all([page.waitForEvent("download"), page.locator("#save-diagnostics").click()]);
    const name = `<img src=x onerror="window.__ran=1">&amp;.txt`;
    // The outcome and a render that rewrites the page, inside the 1500 ms
    // the name is shown.
    const shown = await page.evaluate(([name, id]) => {
      window.__KIV_SHELL__.__dispatch("download-finished", { saved: name, id });
      document.getElementById("tab-connection").click();
      const button = document.getElementById("save-diagnostics");
      return { text: button.textContent, elements: button.children.length, ran: window.__ran ?? 0 };
    }, [name, saveId(download)]);
    assert.deepEqual(shown, { text: `Saved as ${name}`, elements: 0, ran: 0 });
    await page.context().close();
  });
});

// Saves are paired with their outcomes by the id each save carries: the
// shell tells a download's end when it ends, whatever order they started
// in, tells a refusal as soon as it refuses, and a reload of the page
// leaves downloads of the old load to end later.
describe("each save's outcome, by the save's own id", () => {
  const REFUSED = "the download was refused: not a file of the page";
  const cases = [
    {
      name: "outcomes out of order: a later save's end first",
      saves: 2,
      outcomes: [
        { save: 2, saved: "hy2-diagnostics (1).txt", shows: { label: "Saved as hy2-diagnostics (1).txt" } },
        { save: 1, failed: "disk full", shows: { retry: "report 1" } },
      ],
    },
    {
      name: "a refused save, told after a later save's failure",
      saves: 2,
      outcomes: [
        { save: 2, failed: "disk full", shows: { retry: "report 2" } },
        { save: 1, failed: REFUSED, shows: { retry: "report 1" } },
      ],
    },
    {
      name: "a reload between two saves: the old load's save ends after the new one started",
      saves: 2,
      reloadAfter: 1,
      outcomes: [
        { save: 1, failed: "disk full", shows: "nothing" },
        { save: 2, failed: "disk full", shows: { retry: "report 2" } },
      ],
    },
    {
      name: "a 17th save while 16 wait: the oldest is forgotten, the rest keep their own",
      saves: 17,
      outcomes: [
        { save: 1, failed: "disk full", shows: "nothing" },
        { save: 17, failed: "disk full", shows: { retry: "report 17" } },
        { save: 2, saved: "hy2-diagnostics (2).txt", shows: { label: "Saved as hy2-diagnostics (2).txt" } },
      ],
    },
  ];

  const openReport = async (page) => {
    await page.locator("#route-mode").click();
    await page.locator(".diagnostic-details summary").click();
  };
  // The saves as the shell takes them (the id from the address's fragment,
  // the text of the file behind it), from the link the page activates: an
  // engine may drop one of many downloads started in quick succession.
  const recordSaves = () => {
    window.__saves = [];
    const files = new Map();
    const create = URL.createObjectURL;
    URL.createObjectURL = (file) => {
      const url = create.call(URL, file);
      files.set(url, file);
      return url;
    };
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function () {
      if (!this.download) return click.call(this);
      const [url, id] = this.href.split("#");
      window.__saves.push({ id, text: files.get(url)?.text() });
    };
  };
  const saves = (page) =>
    page.evaluate(() => Promise.all(window.__saves.map(async ({ id, text }) => ({ id, text: await text }))));
  // The report's text at the press is what a save holds: each save here
  // holds its own.
  const save = async (page, text) => {
    const count = await page.evaluate((text) => {
      document.getElementById("diagnostic-report").textContent = text;
      document.getElementById("save-diagnostics").click();
      return window.__saves.length;
    }, text);
    return (await saves(page))[count - 1].id;
  };
  const shownNow = (page) =>
    page.evaluate(() => ({
      dialogs: document.querySelectorAll(".modal").length,
      label: document.getElementById("save-diagnostics").textContent,
    }));

  for (const c of cases) {
    it(c.name, async () => {
      const { native, page } = await signedIn();
      await page.addInitScript(recordSaves);
      await page.evaluate(recordSaves);
      await openReport(page);
      const ids = [];
      for (let n = 1; n <= c.saves; n++) {
        ids.push(await save(page, `report ${n}`));
        if (n === c.reloadAfter) {
          await page.reload();
          await page.locator(".client-shell").waitFor({ state: "attached" });
          await addOpeners(page);
          await openReport(page);
        }
      }
      for (const outcome of c.outcomes) {
        const { save: n, shows, ...told } = outcome;
        const before = await shownNow(page);
        await emit(page, native, "download-finished", { ...told, id: ids[n - 1] });
        if (shows === "nothing") {
          assert.deepEqual(await shownNow(page), before, `the end of save ${n} opens nothing`);
        } else if (shows.label) {
          assert.deepEqual(await shownNow(page), { dialogs: 0, label: shows.label });
        } else {
          await page.getByText("Could not save").waitFor();
          assert.equal(await page.locator("#modal-body").textContent(), told.failed);
          const made = (await saves(page)).length;
          await page.locator("#modal-primary").click();
          const again = (await saves(page)).slice(made);
          assert.deepEqual(again.map((s) => s.text), [shows.retry], `Retry saves the text of save ${n}`);
          assert.ok(!ids.includes(again[0].id), "as a save of its own");
        }
      }
      await page.context().close();
    });
  }
});

describe("the Attribution page", () => {
  it("shows one closed disclosure per shipped notice, escaped, and opens links safely", async () => {
    const { page } = await signedIn();
    await page.locator("#open-settings").click();
    await page.locator('[data-tab="attribution"]').click();
    const seen = await page.evaluate(() => ({
      about: document.querySelector(".about-name").textContent,
      version: document.querySelector(".about-name + .settings-note").textContent,
      rows: [...document.querySelectorAll(".attribution-row strong")].map((s) => s.textContent),
      notices: [...document.querySelectorAll(".diagnostic-details")].map((d) => [d.querySelector("summary").textContent, d.open]),
      links: [...document.querySelectorAll(".settings-page a")].map((a) => [a.target, a.rel, new URL(a.href).protocol]),
      gpl: document.querySelectorAll(".license-text")[1].textContent,
      gplMarkup: document.querySelectorAll(".license-text")[1].innerHTML,
    }));
    assert.equal(seen.about, "Hysteria 2 Linux Client Orn5");
    assert.match(seen.version, /^v0\.2\.13 · /);
    assert.deepEqual(seen.rows, ["sing-box", "sing-geosite", "sing-geoip", "WebKitGTK with GTK", "Geist", "nlohmann-json"]);
    assert.deepEqual(seen.notices, [
      ["Bundled notices", false],
      ["GPL-3.0 license", false],
      ["Geist license", false],
      ["WebKitGTK LGPL-2.1 license", false],
      ["nlohmann-json MIT license", false],
    ]);
    assert.equal(seen.links.length, 13);
    for (const link of seen.links) assert.deepEqual(link, ["_blank", "noopener noreferrer", "https:"]);
    // Markup characters of a licence show literally.
    assert.ok(seen.gpl.includes("<https://fsf.org/>"));
    assert.ok(seen.gplMarkup.includes("&lt;https://fsf.org/&gt;"));

    await page.locator(".diagnostic-details summary", { hasText: "GPL-3.0 license" }).click();
    const block = await page.evaluate(() => {
      const pre = document.querySelectorAll(".license-text")[1];
      return { height: pre.clientHeight <= 320, scrolls: pre.scrollHeight > pre.clientHeight, overflow: getComputedStyle(pre).overflowY };
    });
    assert.deepEqual(block, { height: true, scrolls: true, overflow: "auto" });
    await screenshot(page, "sheet-attribution-dark");
    await page.context().close();
  });

  it("lets Tab reach an open licence text to scroll it, and wraps after the last one", async () => {
    const { page } = await signedIn();
    await page.locator("#open-settings").click();
    await page.locator('[data-tab="attribution"]').click();
    const summary = (title) => page.locator(".diagnostic-details summary", { hasText: title });
    await summary("GPL-3.0 license").click();
    await summary("GPL-3.0 license").focus();
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "notice-text-1");
    await page.keyboard.press("PageDown");
    await page.waitForFunction(() => document.getElementById("notice-text-1").scrollTop > 0);
    await summary("nlohmann-json MIT license").click();
    await summary("nlohmann-json MIT license").focus();
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "notice-text-4");
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "close-settings");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(page), "notice-text-4");
    await page.context().close();
  });
});

describe("the window's sizes", () => {
  for (const [width, height] of [
    [920, 720],
    [820, 640],
  ]) {
    it(`at ${width} × ${height} hold each page whole inside the sheet at the right edge`, async () => {
      const { page } = await signedIn({ reducedMotion: "reduce" }, { ...SIGNED_IN, error: "VPN Core 启动超时，请重试" });
      await page.setViewportSize({ width, height });
      await page.locator("#open-settings").click();
      for (const tab of ["account", "appearance", "connection", "attribution"]) {
        await page.locator(`[data-tab="${tab}"]`).click();
        await page.locator(`.settings-tab[data-tab="${tab}"][aria-selected="true"]`).waitFor();
        if (tab === "connection") await page.locator(".diagnostic-details summary").click();
        await screenshot(page, `sheet-${tab}-${width}x${height}`);
        const fit = await page.evaluate(() => {
          const sheet = document.querySelector(".settings-sheet").getBoundingClientRect();
          const content = document.querySelector(".settings-content");
          const box = content.getBoundingClientRect();
          const shown = [...content.querySelectorAll(".settings-page *")].filter((e) => e.getClientRects().length > 0);
          const sticking = shown
            .filter((e) => {
              const r = e.getBoundingClientRect();
              return r.left < box.left - 0.5 || r.right > box.right + 0.5;
            })
            .map((e) => e.id || e.className || e.tagName);
          content.scrollTop = content.scrollHeight;
          const last = content.querySelector(".settings-page").lastElementChild.getBoundingClientRect();
          return {
            sheet: [sheet.left, sheet.right, sheet.top, sheet.bottom],
            sideways: content.scrollWidth > content.clientWidth,
            sticking,
            lastReached: last.bottom <= box.bottom + 0.5,
          };
        });
        assert.deepEqual(
          fit,
          { sheet: [width - 680, width, 0, height], sideways: false, sticking: [], lastReached: true },
          tab,
        );
      }
      await page.context().close();
    });
  }
});

describe("the largest numbers the native side sends", () => {
  // u64's largest as the native side writes it, read as JSON reads it.
  const MAX = JSON.parse("18446744073709551615");
  const NODE = {
    nodeId: "tokyo", displayName: "Tokyo, Japan", lineDescription: "IEPL", accentToken: "", usageMultiplierTenths: MAX,
    default: true, selectable: true, available: true, status: "online", unavailableReason: null, cpuPercent: MAX,
    cpuSampledAt: MAX,
  };
  const LARGEST = {
    ...SIGNED_IN, status: "connected", usedBytes: MAX, quotaBytes: MAX, downloadBps: MAX, uploadBps: MAX, rttMs: MAX,
    nodeLoadPercent: MAX,
  };

  // Beyond the engine's dates, and past the year 9999.
  for (const resetAt of [MAX, 10_000_000_000_000, 253_402_300_800]) {
    it(`pass through every formatted field; a plan end of ${resetAt} is not shown and locks nothing`, async () => {
      let state = LARGEST;
      const { page } = await signedIn(
        {
          reducedMotion: "reduce",
          handlers: {
            get_state: () => state,
            list_nodes: () => [NODE],
            refresh_account: () => (state = { ...state, resetAt }),
          },
        },
        state,
      );
      const errors = [];
      page.on("pageerror", (error) => errors.push(error.message));
      await page.locator('#connection-chart[data-open="true"]').waitFor();
      for (const metric of ["rtt", "load", "speed"]) {
        await page.locator(`[data-chart-metric="${metric}"]`).click();
        await page.locator(`[data-chart-metric="${metric}"][aria-pressed="true"]`).waitFor();
      }
      await page.locator("#phase-node").click();
      await page.locator(".node-card em").waitFor();
      await page.locator("#close-nodes").click();

      await page.locator("#account-usage").click();
      await page.locator(".settings-sheet").waitFor();
      const planEnds = () => page.locator(".settings-note", { hasText: "Plan ends" }).count();
      assert.equal(await planEnds(), 1, "a plan end the page can show is shown");
      await page.locator("#refresh-account").click();
      await page.locator("#refresh-account:not([disabled])", { hasText: "Refresh" }).waitFor();
      assert.equal(await planEnds(), 0);
      const shown = await page.evaluate(() => ({
        summary: document.querySelector(".quota-summary").textContent,
        remaining: document.querySelector(".quota-remaining").textContent,
        footer: document.getElementById("account-usage").textContent,
        card: document.querySelector(".node-card em").textContent,
        title: document.getElementById("phase-title").textContent,
      }));
      assert.deepEqual(shown, {
        summary: "16777216.0 TB / 16777216.0 TB100.0% used",
        remaining: "0 B remaining",
        footer: "0 B remaining",
        card: `${MAX / 10}×`,
        title: `Connected @ ${MAX} ms`,
      });
      await page.locator("#tab-connection").click();
      await page.locator(".diagnostic-details summary").click();
      const report = await page.locator("#diagnostic-report").textContent();
      const figures = `latency=${MAX} ms\ndownload_bytes_per_second=${MAX}\nupload_bytes_per_second=${MAX}\n`;
      assert.ok(report.includes(figures), report);
      // Closed and opened again: the stage takes clicks, the sheet is drawn.
      await page.keyboard.press("Escape");
      await sheetGone(page);
      assert.equal(await page.evaluate(() => document.getElementById("main-content").inert), false);
      await page.locator("#account-usage").click();
      await page.locator(".quota-summary").waitFor();
      assert.deepEqual(errors, []);
      await page.context().close();
    });
  }
});
