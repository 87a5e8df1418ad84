// The desktop shell's page-side bridge, as the page uses it.

interface KivShell {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): Promise<unknown>;
}

declare global {
  interface Window {
    __KIV_SHELL__?: KivShell;
  }
}

export const OUTSIDE_SHELL_TEXT = "Open the desktop client to sign in and connect.";

export function inShell(): boolean {
  return window.__KIV_SHELL__ !== undefined;
}

export function callCommand(name: string, args?: Record<string, unknown>): Promise<unknown> {
  const shell = window.__KIV_SHELL__;
  if (!shell) return Promise.reject(OUTSIDE_SHELL_TEXT);
  return shell.invoke(name, args ?? {});
}

export function listenEvent(name: string, callback: (payload: unknown) => void): void {
  window.__KIV_SHELL__?.listen(name, callback).catch(() => undefined);
}

// The native side rejects with its message text; shown as it stands.
export function failureText(reason: unknown): string {
  return String(reason);
}
