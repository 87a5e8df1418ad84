// The page's whole state: one record, held in memory only.
import type { DialogRecord, MacPreferences, NodeEntry, PendingOperation, Snapshot } from "./types";

export type NodeListStatus = "normal" | "loading" | "error" | "empty";
export type SettingsTab = "account" | "appearance" | "connection" | "attribution";

export const PAGE_VERSION = __KIV_VERSION__;

export type PlatformWord = "Windows" | "MacOS" | "Linux";

// The platform the top bar, the Attribution page and the diagnostics report
// name, from the navigator's platform string; decided once at start.
export function platformWord(navigatorPlatform: string): PlatformWord {
  if (/mac/i.test(navigatorPlatform)) return "MacOS";
  if (/linux/i.test(navigatorPlatform)) return "Linux";
  return "Windows";
}

export interface PageState {
  snapshot: Snapshot | null;
  startupError: string;
  nodes: NodeEntry[];
  nodesLoaded: boolean;
  nodeListStatus: NodeListStatus;
  nodeListError: string;
  reauth: boolean;
  settingsOpen: boolean;
  settingsTab: SettingsTab;
  pickerOpen: boolean;
  pending: PendingOperation;
  generation: number;
  errorDismissed: boolean;
  dialog: DialogRecord | null;
  focusReturn: Element | null;
  accountRefresh: "fresh" | "loading" | "stale";
  macPreferences: MacPreferences | null;
  macBusy: boolean;
  macError: string;
  lastOverlays: string;
  lastPicker: string;
  isMac: boolean;
  platform: PlatformWord;
}

export const page: PageState = {
  snapshot: null,
  startupError: "",
  nodes: [],
  nodesLoaded: false,
  nodeListStatus: "normal",
  nodeListError: "",
  reauth: false,
  settingsOpen: false,
  settingsTab: "account",
  pickerOpen: false,
  pending: "none",
  generation: 0,
  errorDismissed: false,
  dialog: null,
  focusReturn: null,
  accountRefresh: "fresh",
  macPreferences: null,
  macBusy: false,
  macError: "",
  lastOverlays: "",
  lastPicker: "",
  isMac: false,
  platform: "Windows",
};

export const CONNECTING_PHASES = ["connecting", "authenticating", "tunneling", "routing"];

export function currentNodeId(state: PageState = page): string {
  return state.snapshot?.selectedNodeId || state.snapshot?.nodeId || "";
}

export function currentNode(state: PageState = page): NodeEntry | undefined {
  const id = currentNodeId(state);
  return state.nodes.find((node) => node.nodeId === id);
}

// The one node drawn with its own diagram layout, card and route badge.
export const FAST_NODE_ID = "my-prem";

export function isFastNode(nodeId: string): boolean {
  return nodeId === FAST_NODE_ID;
}

export function currentPhase(state: PageState = page): string {
  if (state.pickerOpen) return "selecting";
  if (state.pending !== "none" && state.pending !== "connecting") return "closing";
  if (currentNodeId(state) === "") return "idle";
  const status = state.snapshot?.status ?? "";
  if (status === "stopped" || (status === "error" && state.errorDismissed)) return "ready";
  return status;
}

export function isConnectingPhase(phase: string): boolean {
  return CONNECTING_PHASES.includes(phase);
}

// The one way a local change is made to the state copy: a new record.
export function withStatus(status: string, error: string): void {
  if (page.snapshot) page.snapshot = { ...page.snapshot, status, error };
}
