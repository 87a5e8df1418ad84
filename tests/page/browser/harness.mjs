// Drives Debian's Chromium over the built page, served the way the native
// side serves it (same fallback, types and composed policy) with the native
// side's own bridge script over a scripted message handler.
//   KIV_PAGE_DIST     the built page
//   KIV_PAGE_FIXTURE  the program that prints policy, bridge and types
//   KIV_SCREENSHOTS   where screenshots go
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { isDeepStrictEqual } from "node:util";
import { chromium } from "playwright-core";

export const ORIGIN = "http://kiv.test";
const dist = process.env.KIV_PAGE_DIST;
const fixture = JSON.parse(execFileSync(process.env.KIV_PAGE_FIXTURE, { encoding: "utf8" }));
export const POLICY = fixture.policy;

function resolveAsset(pathname) {
  let path = pathname.replace(/\/$/, "").replace(/^\//, "");
  if (path === "") path = "index.html";
  for (const candidate of [path, `${path}.html`, `${path}/index.html`, "index.html"]) {
    if (fixture.types[`/${candidate}`]) return `/${candidate}`;
  }
  return "/index.html";
}

export async function launch(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.KIV_CHROMIUM || "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      ...extraArgs,
    ],
  });
}

export function snapshot(overrides = {}) {
  return {
    rttMs: null, nodeLoadPercent: null, activated: false, reauthRequired: false, account: "",
    usedBytes: 0, quotaBytes: 0, resetAt: 0, mode: "rule", status: "stopped", error: "",
    downloadBps: 0, uploadBps: 0, tip: "", accountMode: true, migrationClaimed: true,
    canAutoClaim: false, migrationError: "", nodeId: "当前节点", selectedNodeId: "",
    updateRequired: false, updateNotice: null, ...overrides,
  };
}

// The native side as the page sees it: commands answered by `handlers`
// (a value, a thrown string for a rejection, or a promise), events emitted
// only to what the page subscribed to.
export class FakeNative {
  constructor(handlers = {}) {
    this.handlers = { get_state: () => snapshot(), ...handlers };
    this.calls = [];
    this.subscribed = new Set();
    this.subscriptions = 0;
    this.waiters = [];
  }

  // Resolves once `count` calls of `cmd` have reached this side (a click
  // only starts the page's call, which crosses the bridge later).
  called(cmd, count = 1, limit = 60_000) {
    return new Promise((resolve, reject) => {
      const waiter = { cmd, count, resolve };
      waiter.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`${count} ${cmd} call(s) not made in ${limit} ms; calls: ${this.names().join(", ")}`));
      }, limit);
      this.waiters.push(waiter);
      this.wake();
    });
  }

  wake() {
    this.waiters = this.waiters.filter((w) => {
      if (this.calls.filter((c) => c.cmd === w.cmd).length < w.count) return true;
      clearTimeout(w.timer);
      w.resolve();
      return false;
    });
  }

  async answer(text) {
    const message = JSON.parse(text);
    if (message.kind === "facility") {
      if (message.op === "event.listen") {
        this.subscribed.add(message.event);
        // One id per subscription, as the shell gives: a reloaded page
        // subscribes again.
        this.subscriptions += 1;
        return JSON.stringify({ ok: true, value: this.subscriptions });
      }
      return JSON.stringify({ ok: false, error: `${message.op} not allowed` });
    }
    this.calls.push({ cmd: message.cmd, args: message.args });
    const handler = this.handlers[message.cmd];
    let reply;
    try {
      if (!handler) throw `unknown command ${message.cmd}`;
      reply = Promise.resolve(handler(message.args));
    } catch (error) {
      reply = Promise.reject(error);
    }
    // After the handler has run, so what it records is there for a waiter.
    this.wake();
    try {
      const value = await reply;
      return JSON.stringify({ ok: true, value: value === undefined ? null : value });
    } catch (error) {
      return JSON.stringify({ ok: false, error: String(error) });
    }
  }

  names() {
    return this.calls.map((c) => c.cmd);
  }
}

// A page at 920 x 720 with `native` behind the bridge (null: outside the
// shell). `storage` is written to local storage before the page's script;
// `clock` puts the page's time, timers and frames on Playwright's clock,
// paused: only the test moves it on.
export async function openPage(browser, native, { storage = {}, colorScheme = "dark", reducedMotion = "no-preference", query = "", clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 920, height: 720 }, colorScheme, reducedMotion });
  // Every wait and action may take long on two loaded cores.
  context.setDefaultTimeout(60_000);
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort();
    const key = resolveAsset(url.pathname);
    const headers = { "content-type": fixture.types[key] };
    if (key.endsWith(".html")) headers["content-security-policy"] = POLICY;
    await route.fulfill({ status: 200, headers, body: readFileSync(join(dist, key)) });
  });
  const page = await context.newPage();
  if (clock) {
    await page.clock.install({ time: 0 });
    // The clock runs from its install to the pause: a pause a second on could
    // already lie in the past on a loaded machine. The tests move it on by
    // amounts, never to a time.
    await page.clock.pauseAt(3_600_000);
  }
  page.violations = [];
  page.on("console", (m) => {
    if (m.type() === "error") page.violations.push(m.text());
  });
  if (native) {
    await page.exposeFunction("__kivNativeAnswer", (text) => native.answer(text));
    await page.addInitScript(() => {
      // The commands whose answers have reached the page, in order.
      window.__kivAnswered = [];
      const postMessage = (text) =>
        window.__kivNativeAnswer(text).then((answer) => {
          window.__kivAnswered.push(JSON.parse(text).cmd);
          return answer;
        });
      window.webkit = { messageHandlers: { kiv: { postMessage } } };
    });
    await page.addInitScript(fixture.bridge);
  }
  await page.addInitScript((items) => {
    for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
  }, storage);
  await page.goto(`${ORIGIN}/${query}`);
  return page;
}

// What the native side runs to hand an event to the page.
export async function emit(page, native, event, payload = null) {
  if (!native.subscribed.has(event)) return;
  await page.evaluate(
    ([name, value]) => window.__KIV_SHELL__ && window.__KIV_SHELL__.__dispatch(name, value),
    [event, payload],
  );
}

// The id the page gave a save, carried in the address it downloads; the
// shell hands it back with the save's outcome.
export function saveId(download) {
  return new URL(download.url()).hash.slice(1);
}

// Resolves once `count` answers to `cmd` have reached the page; what the
// caller does with an answer before its next wait has run by then.
export async function answered(page, cmd, count = 1) {
  await page.waitForFunction(
    ([name, n]) => window.__kivAnswered.filter((c) => c === name).length >= n,
    [cmd, count],
  );
}

// Waits until nothing that will end (an ever-turning ring aside) is still
// moving, so a measure or a screenshot sees where the motion lands.
export async function still(page) {
  await page.waitForFunction(() =>
    !document.getAnimations().some((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity),
  );
}

// Reads `read()` until it gives `expected` or `limit` ms pass; the last
// reading goes to an assert, which then shows what differs.
export async function eventually(read, expected, limit = 30_000) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await read();
    if (isDeepStrictEqual(value, expected) || Date.now() > end) return value;
    await sleep(50);
  }
}

export async function screenshot(page, name) {
  const dir = process.env.KIV_SCREENSHOTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(dir, `${name}.png`) });
}

export function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}
