import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type * as Catalogue from "@page/core/dialog_catalogue";
import { updateNoticeMarkup } from "@page/screens/update";
import type { DialogRecord } from "@page/core/types";
import { FakeBridge, click, frames, loadPage, press, settle, snapshot } from "./fake_bridge";

const FAKE = { toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "Date"] } as const;
beforeEach(() => vi.useFakeTimers(FAKE as never));
afterEach(() => vi.useRealTimers());

const nothing = () => undefined;
const ERROR = "<b>错误</b> & 'x'";

// title, record, primary, secondary, strict layout, focus on the safe choice
type Make = (c: typeof Catalogue) => DialogRecord;
const CATALOGUE: [string, Make, string, string, boolean, boolean][] = [
  ["Sign in failed", (c) => c.signInFailed(ERROR), "Try again", "Close", false, false],
  ["Could not open Velmora Portal", (c) => c.portalFailed(ERROR), "Close", "Back", false, false],
  ["Download could not open", (c) => c.downloadFailed(ERROR, nothing), "Retry", "Close", false, false],
  ["Switch node?", (c) => c.switchNode("Osaka, Japan", nothing, nothing), "Switch and connect", "Keep current", false, false],
  ["Node was not changed", (c) => c.nodeNotChanged(ERROR, nothing), "Try another", "Close", false, false],
  ["Sign in again", (c) => c.signInAgain(nothing), "Sign in", "Close", false, false],
  ["Leave Strict mode?", (c) => c.leaveStrict("Change mode", nothing), "Change mode", "Stay protected", false, true],
  ["Could not disconnect", (c) => c.couldNotDisconnect(ERROR, nothing), "Retry", "Close", false, false],
  ["Enable Strict mode?", (c) => c.enableStrict(nothing), "Enable Strict mode", "Keep current mode", true, true],
  ["Route mode was not changed", (c) => c.routeModeNotChanged(ERROR), "Close", "Cancel", false, false],
  ["Sign out?", (c) => c.signOutConfirm(true, nothing), "Sign out", "Cancel", false, false],
  ["Could not sign out", (c) => c.couldNotSignOut(ERROR, nothing), "Retry", "Close", false, false],
  ["Account could not be refreshed", (c) => c.accountRefreshFailed(ERROR, nothing), "Retry", "Close", false, false],
  ["Could not copy", (c) => c.couldNotCopy(ERROR, nothing), "Retry", "Close", false, false],
  ["Could not save", (c) => c.couldNotSave(ERROR, nothing), "Retry", "Close", false, false],
  ["Could not quit", (c) => c.couldNotQuit(ERROR), "Close", "Stay protected", false, false],
  ["Strict protection ended", (c) => c.strictProtectionEnded(), "Close", "Close", false, false],
];

async function openOn(make: Make) {
  const bridge = new FakeBridge();
  bridge.auto.set("list_nodes", () => []);
  const m = await loadPage(bridge, snapshot());
  m.dialog.openDialog(make(m.dialogs));
  await frames(1);
  return { bridge, m };
}

describe("the catalogue", () => {
  it.each(CATALOGUE)("%s", async (title, make, primary, secondary, strict, safe) => {
    const { m } = await openOn(make);
    const modal = document.querySelector(".modal")!;
    expect(document.getElementById("modal-title")?.textContent).toBe(title);
    expect(modal.classList.contains("strict-warning")).toBe(strict);
    expect(modal.getAttribute("role")).toBe(strict ? "alertdialog" : "dialog");
    expect(modal.getAttribute("aria-modal")).toBe("true");
    expect(document.getElementById("modal-close") !== null).toBe(strict);
    const buttons = Array.from(modal.querySelectorAll(".modal-actions button")).map((b) => [b.id, b.textContent]);
    const ordered = [["modal-secondary", secondary], ["modal-primary", primary]];
    expect(buttons).toEqual(strict ? ordered.reverse() : ordered);
    expect(document.activeElement?.id).toBe(safe ? "modal-secondary" : "modal-primary");
    // Every secondary button here only closes, "Keep current" aside.
    if (title !== "Switch node?") {
      click("modal-secondary");
      expect(m.state.page.dialog).toBeNull();
    }
  });

  it("shows a native text with markup characters literally", async () => {
    await openOn((c) => c.signInFailed(ERROR));
    expect(document.getElementById("modal-body")?.textContent).toBe(ERROR);
    expect(document.querySelector("#modal-body b")).toBeNull();
  });

  it.each([
    [true, "Signing out will disconnect the active route and clear this account from the device."],
    [false, "This account and its saved node will be cleared from the device."],
  ])("Sign out? while connected %s reads its own body", async (connected, body) => {
    const { m } = await openOn((c) => c.signOutConfirm(connected, nothing));
    expect(m.state.page.dialog?.body).toBe(body);
  });

  it("names the chosen node in Switch node?", async () => {
    const { m } = await openOn((c) => c.switchNode("Osaka, Japan", nothing, nothing));
    expect(m.state.page.dialog?.body).toBe(
      "The current connection will end before Osaka, Japan starts. Cancel keeps the current route.",
    );
  });

  it.each([
    ["Download could not open", (a: () => void) => (c: typeof Catalogue) => c.downloadFailed("e", a)],
    ["Node was not changed", (a: () => void) => (c: typeof Catalogue) => c.nodeNotChanged("e", a)],
    ["Could not disconnect", (a: () => void) => (c: typeof Catalogue) => c.couldNotDisconnect("e", a)],
    ["Account could not be refreshed", (a: () => void) => (c: typeof Catalogue) => c.accountRefreshFailed("e", a)],
    ["Could not copy", (a: () => void) => (c: typeof Catalogue) => c.couldNotCopy("e", a)],
    ["Could not save", (a: () => void) => (c: typeof Catalogue) => c.couldNotSave("e", a)],
    ["Enable Strict mode?", (a: () => void) => (c: typeof Catalogue) => c.enableStrict(a)],
    ["Leave Strict mode?", (a: () => void) => (c: typeof Catalogue) => c.leaveStrict("Sign out", a)],
    ["Switch node?", (a: () => void) => (c: typeof Catalogue) => c.switchNode("n", a, nothing)],
  ])("%s closes, then starts its flow with the primary button", async (_title, make) => {
    let dialogWhenRun: unknown = "not run";
    let state: { dialog: unknown } = { dialog: "no page" };
    const { m } = await openOn(make(() => (dialogWhenRun = state.dialog)));
    state = m.state.page;
    click("modal-primary");
    expect(dialogWhenRun).toBeNull();
  });
});

describe("the mechanism", () => {
  it("ignores the backdrop; the cross closes the strict layout", async () => {
    const { m } = await openOn((c) => c.enableStrict(nothing));
    document.querySelector(".modal-backdrop")!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    expect(m.state.page.dialog).not.toBeNull();
    click("modal-close");
    expect(m.state.page.dialog).toBeNull();
  });

  it("replaces an open dialog and returns focus to where it was before the first", async () => {
    const { bridge, m } = await openOn((c) => c.signOutConfirm(false, nothing));
    const opener = document.createElement("button");
    opener.id = "focus-origin";
    document.getElementById("main-content")!.inert = false;
    document.getElementById("main-content")!.append(opener);
    m.dialog.closeDialog();
    opener.focus();
    m.dialog.openDialog(m.dialogs.signOutConfirm(false, () => m.dialog.openDialog(m.dialogs.couldNotSignOut("e", nothing))));
    await frames(1);
    click("modal-primary");
    await frames(1);
    expect(m.state.page.dialog?.title).toBe("Could not sign out");
    expect(document.activeElement?.id).toBe("modal-primary");
    bridge.listeners.get("strict-protection-ended")!();
    await frames(1);
    expect(m.state.page.dialog?.title).toBe("Strict protection ended");
    press("Escape");
    await frames(1);
    expect(m.state.page.dialog).toBeNull();
    expect(document.activeElement?.id).toBe("focus-origin");
  });

  it("leaves focus that a click placed before the return's frame", async () => {
    const { m } = await openOn((c) => c.signInFailed("e"));
    const field = document.createElement("input");
    field.id = "clicked-field";
    document.getElementById("main-content")!.append(field);
    press("Escape");
    field.focus();
    await frames(2);
    expect(m.state.page.dialog).toBeNull();
    expect(document.activeElement?.id).toBe("clicked-field");
  });

  it("Escape closes without running the secondary action", async () => {
    const secondary = vi.fn();
    const { m } = await openOn((c) => ({ ...c.signInFailed("e"), onSecondary: secondary }));
    press("Escape");
    expect(m.state.page.dialog).toBeNull();
    expect(secondary).not.toHaveBeenCalled();
  });

  it("Enable Strict mode? hands focus back to the route-mode button", async () => {
    const { m } = await openOn((c) => c.signInFailed("e"));
    m.dialog.closeDialog();
    const route = document.createElement("button");
    route.id = "route-mode";
    document.getElementById("bottom")!.inert = false;
    document.getElementById("bottom")!.append(route);
    m.dialog.openDialog(m.dialogs.enableStrict(nothing));
    click("modal-secondary");
    await frames(1);
    expect(document.activeElement?.id).toBe("route-mode");
  });

  it("makes the shell around it inert while open", async () => {
    const { m } = await openOn((c) => c.signInFailed("e"));
    const inert = () => ["topbar", "main-content", "bottom"].map((id) => document.getElementById(id)!.inert);
    expect(inert()).toEqual([true, true, true]);
    m.dialog.closeDialog();
    expect(inert()).toEqual([false, false, false]);
  });
});

describe("the native events", () => {
  it("strict-exit-warning asks, and Quit client calls confirm_exit", async () => {
    const { bridge, m } = await openOn((c) => c.signOutConfirm(false, nothing));
    bridge.listeners.get("strict-exit-warning")!();
    await frames(1);
    expect(m.state.page.dialog).toMatchObject({ title: "Leave Strict mode?", primary: "Quit client" });
    expect(document.activeElement?.id).toBe("modal-secondary");
    click("modal-primary");
    bridge.pending("confirm_exit").reject("退出失败");
    await settle();
    expect(m.state.page.dialog).toMatchObject({ title: "Could not quit", body: "退出失败" });
  });

  it("Stay protected calls nothing", async () => {
    const { bridge } = await openOn((c) => c.signInFailed("e"));
    bridge.listeners.get("strict-exit-warning")!();
    click("modal-secondary");
    expect(bridge.names()).not.toContain("confirm_exit");
  });
});

describe("the update notice", () => {
  it.each([
    [null, null],
    [{ version: "0.3.0", mandatory: false, notes: "", url: "" }, ["Update available · 0.3.0", ["update-download", "update-later"]]],
    [{ version: "0.3.0", mandatory: true, notes: "", url: "" }, ["Update required · 0.3.0", ["update-download"]]],
    [{ version: "<1>", mandatory: true, notes: "", url: "" }, ["Update required · <1>", ["update-download"]]],
  ])("%j", (notice, expected) => {
    document.body.innerHTML = updateNoticeMarkup(notice);
    const aside = document.querySelector("aside.update-notice");
    if (!expected) return expect(aside).toBeNull();
    expect(aside?.getAttribute("role")).toBe("status");
    expect(aside?.querySelector("strong")?.textContent).toBe(expected[0]);
    expect(Array.from(aside!.querySelectorAll("button"), (b) => b.id)).toEqual(expected[1]);
  });

  it("keeps the notes' line breaks and shows markup literally", () => {
    document.body.innerHTML = updateNoticeMarkup({ version: "1", mandatory: false, notes: "one\n  two <i>", url: "" });
    expect(document.querySelector(".update-notes")?.textContent).toBe("one\n  two <i>");
  });

  it("Download failing offers Retry, which calls again; Later's failure says nothing", async () => {
    const notice = { version: "1", mandatory: false, notes: "", url: "" };
    const bridge = new FakeBridge();
    bridge.auto.set("list_nodes", () => []);
    const m = await loadPage(bridge, snapshot({ updateNotice: notice }));
    click("update-download");
    bridge.pending("open_update_download").reject("无法打开下载页面");
    await settle();
    expect(m.state.page.dialog).toMatchObject({ title: "Download could not open", body: "无法打开下载页面" });
    click("modal-primary");
    expect(bridge.names().filter((n) => n === "open_update_download")).toHaveLength(2);
    click("update-later");
    bridge.pending("dismiss_update").reject("需要更新");
    await settle();
    expect(m.state.page.dialog).toBeNull();
    expect(document.querySelector(".update-notice")).not.toBeNull();
  });

  it("Later takes the answer and the notice goes", async () => {
    const bridge = new FakeBridge();
    bridge.auto.set("list_nodes", () => []);
    await loadPage(bridge, snapshot({ updateNotice: { version: "1", mandatory: false, notes: "", url: "" } }));
    click("update-later");
    bridge.pending("dismiss_update").resolve(snapshot());
    await settle();
    expect(document.querySelector(".update-notice")).toBeNull();
  });
});
