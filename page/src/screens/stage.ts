// The client shell and its centre stage: written once, then patched text by
// text and attribute by attribute so the diagram's transitions keep running.
import { formatBytes, messageLang, splitDisplayName } from "../core/format";
import { hooks, installHooks } from "../core/hooks";
import { setAttr, setFlag, setHiddenFromAT, setText } from "../core/patch";
import { currentNode, currentNodeId, currentPhase, isConnectingPhase, page, PAGE_VERSION } from "../core/state";
import type { NodeEntry } from "../core/types";
import { diagramMarkup } from "./diagram";
import { driveMotion, exitPromise, isFastLayout, refreshPhaseTitle, refreshRuleIndicator } from "./motion";
import { chevron } from "./icons";

const SETTINGS_GLYPH =
  '<svg class="settings-glyph" viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" ' +
  'stroke-width="1.5" stroke-linecap="round" aria-hidden="true"><path d="M4 8h10M18 8h2M4 16h2M10 16h10"/>' +
  '<circle cx="16" cy="8" r="2"/><circle cx="8" cy="16" r="2"/></svg>';

export function shellMarkup(): string {
  return (
    `<div class="client-shell">` +
    `<header id="topbar"><div class="wordmark">Hysteria 2 ${page.platform} Client Orn5 <small>v${PAGE_VERSION}</small></div>` +
    `<div class="top-actions"><button id="open-settings" class="icon-button" type="button" aria-label="Open settings">` +
    `${SETTINGS_GLYPH}</button></div></header>` +
    `<div id="update-slot"></div>` +
    `<main id="main-content" class="main-content">${stageMarkup()}</main>` +
    `<footer id="bottom"><button id="account-usage" type="button"></button>` +
    `<div class="footer-actions"><button id="route-mode" type="button"></button></div>` +
    `</footer></div><div id="overlays"></div>`
  );
}

function controlsMarkup(): string {
  const button = (id: string, kind: string, text: string, extra = "") =>
    `<button id="${id}" class="${kind}" type="button" hidden${extra}>${text}</button>`;
  return (
    `<div id="connection-controls" class="connection-controls">` +
    button("cancel", "secondary", "Cancel") +
    button("disconnect", "secondary", "Disconnect") +
    button("retry-connect", "secondary", "Retry") +
    button("change-node", "ghost", "Change node") +
    button("dismiss-error", "ghost", "Back") +
    button("busy-action", "secondary", "", " disabled") +
    `</div>`
  );
}

function stageMarkup(): string {
  return (
    `<section id="stage" class="center-stage" aria-label="VPN connection">` +
    `<div id="heading" class="heading"><div id="heading-stack" class="heading-stack">` +
    `<div id="node-heading" class="node-heading"><h1><button id="select-node" type="button" ` +
    `aria-controls="node-picker" aria-expanded="false"><span id="selected-name"></span>${chevron()}</button></h1>` +
    `<p id="selected-meta"></p></div>` +
    `<div id="phase-heading" class="phase-heading" aria-hidden="true" aria-live="polite" aria-atomic="true">` +
    `<h1 id="phase-title"></h1><p id="phase-subtitle"></p>` +
    `<button id="phase-node" class="phase-node" type="button" aria-label="Change node" ` +
    `aria-describedby="phase-node-name phase-cn2" aria-controls="node-picker" aria-haspopup="listbox" hidden>` +
    `<span id="phase-node-name"></span><span id="phase-cn2" class="route-badge" hidden>CN2</span>${chevron()}</button>` +
    `</div></div></div>` +
    `<div id="node-picker" class="picker" inert></div>` +
    diagramMarkup() +
    `<section id="session-panel" class="session-panel"><div id="session-toolbar" class="session-toolbar">` +
    controlsMarkup() +
    `</div><section id="connection-chart" class="connection-chart" aria-label="Connection chart" ` +
    `aria-hidden="true" inert>${hooks.chartMarkup()}</section><p id="session-note"></p></section>` +
    `</section>`
  );
}

function byId(id: string): HTMLElement | null {
  return document.getElementById(id);
}

export const ACTIVE_EXCLUDED = ["idle", "ready", "selecting"];
const CONTROLS = ["cancel", "disconnect", "retry-connect", "change-node", "dismiss-error", "busy-action"];

export function isActivePhase(phase: string): boolean {
  return !ACTIVE_EXCLUDED.includes(phase);
}

export function connectEnabled(phase: string): boolean {
  const node = currentNode();
  const status = page.snapshot?.status ?? "";
  return (
    phase === "ready" &&
    node !== undefined &&
    node.selectable &&
    node.available &&
    page.pending === "none" &&
    ["stopped", "connected", "error"].includes(status) &&
    (!page.snapshot?.updateRequired || status === "connected")
  );
}

export function shownControls(phase: string): string[] {
  if (isConnectingPhase(phase)) return ["cancel"];
  if (phase === "connected" || phase === "reconnecting") return ["disconnect"];
  if (phase === "error") return ["retry-connect", "change-node", "dismiss-error"];
  if (phase === "ready") return ["change-node"];
  if (phase === "closing") return ["busy-action"];
  return [];
}

export function phaseSubtitle(phase: string): string {
  if (phase === "error") return page.snapshot?.error || "Retry or change node.";
  if (phase === "reconnecting") return "Connection interrupted. Waiting for the network to recover.";
  return "";
}

export function sessionNote(phase: string): string {
  const node = currentNode();
  if (phase === "ready") {
    return node && (!node.available || !node.selectable) ? "This node is unavailable. Select another node." : "";
  }
  if (phase === "error" || phase === "reconnecting") return "Connection unconfirmed. Check your network and retry.";
  return "";
}

export function selectedName(phase: string, node: NodeEntry | undefined): string {
  if (phase === "selecting") return "Select VPN RootServer";
  if (node) {
    // A name without a country shows the city alone, not "City, ".
    const { city, country } = splitDisplayName(node.displayName);
    return country ? `${city}, ${country}` : city;
  }
  return currentNodeId() ? "Select another node" : "Select VPN RootServer";
}

export function selectedMeta(phase: string, node: NodeEntry | undefined): string {
  if (phase !== "ready" || !node) return "";
  return node.lineDescription.split("//")[0].trim();
}

export function remainingText(): string {
  const quota = page.snapshot?.quotaBytes ?? 0;
  if (quota <= 0) return "-/- GB";
  return `${formatBytes(Math.max(0, quota - (page.snapshot?.usedBytes ?? 0)))} remaining`;
}

export function routeModeText(mode: string | undefined): string {
  if (mode === "strict") return "Strict mode";
  if (mode === "rule") return "Rule mode";
  return "Global mode";
}

function focusTarget(phase: string, previous: string): HTMLElement | null {
  if (phase === "selecting") {
    const picker = byId("node-picker");
    return (
      picker?.querySelector<HTMLElement>(".node-card:not([disabled])") ??
      picker?.querySelector<HTMLElement>("#retry-nodes") ??
      picker?.querySelector<HTMLElement>("#close-nodes") ??
      null
    );
  }
  if (isConnectingPhase(phase)) return byId("cancel");
  if (phase === "connected") return byId(previous === "selecting" ? "phase-node" : "disconnect");
  if (phase === "ready") return byId(connectEnabled(phase) ? "connect" : "change-node");
  if (phase === "error") return byId("retry-connect");
  return byId("select-node");
}

export function patchStage(): void {
  const stage = byId("stage");
  if (!stage) return;
  const phase = currentPhase();
  const node = currentNode();
  const active = isActivePhase(phase);
  const previous = stage.dataset.phase ?? "";
  setAttr("stage", "data-phase", phase);
  setAttr("stage", "data-active", active ? "true" : "false");

  setText("selected-name", selectedName(phase, node));
  setText("selected-meta", selectedMeta(phase, node));
  setFlag("select-node", "disabled", active || phase === "selecting");
  setAttr("select-node", "aria-expanded", phase === "selecting" ? "true" : "false");
  setAttr("select-node", "aria-label", node ? `Change node: ${node.displayName}` : "Select a node");
  setFlag("node-heading", "inert", active);
  setHiddenFromAT("node-heading", active);
  setHiddenFromAT("phase-heading", !active);

  const subtitle = phaseSubtitle(phase);
  setText("phase-subtitle", subtitle);
  setAttr("phase-subtitle", "lang", messageLang(subtitle));
  setFlag("phase-subtitle", "hidden", phase === "connected");

  setText("phase-node-name", node?.displayName ?? "");
  const fast = isFastLayout();
  setFlag("phase-cn2", "hidden", !fast);
  setAttr("phase-node", "aria-describedby", fast ? "phase-node-name phase-cn2" : "phase-node-name");
  setAttr("phase-node", "aria-expanded", page.pickerOpen ? "true" : "false");

  setFlag("node-picker", "inert", phase !== "selecting" || hooks.selectionRunning());
  if (page.pickerOpen) {
    const markup = hooks.pickerMarkup();
    const picker = byId("node-picker");
    if (picker && markup !== page.lastPicker) {
      picker.innerHTML = markup;
      page.lastPicker = markup;
    }
  }

  setFlag("connection", "inert", active ? false : phase !== "ready");
  setFlag("connect", "disabled", !connectEnabled(phase));
  setFlag("retry-connect", "disabled", page.snapshot?.updateRequired === true);
  setAttr("connect", "tabindex", active ? "-1" : null);
  setHiddenFromAT("connect", active);

  const { city, country } = splitDisplayName(node?.displayName ?? "");
  setText("endpoint-city", city);
  setText("endpoint-country", country);
  setAttr("node-endpoint", "title", node?.displayName ?? "");

  driveMotion(phase, false);
  refreshPhaseTitle();
  refreshRuleIndicator();

  const shown = shownControls(phase);
  for (const id of CONTROLS) setFlag(id, "hidden", !shown.includes(id));
  setText("busy-action", page.pending === "cancelling" ? "Cancelling" : "Disconnecting");

  setText("session-note", sessionNote(phase));
  hooks.chartTick();

  // The names hold the shown text, so screen readers read the figures and
  // voice control can call the buttons by what they show.
  const remaining = remainingText();
  const mode = routeModeText(page.snapshot?.mode);
  setText("account-usage", remaining);
  setAttr("account-usage", "aria-label", `Open account usage: ${remaining}`);
  setText("route-mode", mode);
  setAttr("route-mode", "aria-label", `Open route mode settings: ${mode}`);

  if (previous && previous !== phase && !page.settingsOpen) {
    const target = focusTarget(phase, previous);
    // What had focus may have gone with the old phase: a dialog open over
    // the change hands focus to the new phase's control when it closes.
    if (page.dialog) page.focusReturn = target ?? page.focusReturn;
    else target?.focus({ preventScroll: true });
  }
}

installHooks({ shellMarkup, patchStage, driveMotion, exitPromise });
