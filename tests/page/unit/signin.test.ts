import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { validateSignIn } from "@page/screens/auth";
import { FakeBridge, click, frames, loadPage, settle, snapshot } from "./fake_bridge";

const FAKE = { toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "Date"] } as const;
beforeEach(() => vi.useFakeTimers(FAKE as never));
afterEach(() => vi.useRealTimers());

const TOKYO = {
  nodeId: "tokyo",
  displayName: "Tokyo, Japan",
  lineDescription: "IEPL premium",
  usageMultiplierTenths: 10,
  default: true,
  selectable: true,
  available: true,
  unavailableReason: null,
};
const input = (id: string) => document.getElementById(id) as HTMLInputElement;
const text = (id: string) => document.getElementById(id)?.textContent;

function submit(identity: string, password: string) {
  input("identity").value = identity;
  input("password").value = password;
  document.getElementById("auth-form")!.dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
}

describe("validation", () => {
  it.each([
    ["", "", "Enter an account.", "Enter a password."],
    ["   ", "pw", "Enter an account.", ""],
    ["\u3000\t", "pw", "Enter an account.", ""],
    ["name#0001", "", "", "Enter a password."],
    ["name#0001", " ", "", ""],
    [" name#0001 ", "pw", "", ""],
  ])("account %j and password %j", (identity, password, identityMessage, passwordMessage) => {
    expect(validateSignIn(identity, password)).toEqual({ identity: identityMessage, password: passwordMessage });
  });
});

describe("submitting", () => {
  async function signInPage(overrides = {}) {
    const bridge = new FakeBridge();
    const m = await loadPage(bridge, snapshot({ activated: false, ...overrides }));
    return { bridge, m };
  }

  it("sends both values exactly as typed", async () => {
    const { bridge } = await signInPage();
    submit(" name#0001 ", " ");
    const call = bridge.pending("login_account");
    expect(call.args).toEqual({ identity: " name#0001 ", password: " " });
    const button = document.querySelector<HTMLButtonElement>('#auth-form button[type="submit"]')!;
    expect([button.disabled, button.textContent]).toEqual([true, "Signing in"]);
  });

  it("sends nothing while a message stands, and clears a corrected one", async () => {
    const { bridge } = await signInPage();
    submit("", "");
    expect([text("identity-error"), text("password-error")]).toEqual(["Enter an account.", "Enter a password."]);
    submit("name#0001", "");
    expect([text("identity-error"), text("password-error")]).toEqual(["", "Enter a password."]);
    expect(bridge.names()).not.toContain("login_account");
  });

  it("that fails keeps the account as typed, empties the password and shows the native text", async () => {
    const { bridge, m } = await signInPage();
    submit(" name#0001 ", "wrong");
    bridge.pending("login_account").reject("账号或密码错误");
    await settle();
    expect([input("identity").value, input("password").value]).toEqual([" name#0001 ", ""]);
    expect(m.state.page.dialog).toMatchObject({ title: "Sign in failed", body: "账号或密码错误" });
    expect(text("modal-body")).toBe("账号或密码错误");
    click("modal-primary");
    expect(m.state.page.dialog).toBeNull();
    // Closing the dialog writes the screen anew; the account stays.
    expect(input("identity").value).toBe(" name#0001 ");
  });

  it("that succeeds but stays signed out keeps the sign-in screen with empty fields", async () => {
    const { bridge } = await signInPage();
    submit("name#0001", "pw");
    bridge.pending("login_account").resolve(snapshot({ activated: false }));
    await settle();
    expect(input("identity").value).toBe("");
    expect(document.querySelector(".client-shell")).toBeNull();
  });

  it("that succeeds loads the node list once, so the stage names the node and offers Connect", async () => {
    const bridge = new FakeBridge();
    await loadPage(bridge, snapshot({ activated: false, selectedNodeId: "" }), () => import("@page/screens/stage"));
    submit("name#0001", "pw");
    bridge.pending("login_account").resolve(snapshot({ selectedNodeId: "tokyo" }));
    await settle();
    expect(text("selected-name")).toBe("Select another node");
    bridge.pending("list_nodes").resolve([TOKYO]);
    await settle();
    expect(text("selected-name")).toBe("Tokyo, Japan");
    expect((document.getElementById("connect") as HTMLButtonElement).disabled).toBe(false);
    expect(bridge.names().filter((n) => n === "list_nodes")).toHaveLength(1);
  });

  it("that succeeds resets the page and shows the client shell", async () => {
    const { bridge, m } = await signInPage();
    Object.assign(m.state.page, { nodesLoaded: true, nodes: [{ nodeId: "x" }], pickerOpen: true, errorDismissed: true });
    submit("name#0001", "pw");
    bridge.pending("login_account").resolve(snapshot());
    await settle();
    expect(m.state.page).toMatchObject({ nodesLoaded: false, nodes: [], pickerOpen: false, errorDismissed: false, reauth: false, settingsOpen: false });
    expect(document.querySelector(".client-shell")).not.toBeNull();
  });
});

describe("re-authentication", () => {
  async function reauthPage() {
    const bridge = new FakeBridge();
    bridge.auto.set("list_nodes", () => []);
    const m = await loadPage(bridge, snapshot({ account: "name # 0001", reauthRequired: true }));
    m.state.page.reauth = true;
    m.render.render();
    return { bridge, m };
  }

  it("prefills the account read-only and offers Back to connection", async () => {
    const { m } = await reauthPage();
    expect([input("identity").value, input("identity").readOnly]).toEqual(["name#0001", true]);
    expect(document.getElementById("create-account")).toBeNull();
    click("cancel-reauth");
    expect(m.state.page.reauth).toBe(false);
    expect(document.querySelector(".client-shell")).not.toBeNull();
  });

  it("runs no poll, and a failure prefills the account again", async () => {
    const { bridge } = await reauthPage();
    const before = bridge.calls.length;
    await vi.advanceTimersByTimeAsync(800 * 3);
    expect(bridge.calls.length).toBe(before);
    submit("name#0001", "pw");
    bridge.pending("login_account").reject("密码错误");
    await settle();
    expect([input("identity").value, input("password").value]).toEqual(["name#0001", ""]);
  });
});

describe("the screens before sign-in", () => {
  it("outside the shell show the download card and call nothing", async () => {
    await loadPage(null);
    expect(text("auth-title")).toBe("Open the desktop client");
    const link = document.querySelector("a.settings-link")!;
    expect([link.getAttribute("target"), link.getAttribute("rel")]).toEqual(["_blank", "noopener noreferrer"]);
  });

  it("outside the shell every command fails with the desktop client text", async () => {
    await loadPage(null);
    const { callCommand } = await import("@page/core/bridge");
    await expect(callCommand("get_state")).rejects.toBe("Open the desktop client to sign in and connect.");
  });

  it("boot, then the start-up error, then boot again on Retry, then sign-in", async () => {
    const bridge = new FakeBridge();
    await loadPage(bridge);
    expect(text("app")).toContain("Starting KIV'S HY2");
    bridge.pending("get_state").reject("读取设置失败<x>");
    await settle();
    expect(document.querySelector('[role="alert"]')?.textContent).toBe("读取设置失败<x>");
    await vi.advanceTimersByTimeAsync(800 * 2);
    expect(bridge.names()).toEqual(["get_state"]);
    click("retry-startup");
    expect(document.querySelector(".boot")).not.toBeNull();
    bridge.pending("get_state").resolve(snapshot({ activated: false }));
    await settle();
    expect(text("auth-title")).toBe("Welcome back");
  });

  it.each([
    ["create-account", true],
    ["open-portal", false],
  ])("%s opens the portal with register %s; a failure is shown", async (id, register) => {
    const bridge = new FakeBridge();
    const m = await loadPage(bridge, snapshot({ activated: false }));
    click(id);
    const call = bridge.pending("open_portal");
    expect(call.args).toEqual({ register });
    call.reject("无法打开浏览器");
    await settle();
    await frames(1);
    expect(m.state.page.dialog).toMatchObject({ title: "Could not open Velmora Portal", body: "无法打开浏览器" });
  });
});
