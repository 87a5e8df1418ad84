// Everything shown before the client shell: outside the shell, boot,
// start-up error and sign-in (with its re-authentication variant).
import { callCommand, failureText } from "../core/bridge";
import { openDialog } from "../core/dialog";
import { escapeHtml, langAttribute, normaliseIdentity } from "../core/format";
import { onClick } from "../core/clicks";
import { loadNodes } from "../core/nodes";
import { render } from "../core/redraw";
import { page } from "../core/state";
import type { Snapshot } from "../core/types";
import { portalFailed, signInFailed } from "../core/dialog_catalogue";

// The front page of the download site, fixed when the page is built.
export const DOWNLOAD_SITE = __KIV_DOWNLOAD_SITE__;

function card(content: string, labelled: boolean): string {
  const label = labelled ? ` aria-labelledby="auth-title"` : "";
  return `<div class="auth-shell"><main class="auth-pane"><section class="auth-card"${label}>${content}</section></main></div>`;
}

export function outsideShellMarkup(): string {
  return card(
    `<h2 id="auth-title">Open the desktop client</h2>` +
      `<p>Real account sign-in and VPN connections require the Windows or macOS app.</p>` +
      `<a class="settings-link" href="${DOWNLOAD_SITE}" target="_blank" rel="noopener noreferrer">Download the client ↗</a>`,
    true,
  );
}

export function bootMarkup(): string {
  return `<section class="boot"><div class="brand-mark">K/H</div><p>Starting KIV'S HY2</p></section>`;
}

export function startupErrorMarkup(error: string): string {
  return card(
    `<h2>Account could not be loaded</h2><p role="alert"${langAttribute(error)}>${escapeHtml(error)}</p>` +
      `<button id="retry-startup" class="primary" type="button">Retry</button>`,
    false,
  );
}

// The account name of a failed sign-in, shown again so only the password
// needs typing anew.
let failedIdentity = "";

export function signInMarkup(): string {
  const identity = page.reauth ? normaliseIdentity(page.snapshot?.account ?? "") : failedIdentity;
  const switchButton = page.reauth
    ? `<button id="cancel-reauth" class="text-button" type="button">Back to connection</button>`
    : `<button id="create-account" class="text-button" type="button">Create account in Velmora Portal ↗</button>`;
  return card(
    `<h2 id="auth-title">Welcome back</h2><p>Sign in with your KIV account.</p>` +
      `<div id="update-slot"></div>` +
      `<form id="auth-form" novalidate>` +
      `<label class="field">Account<input id="identity" name="identity" autocomplete="username" ` +
      `placeholder="name#0000" aria-describedby="identity-error" value="${escapeHtml(identity)}"` +
      `${page.reauth ? " readonly" : ""}></label><small id="identity-error"></small>` +
      `<label class="field">Password<input id="password" name="password" type="password" ` +
      `autocomplete="current-password" placeholder="Enter your password" aria-describedby="password-error">` +
      `</label><small id="password-error"></small>` +
      `<button class="primary wide" type="submit">Sign in</button></form>` +
      `<p class="auth-switch">${switchButton}</p>` +
      `<button id="open-portal" class="text-button" type="button">Forgot password or haven't set one? Velmora Portal ↗</button>`,
    true,
  );
}

export interface SignInMessages {
  identity: string;
  password: string;
}

export function validateSignIn(identity: string, password: string): SignInMessages {
  return {
    identity: identity.trim() === "" ? "Enter an account." : "",
    password: password === "" ? "Enter a password." : "",
  };
}

async function submitSignIn(form: HTMLFormElement): Promise<void> {
  const identity = (form.querySelector("#identity") as HTMLInputElement).value;
  const password = (form.querySelector("#password") as HTMLInputElement).value;
  const messages = validateSignIn(identity, password);
  document.getElementById("identity-error")!.textContent = messages.identity;
  document.getElementById("password-error")!.textContent = messages.password;
  if (messages.identity || messages.password) return;
  const submit = form.querySelector('button[type="submit"]') as HTMLButtonElement;
  submit.disabled = true;
  submit.textContent = "Signing in";
  try {
    page.snapshot = (await callCommand("login_account", { identity, password })) as Snapshot;
  } catch (reason) {
    if (!page.reauth) failedIdentity = identity;
    render();
    openDialog(signInFailed(failureText(reason)));
    return;
  }
  failedIdentity = "";
  page.reauth = false;
  page.settingsOpen = false;
  page.nodes = [];
  page.nodesLoaded = false;
  page.pickerOpen = false;
  page.errorDismissed = false;
  render();
  // The stage names the account's node and offers Connect only once the
  // list is there.
  if (page.snapshot.activated) void loadNodes();
}

export function bindSignInForm(): void {
  const form = document.getElementById("auth-form") as HTMLFormElement | null;
  form?.addEventListener("submit", (event) => {
    event.preventDefault();
    void submitSignIn(form);
  });
}

export function openPortal(register: boolean): void {
  callCommand("open_portal", { register }).catch((reason) =>
    openDialog(portalFailed(failureText(reason))),
  );
}

onClick("open-portal", () => openPortal(false));
onClick("create-account", () => openPortal(true));
onClick("cancel-reauth", () => {
  page.reauth = false;
  render();
});
