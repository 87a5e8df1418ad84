// The JSON forms the native side sends, as the page reads them.

export interface UpdateNotice {
  version: string;
  mandatory: boolean;
  notes: string;
  url?: string;
}

export interface Snapshot {
  rttMs: number | null;
  nodeLoadPercent: number | null;
  activated: boolean;
  reauthRequired: boolean;
  account: string;
  usedBytes: number;
  quotaBytes: number;
  resetAt: number;
  mode: string;
  status: string;
  error: string;
  downloadBps: number;
  uploadBps: number;
  tip: string;
  accountMode: boolean;
  migrationClaimed: boolean;
  canAutoClaim: boolean;
  migrationError: string;
  nodeId: string;
  selectedNodeId: string;
  updateRequired: boolean;
  updateNotice: UpdateNotice | null;
}

export interface NodeEntry {
  nodeId: string;
  displayName: string;
  lineDescription: string;
  accentToken?: string;
  usageMultiplierTenths: number;
  default: boolean;
  selectable: boolean;
  available: boolean;
  status?: string;
  unavailableReason: string | null;
  cpuPercent?: number | null;
  cpuSampledAt?: number | null;
}

export interface MacPreferences {
  showDock: boolean;
  launchAtLogin: boolean;
}

export type PendingOperation = "none" | "connecting" | "cancelling" | "switching" | "disconnecting";

export interface DialogRecord {
  title: string;
  body: string;
  primary: string;
  secondary: string;
  onPrimary: () => void;
  onSecondary?: () => void;
  strictWarning?: boolean;
  // The strict dialogs hand focus on to their safe choice.
  safeFocus?: boolean;
  // Where focus goes when it closes, instead of the element focused at opening.
  focusReturnId?: string;
}
