import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge, loadPage, settle, snapshot } from "./fake_bridge";

const FAKE = { toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "Date"] } as const;
beforeEach(() => vi.useFakeTimers(FAKE as never));
afterEach(() => vi.useRealTimers());

const NOTICE = { version: "0.3.0", mandatory: false, notes: "n", url: "" };

async function shellPage(overrides = {}) {
  const bridge = new FakeBridge();
  bridge.auto.set("list_nodes", () => []);
  const m = await loadPage(bridge, snapshot(overrides));
  return { bridge, m };
}

describe("the client shell", () => {
  it("is written once; later renders leave the shell and an unchanged notice in place", async () => {
    const { m } = await shellPage({ updateNotice: NOTICE });
    const shell = document.querySelector(".client-shell");
    const notice = document.querySelector(".update-notice");
    m.state.page.snapshot = snapshot({ updateNotice: NOTICE, usedBytes: 7 });
    m.render.render();
    expect(document.querySelector(".client-shell")).toBe(shell);
    expect(document.querySelector(".update-notice")).toBe(notice);
    m.state.page.snapshot = snapshot({ updateNotice: { ...NOTICE, version: "0.3.1" } });
    m.render.render();
    expect(document.querySelector(".update-notice strong")?.textContent).toBe("Update available · 0.3.1");
  });

  it("is written anew after another screen replaced it", async () => {
    const { m } = await shellPage();
    const shell = document.querySelector(".client-shell");
    m.state.page.reauth = true;
    m.render.render();
    m.state.page.reauth = false;
    m.render.render();
    expect(document.querySelector(".client-shell")).not.toBe(shell);
  });

  it("leaves the overlays alone while the sheet inside is closing", async () => {
    const { m } = await shellPage();
    let closing = "false";
    m.hooks.installHooks({
      settingsMarkup: () => `<aside class="settings-sheet" data-closing="${closing}"></aside>`,
    });
    m.state.page.settingsOpen = true;
    m.render.render();
    const sheet = document.querySelector<HTMLElement>(".settings-sheet")!;
    expect(["topbar", "main-content", "bottom"].map((id) => document.getElementById(id)!.inert)).toEqual([true, true, true]);
    sheet.dataset.closing = "true";
    closing = "true";
    m.state.page.settingsOpen = false;
    m.render.render();
    expect(document.querySelector(".settings-sheet")).toBe(sheet);
    expect(sheet.inert).toBe(true);
    sheet.remove();
    m.render.render();
    expect(document.getElementById("overlays")!.innerHTML).toBe("");
  });
});

describe("focus across a render", () => {
  it("moves to the element that now bears the same id", async () => {
    const bridge = new FakeBridge();
    const m = await loadPage(bridge, snapshot({ activated: false }));
    document.getElementById("open-portal")!.focus();
    const before = document.activeElement;
    m.render.render();
    await settle();
    expect(document.activeElement).not.toBe(before);
    expect(document.activeElement?.id).toBe("open-portal");
  });
});

// A render applies whole or leaves the page as it was: nothing is made
// inert before what covers it is there, the flags the page holds say what
// the screen shows, the fault is written to the console, and the next
// render without the fault draws what the page asks for.
describe("a render whose markup throws", () => {
  const SHEET = '<aside class="settings-sheet"><button id="close-settings" type="button">×</button></aside>';
  const dialog = () => ({ title: "Route mode was not changed", body: "模式切换失败", primary: "Close", secondary: "Cancel", onPrimary: () => undefined });
  const broken = () => {
    const record = dialog();
    Object.defineProperty(record, "title", { get: () => { throw new TypeError("no title"); } });
    return record;
  };

  type Page = Awaited<ReturnType<typeof loadPage>>;
  interface Step {
    // Where the page stands before: signed out, the shell, or the shell under the sheet.
    from: "sign-in" | "shell" | "sheet";
    // Turns the fault on (true) or off (false).
    fault: (m: Page, on: boolean) => void;
    // What the user did: the page state changed, then a render.
    act: (m: Page, on: boolean) => void;
    // What the screen shows after the faulty render.
    shows: { screen: string; sheet: boolean; dialog: boolean; mainInert: boolean; settingsOpen: boolean; pageDialog: boolean };
  }

  const failing = { shell: false, stage: false, sheet: false, bind: false };
  const openSheet = (m: Page) => {
    m.state.page.settingsOpen = true;
    m.render.render();
  };
  const signIn = (m: Page) => {
    m.state.page.snapshot = snapshot();
    m.render.render();
  };
  const unchangedShell = { screen: "shell", sheet: false, dialog: false, mainInert: false, settingsOpen: false, pageDialog: false };
  const underSheet = { screen: "shell", sheet: true, dialog: false, mainInert: true, settingsOpen: true, pageDialog: false };

  it.each<[string, Step]>([
    ["the shell's markup, signing in", { from: "sign-in", fault: (_m, on) => (failing.shell = on), act: signIn,
      shows: { ...unchangedShell, screen: "sign-in" } }],
    ["the stage's patch, on a shell written anew", { from: "sign-in", fault: (_m, on) => (failing.stage = on), act: signIn,
      shows: { ...unchangedShell, screen: "sign-in" } }],
    ["the stage's patch, as the sheet opens", { from: "shell", fault: (_m, on) => (failing.stage = on), act: openSheet,
      shows: unchangedShell }],
    ["the update notice's markup, as the sheet opens", {
      from: "shell",
      fault: (m, on) => {
        const notice = { version: "0.3.0", mandatory: false, notes: "n", url: "" };
        if (on) Object.defineProperty(notice, "version", { get: () => { throw new TypeError("no version"); } });
        m.state.page.snapshot = snapshot({ updateNotice: notice });
      },
      act: openSheet,
      shows: unchangedShell,
    }],
    ["the sheet's markup", { from: "shell", fault: (_m, on) => (failing.sheet = on), act: openSheet, shows: unchangedShell }],
    ["the dialog's markup, over the open sheet", {
      from: "sheet",
      fault: () => undefined,
      act: (m, on) => m.dialog.openDialog(on ? broken() : dialog()),
      shows: underSheet,
    }],
    ["writing the overlays, a dialog over the open sheet", {
      from: "sheet",
      fault: (_m, on) => {
        if (!on) return;
        vi.spyOn(Node.prototype, "insertBefore").mockImplementationOnce(() => {
          throw new DOMException("refused", "HierarchyRequestError");
        });
      },
      act: (m) => m.dialog.openDialog(dialog()),
      shows: underSheet,
    }],
    ["binding what was written, as the sheet opens: drawn whole, the flags stand", {
      from: "shell",
      fault: (_m, on) => (failing.bind = on),
      act: openSheet,
      shows: underSheet,
    }],
  ])("%s", async (_name, step) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    Object.assign(failing, { shell: false, stage: false, sheet: false, bind: false });
    const bridge = new FakeBridge();
    bridge.auto.set("list_nodes", () => []);
    const m = await loadPage(bridge, snapshot({ activated: step.from !== "sign-in" }));
    const fails = (what: keyof typeof failing, then: () => string | void) => () => {
      if (failing[what]) throw new TypeError(`no ${what}`);
      return then();
    };
    const { shellMarkup } = m.hooks.hooks;
    m.hooks.installHooks({
      shellMarkup: fails("shell", shellMarkup) as () => string,
      patchStage: fails("stage", () => undefined),
      settingsMarkup: fails("sheet", () => SHEET) as () => string,
      bindFresh: fails("bind", () => undefined),
    });
    if (step.from === "sheet") openSheet(m);
    const form = document.getElementById("auth-form");
    const seen = () => ({
      screen: document.querySelector(".client-shell") ? "shell" : document.getElementById("auth-form") ? "sign-in" : "none",
      sheet: document.querySelector(".settings-sheet") !== null,
      dialog: document.querySelector(".modal") !== null,
      mainInert: document.getElementById("main-content")?.inert ?? false,
      settingsOpen: m.state.page.settingsOpen,
      pageDialog: m.state.page.dialog !== null,
    });

    step.fault(m, true);
    let threw: unknown = null;
    try {
      step.act(m, true);
    } catch (reason) {
      threw = reason;
    }
    expect({ threw, ...seen() }).toEqual({ threw: null, ...step.shows });
    if (step.shows.screen === "sign-in") expect(document.getElementById("auth-form")).toBe(form);
    expect(errors).toHaveBeenCalled();

    // Without the fault the same step draws whole.
    step.fault(m, false);
    step.act(m, false);
    const whole = step.act === signIn ? { screen: "shell" } : { sheet: true, mainInert: true, settingsOpen: true };
    expect(seen()).toMatchObject(step.from === "sheet" ? { sheet: true, dialog: true, pageDialog: true } : whole);
    vi.restoreAllMocks();
  });
});
