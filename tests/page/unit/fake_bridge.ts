// A scripted stand-in for the desktop shell's bridge, and a fresh copy of
// the page's modules for each test.
import { vi } from "vitest";
import type { Snapshot } from "@page/core/types";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

export class FakeBridge {
  calls: Call[] = [];
  listeners = new Map<string, () => void>();
  // Answers given at once, by command; others wait for the test.
  auto = new Map<string, (args: Record<string, unknown>) => unknown>();

  invoke = (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> =>
    new Promise((resolve, reject) => {
      const call = { cmd, args, resolve, reject };
      this.calls.push(call);
      const auto = this.auto.get(cmd);
      if (auto) {
        try {
          resolve(auto(args));
        } catch (reason) {
          reject(reason);
        }
      }
    });

  listen = (event: string, callback: () => void): Promise<unknown> => {
    this.listeners.set(event, callback);
    return Promise.resolve(() => Promise.resolve());
  };

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  // The oldest unanswered call of `cmd`.
  pending(cmd: string): Call {
    const call = this.calls.find((c) => c.cmd === cmd && !(c as { done?: boolean }).done);
    if (!call) throw new Error(`no pending ${cmd} call; calls: ${this.names().join(", ")}`);
    (call as { done?: boolean }).done = true;
    return call;
  }
}

export function snapshot(overrides: Partial<Snapshot> = {}): Snapshot {
  return {
    rttMs: null,
    nodeLoadPercent: null,
    activated: true,
    reauthRequired: false,
    account: "user#0001",
    usedBytes: 0,
    quotaBytes: 0,
    resetAt: 0,
    mode: "rule",
    status: "stopped",
    error: "",
    downloadBps: 0,
    uploadBps: 0,
    tip: "",
    accountMode: true,
    migrationClaimed: true,
    canAutoClaim: false,
    migrationError: "",
    nodeId: "当前节点",
    selectedNodeId: "tokyo",
    updateRequired: false,
    updateNotice: null,
    ...overrides,
  };
}

// Lets promise callbacks run (the bridge answers asynchronously).
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

export async function frames(count = 1): Promise<void> {
  for (let i = 0; i < count; i++) {
    await vi.advanceTimersByTimeAsync(17);
  }
  await settle();
}

// Listeners an earlier load put on the document, taken off before the next.
const added: [EventTarget, string, EventListenerOrEventListenerObject][] = [];
const addEventListener = EventTarget.prototype.addEventListener;
function trackListeners(target: EventTarget) {
  target.addEventListener = function (type: string, listener: EventListenerOrEventListenerObject | null, options?: unknown) {
    if (listener) added.push([target, type, listener]);
    return addEventListener.call(this, type, listener, options as AddEventListenerOptions);
  };
}
trackListeners(document);

// Loads the page afresh with `bridge` installed (none: outside the shell),
// answering the start-up get_state with `first` when given. `extra` loads
// more of the page's modules before it starts.
export async function loadPage<Extra extends object = object>(
  bridge: FakeBridge | null,
  first?: Snapshot,
  extra?: () => Promise<Extra>,
) {
  vi.resetModules();
  for (const [target, type, listener] of added.splice(0)) target.removeEventListener(type, listener);
  document.body.innerHTML = '<div id="app"></div>';
  document.documentElement.removeAttribute("data-theme");
  document.documentElement.className = "";
  if (bridge) window.__KIV_SHELL__ = { invoke: bridge.invoke, listen: bridge.listen };
  else delete window.__KIV_SHELL__;
  const modules = {
    startup: await import("@page/core/startup"),
    state: await import("@page/core/state"),
    hooks: await import("@page/core/hooks"),
    ops: await import("@page/core/ops"),
    poll: await import("@page/core/poll"),
    render: await import("@page/screens/render"),
    dialog: await import("@page/core/dialog"),
    dialogs: await import("@page/core/dialog_catalogue"),
    ...((await extra?.()) as Extra),
  };
  modules.startup.start();
  if (bridge && first) {
    bridge.pending("get_state").resolve(first);
    await settle();
  }
  return modules;
}

export function click(id: string): void {
  const element = document.getElementById(id);
  if (!element) throw new Error(`no element #${id}`);
  element.dispatchEvent(new MouseEvent("click", { bubbles: true }));
}

export function press(key: string, options: KeyboardEventInit = {}): void {
  document.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...options }));
}
