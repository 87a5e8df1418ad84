// The settings sheet: openers, tabs, the rebuild bookkeeping, closing, and
// the Account, Appearance and Connection pages with their flows.
import { callCommand, failureText } from "../core/bridge";
import { onClick, onDataClick } from "../core/clicks";
import { closeDialog, openDialog, returnFocus } from "../core/dialog";
import { escapeHtml, formatBytes, formatDate, formatPercent, langAttribute } from "../core/format";
import { hooks, installHooks } from "../core/hooks";
import { needsSignIn } from "../core/ops";
import { render } from "../core/redraw";
import { page, type SettingsTab } from "../core/state";
import type { Snapshot } from "../core/types";
import {
  accountRefreshFailed,
  couldNotSignOut,
  enableStrict,
  leaveStrict,
  routeModeNotChanged,
  signOutConfirm,
} from "../core/dialog_catalogue";
import { chooseReduceMotion, reduceMotionChosen, reducedMotion, systemReducesMotion, themeChoice } from "../core/theme";
import { attributionPage } from "./attribution";
import { connectionDiagnostics, patchDiagnostics } from "./diagnostics";

const TABS: SettingsTab[] = ["account", "appearance", "connection", "attribution"];

export interface Usage {
  used: number;
  quota: number;
  remaining: number;
  percent: number;
}

export function usageOf(snapshot: Snapshot): Usage {
  const used = Math.max(0, snapshot.usedBytes);
  const quota = Math.max(0, snapshot.quotaBytes);
  return {
    used,
    quota,
    remaining: Math.max(0, quota - used),
    percent: quota > 0 ? Math.min(100, (used / quota) * 100) : 0,
  };
}

function usageButton(usage: Usage): string {
  const planned = usage.quota > 0;
  return (
    `<button id="settings-usage" class="settings-usage" type="button">` +
    `<strong>${planned ? formatBytes(usage.remaining) : "-/- GB"}</strong><span>remaining</span>` +
    `<span>${planned ? `${formatBytes(usage.used)} / ${formatBytes(usage.quota)} used` : "No active plan"}</span>` +
    `</button>`
  );
}

function accountPage(snapshot: Snapshot): string {
  const usage = usageOf(snapshot);
  const planned = usage.quota > 0;
  const used = formatBytes(usage.used);
  const quota = formatBytes(usage.quota);
  const loading = page.accountRefresh === "loading";
  const planEnds = snapshot.resetAt > 0 ? formatDate(snapshot.resetAt) : "";
  return (
    `<h3>Account</h3>` +
    `<div class="settings-group"><div class="setting-row spread account-identity">` +
    `<div><strong>${escapeHtml(snapshot.account)}</strong>` +
    `<p>${needsSignIn(snapshot) ? "Sign-in needed" : "Signed in"}</p></div>` +
    `<div class="settings-actions">` +
    `<button id="open-portal" class="text-button" type="button">Velmora Portal ↗</button>` +
    `<button id="sign-out" class="secondary" type="button">Sign out</button></div></div></div>` +
    `<div class="settings-group"><div class="settings-group-heading"><h4>Usage</h4>` +
    `<button id="refresh-account" class="text-button" type="button"${loading ? " disabled" : ""}>` +
    `${loading ? "Updating" : "Refresh"}</button></div>` +
    `<div class="quota-summary"><span>${planned ? `<strong>${used}</strong> / ${quota}` : "-/- GB"}</span>` +
    `<span>${planned ? `${formatPercent(usage.percent)} used` : "No active plan"}</span></div>` +
    `<progress class="quota-progress" max="100" value="${usage.percent}" aria-label="Data usage" ` +
    `aria-valuetext="${used} used of ${quota}"></progress>` +
    `<p class="quota-remaining">${planned ? `${formatBytes(usage.remaining)} remaining` : "Your first allowance starts a 30-day plan."}</p>` +
    (planEnds ? `<p class="settings-note">Plan ends: ${planEnds}</p>` : "") +
    (page.accountRefresh === "stale"
      ? `<p class="quota-status warning" role="status">Could not refresh. Showing last known usage.</p>`
      : "") +
    `</div>` +
    (snapshot.migrationError
      ? `<button id="account-error" class="text-button danger" type="button">Review account error</button>`
      : "")
  );
}

function segmented(label: string, attribute: string, options: [string, string][], active: string): string {
  const buttons = options
    .map(
      ([value, text]) =>
        `<button id="${attribute}-${value}" type="button" data-${attribute}="${value}"${value === active ? ' class="active"' : ""}>${text}</button>`,
    )
    .join("");
  return `<div class="segmented" role="group" aria-label="${label}">${buttons}</div>`;
}

function appearancePage(): string {
  const system = systemReducesMotion() ? " Also enabled by your system." : "";
  return (
    `<h3>Appearance</h3>` +
    `<div class="setting-row setting-control"><div><strong>Theme</strong></div>` +
    segmented(
      "Theme",
      "theme",
      [
        ["system", "System"],
        ["light", "Light"],
        ["dark", "Dark"],
      ],
      themeChoice(),
    ) +
    `</div>` +
    `<div class="setting-row spread"><div><strong>Reduce motion</strong>` +
    `<p>Use instant state changes and a still connect ring.${system}</p></div>` +
    `<label class="toggle"><input id="reduce-motion" type="checkbox"${reduceMotionChosen() ? " checked" : ""}>` +
    `<span class="toggle-track" aria-hidden="true"></span><span class="sr-only">Reduce motion</span></label></div>`
  );
}

const MODE_NOTES: Record<string, string> = {
  strict:
    "Full tunnel for IPv4, IPv6 and DNS. No mainland direct-routing whitelist. Disconnecting or quitting restores normal networking.",
  rule: "Mainland China routes connect directly; other traffic uses the selected node.",
};

function connectionPage(snapshot: Snapshot): string {
  const note = MODE_NOTES[snapshot.mode] ?? "Internet traffic handled by this client uses the selected node.";
  return (
    `<h3>Connection</h3>` +
    `<div class="setting-row setting-control"><div><strong>Route mode</strong></div>` +
    segmented(
      "Route mode",
      "mode",
      [
        ["rule", "Rule"],
        ["global", "Global"],
        ["strict", "Strict"],
      ],
      snapshot.mode,
    ) +
    `</div><p class="settings-note">${note}</p>` +
    (snapshot.error
      ? `<p class="settings-note warning" role="status"${langAttribute(snapshot.error)}>${escapeHtml(snapshot.error)}</p>`
      : "") +
    connectionDiagnostics()
  );
}

function pageMarkup(snapshot: Snapshot): string {
  switch (page.settingsTab) {
    case "appearance":
      return appearancePage();
    case "connection":
      return connectionPage(snapshot);
    case "attribution":
      return attributionPage();
    default:
      return accountPage(snapshot);
  }
}

// The render keeps the shown sheet's elements and changes only what its
// markup changed; elements are matched by id, and every focusable one has
// one. Another tab's page is a new element (its content's id names the tab).

// What the overlay held before a render, noted while its markup is built.
let before: { sheet: Element | null; tab: string; scroll: number } = { sheet: null, tab: "", scroll: 0 };

function selectedTab(sheet: Element | null): string {
  return sheet?.querySelector('.settings-tab[aria-selected="true"]')?.getAttribute("data-tab") ?? "";
}

export function settingsMarkup(): string {
  const snapshot = page.snapshot;
  if (!snapshot) return "";
  const shown = document.querySelector(".settings-sheet");
  before = { sheet: shown, tab: selectedTab(shown), scroll: shown?.querySelector(".settings-content")?.scrollTop ?? 0 };
  const tabs = TABS.map((tab) => {
    const selected = tab === page.settingsTab;
    return (
      `<button id="tab-${tab}" class="settings-tab" type="button" role="tab" data-tab="${tab}" aria-selected="${selected}">` +
      `${tab[0].toUpperCase()}${tab.slice(1)}</button>`
    );
  }).join("");
  return (
    `<button id="settings-backdrop" class="sheet-backdrop" type="button" aria-label="Close settings"></button>` +
    `<aside id="settings-sheet" class="settings-sheet" aria-label="Settings">` +
    `<header class="settings-toolbar"><h2>Settings</h2>` +
    `<button id="close-settings" class="icon-button" type="button" aria-label="Close settings">×</button></header>` +
    `<nav class="settings-nav" aria-label="Settings sections"><div class="settings-nav-links" role="tablist">${tabs}</div>` +
    `${usageButton(usageOf(snapshot))}</nav>` +
    `<div id="settings-content-${page.settingsTab}" class="settings-content">` +
    `<section class="settings-page">${pageMarkup(snapshot)}</section></div>` +
    `</aside>`
  );
}

// After a render: a sheet written anew over a shown one keeps still and its
// page's scroll position; a new tab's page moves in.
function settleSheet(): void {
  const sheet = document.querySelector<HTMLElement>(".settings-sheet");
  if (!sheet || !before.sheet) return;
  const tab = selectedTab(sheet);
  const content = sheet.querySelector<HTMLElement>(".settings-content");
  if (before.sheet !== sheet) {
    sheet.classList.add("was-open");
    if (before.tab === tab && content) content.scrollTop = before.scroll;
  }
  if (before.tab !== tab && !reducedMotion()) {
    content?.querySelector(".settings-page")?.animate(
      [
        { opacity: 0, transform: "translateY(6px)" },
        { opacity: 1, transform: "none" },
      ],
      { duration: 240, easing: "cubic-bezier(.22,1,.36,1)" },
    );
  }
  // A later render that writes nothing moves nothing.
  before = { sheet, tab, scroll: 0 };
}

const boundSwitches = new WeakSet<Element>();

function bindReduceMotion(): void {
  const input = document.getElementById("reduce-motion") as HTMLInputElement | null;
  if (!input || boundSwitches.has(input)) return;
  boundSwitches.add(input);
  input.addEventListener("change", () => chooseReduceMotion(input.checked));
}

// The element focus goes back to once the sheet has closed; the dialogs
// keep their own.
let sheetReturn: Element | null = null;

function openSheet(tab: SettingsTab | null, returnTo: Element | null): void {
  sheetReturn = returnTo;
  page.focusReturn = returnTo;
  if (tab) page.settingsTab = tab;
  page.settingsOpen = true;
  render();
  requestAnimationFrame(() => document.getElementById("close-settings")?.focus());
}

function finished(animation: Animation): Promise<unknown> {
  return animation.finished.catch(() => undefined);
}

export async function closeSettings(animate: boolean): Promise<void> {
  if (!page.settingsOpen) return;
  const sheet = document.querySelector<HTMLElement>(".settings-sheet");
  if (!animate || !sheet) {
    page.settingsOpen = false;
    render();
    return;
  }
  if (sheet.dataset.closing === "true") return;
  sheet.dataset.closing = "true";
  sheet.inert = true;
  if (!reducedMotion()) {
    const backdrop = document.getElementById("settings-backdrop");
    const timing = { duration: 200, easing: "cubic-bezier(.4,0,.2,1)", fill: "forwards" as const };
    // From wherever the sheet stands (its entry may still be running).
    const moves = [sheet.animate({ opacity: 0, transform: "translateX(100%)" }, timing)];
    if (backdrop) moves.push(backdrop.animate([{ opacity: 1 }, { opacity: 0 }], { duration: 200, fill: "forwards" }));
    await Promise.all(moves.map(finished));
  }
  delete sheet.dataset.closing;
  page.settingsOpen = false;
  render();
  returnFocus(sheetReturn);
}

export async function refreshAccount(): Promise<void> {
  page.accountRefresh = "loading";
  render();
  try {
    page.snapshot = (await callCommand("refresh_account")) as Snapshot;
    page.accountRefresh = "fresh";
  } catch {
    // The native side keeps its reason in migrationError.
    page.accountRefresh = "stale";
  }
  render();
}

export async function signOut(confirmed = false): Promise<void> {
  if (!confirmed && page.snapshot?.mode === "strict") {
    openDialog(leaveStrict("Sign out", () => void signOut(true)));
    return;
  }
  if (page.dialog) closeDialog();
  try {
    page.snapshot = (await callCommand("logout")) as Snapshot;
    page.settingsOpen = false;
    page.nodes = [];
    page.nodesLoaded = false;
  } catch (reason) {
    openDialog(couldNotSignOut(failureText(reason), () => void signOut()));
  }
  render();
}

export async function changeMode(mode: string, confirmed = false): Promise<void> {
  const current = page.snapshot?.mode;
  if (!page.snapshot || mode === current) return;
  if (!confirmed && mode === "strict") {
    await closeSettings(true);
    hooks.closePicker();
    openDialog(enableStrict(() => void changeMode(mode, true)));
    return;
  }
  if (!confirmed && current === "strict") {
    openDialog(leaveStrict("Change mode", () => void changeMode(mode, true)));
    return;
  }
  try {
    page.snapshot = (await callCommand("set_mode", { mode })) as Snapshot;
  } catch (reason) {
    openDialog(routeModeNotChanged(failureText(reason)));
  }
  render();
}

installHooks({
  settingsMarkup,
  closeSettings: (animate) => void closeSettings(animate),
  bindFresh: () => {
    settleSheet();
    bindReduceMotion();
    patchDiagnostics();
  },
});

onClick("open-settings", (button) => openSheet(null, button));
for (const id of ["account-usage", "settings-usage"]) {
  onClick(id, () => openSheet("account", document.getElementById("account-usage")));
}
onClick("route-mode", (button) => openSheet("connection", button));
onClick("close-settings", () => void closeSettings(true));
onClick("settings-backdrop", () => void closeSettings(true));
onDataClick("tab", (_button, tab) => {
  if (!TABS.includes(tab as SettingsTab)) return;
  page.settingsTab = tab as SettingsTab;
  render();
});
onDataClick("mode", (_button, mode) => void changeMode(mode));
onClick("refresh-account", () => void refreshAccount());
onClick("account-error", () =>
  openDialog(accountRefreshFailed(page.snapshot?.migrationError ?? "", () => void refreshAccount())),
);
onClick("sign-out", () =>
  openDialog(signOutConfirm(page.snapshot?.status === "connected", () => void signOut())),
);
