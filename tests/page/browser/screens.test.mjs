// The page in a real engine: policy, font, layout, focus and themes (the
// screenshots of every screen come with their accessibility check).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { FakeNative, POLICY, emit, launch, openPage, screenshot, snapshot } from "./harness.mjs";

let browser;
before(async () => (browser = await launch()));
after(async () => browser?.close());

const NOTICE = { version: "0.3.0", mandatory: true, notes: "Security fixes.\n  Indented line kept.", url: "" };
const text = (page, selector) => page.locator(selector).textContent();

describe("served as the program serves it", () => {
  it("loads under the composed policy, with the font and without violations", async () => {
    assert.match(POLICY, /^default-src 'self'; .*; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='$/);
    const page = await openPage(browser, new FakeNative());
    await page.locator("#auth-form").waitFor();
    const font = await page.evaluate(async () => {
      await document.fonts.ready;
      return document.fonts.check("500 12px Geist");
    });
    assert.equal(font, true);
    // The page's texts are English; its Chinese description says so.
    const langs = await page.evaluate(() => [document.documentElement.lang, document.querySelector('meta[name="description"]').lang]);
    assert.deepEqual(langs, ["en", "zh-CN"]);
    const refused = await page.evaluate(() =>
      fetch("http://127.0.0.1:9/").then(() => "fetched", () => "refused"),
    );
    assert.equal(refused, "refused");
    assert.deepEqual(page.violations.filter((v) => !v.includes("127.0.0.1")), []);
    await page.context().close();
  });
});

describe("the screens before the client shell", () => {
  it("keep their sizes, colours and font", async () => {
    const page = await openPage(browser, new FakeNative({ get_state: () => snapshot({ updateNotice: NOTICE }) }));
    await page.locator("#auth-form").waitFor();
    const measures = await page.evaluate(() => {
      const style = (selector, property) => getComputedStyle(document.querySelector(selector))[property];
      return {
        card: document.querySelector(".auth-card").getBoundingClientRect().width,
        caption: getComputedStyle(document.querySelector(".auth-card"), "::before").content,
        input: document.querySelector("#identity").getBoundingClientRect().height,
        background: style("body", "backgroundColor"),
        notes: style(".update-notes", "whiteSpace"),
        font: style("body", "fontFamily"),
      };
    });
    assert.deepEqual(measures, {
      card: 380,
      caption: `"KIV'S HY2 / Account"`,
      input: 46,
      background: "rgb(16, 17, 20)",
      notes: "pre-wrap",
      font: 'Geist, "Microsoft YaHei UI", "Microsoft YaHei", "Segoe UI", sans-serif',
    });
    assert.equal(await text(page, ".update-notice strong"), "Update required · 0.3.0");
    assert.equal(await page.locator("#update-later").count(), 0);
    await page.context().close();
  });
});

describe("narrow windows", () => {
  it("pad the card's pane less from 760px down", async () => {
    const padding = async (width) => {
      const page = await openPage(browser, new FakeNative());
      await page.setViewportSize({ width, height: 720 });
      await page.locator("#auth-form").waitFor();
      const value = await page.evaluate(() => getComputedStyle(document.querySelector(".auth-pane")).padding);
      await page.context().close();
      return value;
    };
    assert.equal(await padding(761), "38px");
    assert.equal(await padding(760), "34px 22px 50px");
  });
});

describe("signing in", () => {
  it("checks the form, sends what was typed and shows a rejection byte for byte", async () => {
    const rejection = "登录失败：账号或密码错误 <b>&amp;</b>";
    const native = new FakeNative({
      login_account: () => {
        throw rejection;
      },
    });
    const page = await openPage(browser, native);
    await page.locator("#auth-form").waitFor();
    await page.getByRole("button", { name: "Sign in" }).click();
    assert.equal(await text(page, "#identity-error"), "Enter an account.");
    assert.equal(await text(page, "#password-error"), "Enter a password.");
    await page.locator("#identity").fill("  ");
    await page.locator("#password").fill(" ");
    await page.locator("#password").press("Enter");
    assert.equal(await text(page, "#identity-error"), "Enter an account.");
    assert.equal(await text(page, "#password-error"), "");
    assert.equal(native.names().includes("login_account"), false);
    await page.locator("#identity").fill(" name#0001 ");
    await page.locator("#password").press("Enter");
    await page.locator(".modal").waitFor();
    assert.deepEqual(native.calls.find((c) => c.cmd === "login_account").args, { identity: " name#0001 ", password: " " });
    assert.equal(await text(page, "#modal-title"), "Sign in failed");
    assert.equal(await text(page, "#modal-body"), rejection);
    assert.equal(await page.locator("#modal-body").getAttribute("lang"), "zh-CN");
    assert.equal(await page.locator("#identity").inputValue(), " name#0001 ");
    assert.equal(await page.locator("#password").inputValue(), "");
    await screenshot(page, "dialog-sign-in-failed-dark");
    await page.context().close();
  });

  it("keeps what was typed while the poll brings a new notice", async () => {
    let polls = 0;
    const native = new FakeNative({ get_state: () => snapshot(polls++ > 0 ? { updateNotice: NOTICE } : {}) });
    const page = await openPage(browser, native);
    await page.locator("#auth-form").waitFor();
    await page.locator("#identity").fill("typed#0001");
    await page.locator("#password").fill("secret");
    await page.locator(".update-notice").waitFor();
    assert.equal(await page.locator("#identity").inputValue(), "typed#0001");
    assert.equal(await page.locator("#password").inputValue(), "secret");
    assert.equal(await page.evaluate(() => document.activeElement.id), "password");
    await page.context().close();
  });
});

describe("dialogs", () => {
  async function warned() {
    const native = new FakeNative({ confirm_exit: () => null });
    const page = await openPage(browser, native);
    await page.locator("#auth-form").waitFor();
    await page.locator("#identity").focus();
    await emit(page, native, "strict-exit-warning");
    await page.locator(".modal").waitFor();
    return { native, page };
  }

  it("focus the safe choice, keep Tab inside and ignore the backdrop", async () => {
    const { native, page } = await warned();
    const focused = () => page.evaluate(() => document.activeElement.id);
    assert.equal(await text(page, "#modal-title"), "Leave Strict mode?");
    await page.waitForFunction(() => document.activeElement.id === "modal-secondary");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "modal-primary");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "modal-secondary");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(), "modal-primary");
    await page.mouse.click(10, 10);
    assert.equal(await page.locator(".modal").count(), 1);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".modal").count(), 0);
    // Focus goes back on the next frame.
    await page.waitForFunction(() => document.activeElement.id === "identity");
    assert.equal(native.names().includes("confirm_exit"), false);
    await page.context().close();
  });

  it("Quit client calls confirm_exit; its failure is shown", async () => {
    const { native, page } = await warned();
    native.handlers.confirm_exit = () => {
      throw "退出失败";
    };
    await page.locator("#modal-primary").click();
    await page.getByText("Could not quit").waitFor();
    assert.equal(await text(page, "#modal-body"), "退出失败");
    await page.context().close();
  });

  it("size the plain layout", async () => {
    const { page } = await warned();
    const measures = await page.evaluate(() => {
      const modal = document.querySelector(".modal");
      const style = getComputedStyle(modal);
      return { width: modal.offsetWidth, padding: style.paddingTop, radius: style.borderRadius, z: style.zIndex };
    });
    assert.deepEqual(measures, { width: 420, padding: "24px", radius: "6px", z: "31" });
    await page.context().close();
  });
});

describe("appearance", () => {
  const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

  for (const [stored, scheme, theme, colour] of [
    [null, "light", "dark", "rgb(16, 17, 20)"],
    ["light", "dark", "light", "rgb(243, 240, 233)"],
    ["system", "light", "light", "rgb(243, 240, 233)"],
    ["sepia", "dark", "sepia", "rgb(243, 240, 233)"],
  ]) {
    it(`stored ${stored} under a ${scheme} system shows ${theme}`, async () => {
      const storage = stored ? { "kiv-theme": stored } : {};
      const page = await openPage(browser, new FakeNative(), { storage, colorScheme: scheme });
      await page.locator("#auth-form").waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      assert.equal(await background(page), colour);
      await page.context().close();
    });
  }

  it("system follows the system's scheme without a reload", async () => {
    const page = await openPage(browser, new FakeNative(), { storage: { "kiv-theme": "system" }, colorScheme: "light" });
    await page.locator("#auth-form").waitFor();
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    assert.equal(await background(page), "rgb(16, 17, 20)");
    await page.context().close();
  });

  for (const [label, options] of [
    ["the system", { reducedMotion: "reduce" }],
    ["the stored choice", { storage: { "kiv-reduce-motion": "true" } }],
  ]) {
    it(`reduced motion from ${label} stops the dialog's entry`, async () => {
      const native = new FakeNative();
      const page = await openPage(browser, native, options);
      await page.locator("#auth-form").waitFor();
      await emit(page, native, "strict-protection-ended");
      const motion = await page.evaluate(() => ({
        reduce: document.documentElement.classList.contains("reduce-motion"),
        animation: getComputedStyle(document.querySelector(".modal")).animationDuration,
        transition: getComputedStyle(document.querySelector("#modal-primary")).transitionDuration,
      }));
      assert.deepEqual(motion, { reduce: true, animation: "1e-05s", transition: "1e-05s" });
      await page.context().close();
    });
  }
});
