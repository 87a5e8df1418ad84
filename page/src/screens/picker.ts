// The node picker: the account's nodes inside the stage, the choice of one,
// and the switch of a live connection to another node.
import { nodeNotChanged, switchNode } from "../core/dialog_catalogue";
import { callCommand, failureText } from "../core/bridge";
import { onClick, onDataClick } from "../core/clicks";
import { closeDialog, openDialog } from "../core/dialog";
import { escapeHtml, formatMultiplier, langAttribute, splitDisplayName } from "../core/format";
import { hooks, installHooks } from "../core/hooks";
import { loadNodes } from "../core/nodes";
import { connectFlow, nextFrames, raiseGeneration } from "../core/ops";
import { render } from "../core/redraw";
import { currentNodeId, isFastNode, page } from "../core/state";
import type { NodeEntry, Snapshot } from "../core/types";

// Selectable before not, available before not, recommended first, then as
// answered (the sort is stable).
export function orderNodes(nodes: NodeEntry[]): NodeEntry[] {
  const rank = (node: NodeEntry) => (node.selectable ? 0 : 4) + (node.available ? 0 : 2) + (node.default ? 0 : 1);
  return [...nodes].sort((a, b) => rank(a) - rank(b));
}

export const cardEnabled = (node: NodeEntry) => node.selectable && node.available;

export function stateWord(node: NodeEntry, currentId: string): string {
  if (!cardEnabled(node)) return "Unavailable";
  if (node.nodeId === currentId) return "Selected";
  return node.default ? "Recommended" : "Available";
}

export function carrierText(node: NodeEntry): string {
  if (cardEnabled(node)) return node.lineDescription;
  return node.unavailableReason ? `Unavailable: ${node.unavailableReason}` : "Unavailable";
}

const BOLT = '<span class="bolt-flow" aria-hidden="true"></span>';

export function cardMarkup(node: NodeEntry, currentId: string): string {
  const { city, country } = splitDisplayName(node.displayName);
  const fast = isFastNode(node.nodeId);
  const multiplier = formatMultiplier(node.usageMultiplierTenths);
  return (
    `<button class="node-card${fast ? " fast-node" : ""}" type="button" role="option" ` +
    `data-node="${escapeHtml(node.nodeId)}" aria-selected="${node.nodeId === currentId}"` +
    `${cardEnabled(node) ? "" : " disabled"} title="${escapeHtml(`${node.displayName}. ${node.lineDescription}`)}">` +
    `<span class="node-name"><span class="node-city">${escapeHtml(city)}</span>` +
    `<span class="node-country">${escapeHtml(country)}</span></span>` +
    `<span class="node-metric">${fast ? BOLT : ""}<span>${stateWord(node, currentId)}</span></span>` +
    `<span class="node-description"><span class="node-carrier">${escapeHtml(carrierText(node))}</span>` +
    `<span class="node-stats">Latency unavailable${multiplier ? `<em>${multiplier}</em>` : ""}</span></span>` +
    `</button>`
  );
}

function emptyBlock(heading: string, text: string, button: string): string {
  return (
    `<div class="node-empty"><h2>${heading}</h2><p${langAttribute(text)}>${escapeHtml(text)}</p>` +
    `<button id="retry-nodes" class="secondary" type="button">${button}</button></div>`
  );
}

function listBody(): string {
  switch (page.nodeListStatus) {
    case "loading":
      return `<div class="node-list" aria-busy="true">${'<div class="skeleton"></div>'.repeat(3)}</div>`;
    case "error":
      return emptyBlock(
        "Nodes could not be loaded",
        page.nodeListError || "This is a fetch failure, not an empty list.",
        "Try again",
      );
    case "empty":
      return emptyBlock("No nodes are assigned", "Your account currently has no routes.", "Refresh");
    default: {
      const currentId = currentNodeId();
      const cards = orderNodes(page.nodes).map((node) => cardMarkup(node, currentId));
      return `<div class="node-list" role="listbox" aria-label="VPN nodes">${cards.join("")}</div>`;
    }
  }
}

export function pickerMarkup(): string {
  const loading = page.nodeListStatus === "loading";
  return (
    `<div class="node-panel"><div class="node-panel-head"><span>Available routes</span>` +
    `<button id="refresh-nodes" class="text-button" type="button"${loading ? " disabled" : ""}>Refresh</button></div>` +
    `${listBody()}</div>` +
    `<div class="action-row"><button id="close-nodes" class="ghost" type="button">Close ↑</button></div>`
  );
}

export function openPicker(): void {
  page.pickerOpen = true;
  if (page.nodesLoaded) render();
  else void loadNodes();
}

function closePicker(): void {
  page.pickerOpen = false;
}

function setPickerInert(): void {
  const picker = document.getElementById("node-picker");
  if (picker) picker.inert = true;
}

// A selection that keeps the connection: the picker stays up, and no poll
// render may hand it back to the pointer, until select_node answers. Held
// as that selection's generation, so only it lets go.
let plainSelection = 0;
const selectionRunning = () => plainSelection !== 0;

export async function selectNode(nodeId: string, switching: boolean): Promise<void> {
  if (page.pending !== "none" || selectionRunning()) return;
  const generation = raiseGeneration();
  let succeeded = false;
  if (switching) {
    page.pickerOpen = false;
    page.pending = "switching";
  } else {
    plainSelection = generation;
  }
  setPickerInert();
  if (switching) render();
  // A plain selection holds no pending operation, so a connect may start
  // while it runs: answers older than that connect are dropped, and its
  // pending state is left to it.
  const take = (answer: unknown) => {
    if (page.generation === generation) page.snapshot = answer as Snapshot;
  };
  try {
    if (switching) {
      if (!page.isMac) take(await callCommand("disconnect"));
      await hooks.exitPromise();
    }
    take(await callCommand("select_node", { nodeId }));
    succeeded = true;
  } catch (reason) {
    try {
      take(await callCommand("get_state"));
    } catch {
      // The state stays as the last answer left it.
    }
    openDialog(nodeNotChanged(failureText(reason), openPicker));
  }
  if (switching) await hooks.exitPromise();
  if (plainSelection === generation) plainSelection = 0;
  // The picker and the pending state are this selection's only while no
  // other operation has started since; one that has owns them now, even
  // when it holds the same value ("switching").
  if (page.generation !== generation) return render();
  page.pickerOpen = false;
  if (switching) page.pending = "none";
  const connected = page.snapshot?.status === "connected";
  // Moved live without a disconnect (macOS): replay the steps from "morph".
  if (succeeded && switching && connected) hooks.driveMotion("connecting", false);
  render();
  if (!succeeded || !switching || connected) return;
  await nextFrames(2);
  if (page.generation === generation) await connectFlow();
}

export function chooseNode(nodeId: string): void {
  const snapshot = page.snapshot;
  if (!snapshot || page.pending !== "none" || selectionRunning()) return;
  if (snapshot.status !== "connected") return void selectNode(nodeId, false);
  if (nodeId === currentNodeId()) {
    closePicker();
    return render();
  }
  const name = page.nodes.find((node) => node.nodeId === nodeId)?.displayName ?? nodeId;
  const keepCurrent = () => {
    closePicker();
    closeDialog();
  };
  openDialog(switchNode(name, () => void selectNode(nodeId, true), keepCurrent));
}

installHooks({ pickerMarkup, closePicker, selectionRunning });
for (const id of ["select-node", "change-node", "phase-node"]) onClick(id, openPicker);
onClick("close-nodes", () => {
  closePicker();
  render();
});
for (const id of ["refresh-nodes", "retry-nodes"]) onClick(id, () => void loadNodes());
onDataClick("node", (_button, nodeId) => chooseNode(nodeId));
