import "./style.css";

interface KivShell {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __KIV_SHELL__?: KivShell;
  }
}

const OUTSIDE_SHELL_TEXT = "Open the desktop client to sign in and connect.";

function callCommand(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const shell = window.__KIV_SHELL__;
  if (!shell) return Promise.reject(OUTSIDE_SHELL_TEXT);
  return shell.invoke(name, args);
}

callCommand("get_state").catch(() => undefined);
