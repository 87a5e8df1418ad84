// Dialogs over the client shell and the sign-in screen in a real engine,
// driven by keys: what stays out of reach behind a dialog, the focus ring,
// where focus goes back to, and Escape once the shell has gone.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { FakeNative, emit, launch, openPage, snapshot, still } from "./harness.mjs";

let browser;
before(async () => (browser = await launch()));
after(async () => browser?.close());

const NODES = [
  { nodeId: "tokyo", displayName: "Tokyo, Japan", lineDescription: "IEPL", usageMultiplierTenths: 10, default: true, selectable: true, available: true, unavailableReason: null },
];
const NOTICE = { version: "0.3.0", mandatory: false, notes: "Fixes.", url: "" };
const signedIn = (fields = {}) => snapshot({ activated: true, account: "user#0001", selectedNodeId: "tokyo", ...fields });
const focused = (page) => page.evaluate(() => document.activeElement?.id ?? "");

async function shell(state, handlers = {}) {
  const native = new FakeNative({ get_state: () => state, list_nodes: () => NODES, ...handlers });
  const page = await openPage(browser, native);
  await page.locator("#stage[data-phase]").waitFor();
  return { native, page };
}

// Waits until the dialog titled `name` has put focus on its button `id`.
async function dialogFocused(page, name, id) {
  await page.waitForFunction(
    ([name, id]) => document.getElementById("modal-title")?.textContent === name && document.activeElement?.id === id,
    [name, id],
  );
}

// Focus moves back on the frame after a dialog closes.
const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

describe("behind an open dialog", () => {
  // Each opens "Leave Strict mode?" over a screen and names an element behind.
  const SCREENS = [
    [
      "the settings sheet, with an update notice",
      "close-settings",
      async () => {
        const { native, page } = await shell(signedIn({ mode: "strict", updateNotice: NOTICE }), { logout: () => snapshot() });
        await page.locator("#open-settings").press("Enter");
        await page.waitForFunction(() => document.activeElement?.id === "close-settings");
        await page.locator("#sign-out").press("Enter");
        await dialogFocused(page, "Sign out?", "modal-primary");
        await page.keyboard.press("Enter");
        await dialogFocused(page, "Leave Strict mode?", "modal-secondary");
        return { native, page };
      },
    ],
    [
      "the sign-in screen",
      "identity",
      async () => {
        const native = new FakeNative({ confirm_exit: () => null });
        const page = await openPage(browser, native);
        await page.locator("#identity").focus();
        await emit(page, native, "strict-exit-warning");
        await dialogFocused(page, "Leave Strict mode?", "modal-secondary");
        return { native, page };
      },
    ],
  ];
  for (const [screen, behind, open] of SCREENS) {
    it(`nothing on ${screen} takes focus or clicks`, async () => {
      const { page } = await open();
      // The screen stands first: a sheet whose entry ends meanwhile marks
      // what it covers, a change no click made.
      await still(page);
      const taken = await page.evaluate(() =>
        [...document.querySelectorAll("button, input, summary, a[href]")]
          .filter((element) => !element.closest(".modal"))
          .filter((element) => {
            element.focus();
            return document.activeElement === element;
          })
          .map((element) => element.id || element.textContent),
      );
      assert.deepEqual(taken, []);
      const markup = () => page.evaluate(() => document.getElementById("app").innerHTML);
      const shown = await markup();
      const box = await page.locator(`#${behind}`).boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      assert.equal(await markup(), shown);
      assert.notEqual(await focused(page), behind);
      await page.context().close();
    });
  }

  it("Shift+Tab and Enter in Leave Strict mode? from Sign out signs out", async () => {
    const { native, page } = await SCREENS[0][2]();
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(page), "modal-primary");
    await page.keyboard.press("Enter");
    await page.locator("#auth-form").waitFor();
    assert.equal(native.names().includes("logout"), true);
    await page.context().close();
  });
});

describe("the focus ring", () => {
  // Each strict dialog opened with the mouse: its safe choice is focused by
  // the page, not by a key, and must still show where Enter goes.
  const OPENERS = [
    ["Enable Strict mode?", "rule", "#mode-strict", ["modal-secondary", "modal-close", "modal-primary"]],
    ["Leave Strict mode?", "strict", "#mode-rule", ["modal-secondary", "modal-primary", "modal-secondary"]],
  ];
  for (const [name, mode, opener, order] of OPENERS) {
    it(`shows on every button Tab reaches in ${name}, the default one first`, async () => {
      const { page } = await shell(signedIn({ mode }));
      await page.locator("#route-mode").click();
      await page.locator(opener).click();
      await dialogFocused(page, name, order[0]);
      const rings = [];
      for (const index of order.keys()) {
        if (index > 0) await page.keyboard.press("Tab");
        rings.push(
          await page.evaluate(() => {
            const style = getComputedStyle(document.activeElement);
            const shown = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1 && !style.outlineColor.endsWith(", 0)");
            return [document.activeElement.id, shown];
          }),
        );
      }
      assert.deepEqual(rings, order.map((id) => [id, true]));
      await page.context().close();
    });
  }
});

describe("focus after a dialog opened from another's button", () => {
  it("Retry of Could not disconnect, then Stay protected, goes back to Disconnect", async () => {
    const { native, page } = await shell(signedIn({ mode: "strict", status: "connected", rttMs: 40 }), {
      disconnect: () => {
        throw "断开失败";
      },
    });
    await page.locator("#disconnect:visible").waitFor();
    await page.locator("#disconnect").press("Enter");
    await dialogFocused(page, "Leave Strict mode?", "modal-secondary");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await dialogFocused(page, "Could not disconnect", "modal-primary");
    assert.equal(await page.locator("#modal-body").textContent(), "断开失败");
    // The stage is back in connected under the dialog.
    await page.waitForFunction(() => document.getElementById("stage").dataset.phase === "connected");
    await page.keyboard.press("Enter");
    await dialogFocused(page, "Leave Strict mode?", "modal-secondary");
    await page.keyboard.press("Enter");
    await page.locator(".modal").waitFor({ state: "detached" });
    await nextFrame(page);
    assert.equal(await focused(page), "disconnect");
    assert.equal(native.names().filter((name) => name === "disconnect").length, 1);
    await page.context().close();
  });
});

describe("Escape once the client shell has gone", () => {
  // The native side signs the account out while the picker or the sheet is
  // up; Escape on the sign-in screen must leave the typed name alone.
  for (const [overlay, opener, open] of [
    ["the node picker", "#select-node", () => document.getElementById("stage")?.dataset.phase === "selecting"],
    ["the settings sheet", "#open-settings", () => document.querySelector(".settings-sheet") !== null],
  ]) {
    it(`keeps what was typed after ${overlay} was open`, async () => {
      let state = signedIn();
      const { page } = await shell(state, { get_state: () => state });
      await page.locator(opener).press("Enter");
      await page.waitForFunction(open);
      state = snapshot();
      await page.locator("#identity").fill("typed#0001");
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("#identity").inputValue(), "typed#0001");
      await page.context().close();
    });
  }
});
