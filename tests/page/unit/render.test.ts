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
