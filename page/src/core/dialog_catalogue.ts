// The catalogue of dialogs. Each builder takes the flows its buttons start;
// "close" in a button means close the dialog and nothing else.
import { closeDialog } from "./dialog";
import type { DialogRecord } from "./types";

type Action = () => void;

function closeThen(action: Action): Action {
  return () => {
    closeDialog();
    action();
  };
}

function failure(
  title: string,
  body: string,
  primary: string,
  secondary: string,
  onPrimary: Action = closeDialog,
): DialogRecord {
  return { title, body, primary, secondary, onPrimary };
}

export const signInFailed = (error: string) => failure("Sign in failed", error, "Try again", "Close");

export const portalFailed = (error: string) =>
  failure("Could not open Velmora Portal", error, "Close", "Back");

export const downloadFailed = (error: string, retry: Action) =>
  failure("Download could not open", error, "Retry", "Close", closeThen(retry));

export const switchNode = (
  displayName: string,
  switchAndConnect: Action,
  keepCurrent: Action,
): DialogRecord => ({
  title: "Switch node?",
  body: `The current connection will end before ${displayName} starts. Cancel keeps the current route.`,
  primary: "Switch and connect",
  secondary: "Keep current",
  onPrimary: closeThen(switchAndConnect),
  onSecondary: keepCurrent,
});

export const nodeNotChanged = (error: string, tryAnother: Action) =>
  failure("Node was not changed", error, "Try another", "Close", closeThen(tryAnother));

export const signInAgain = (enterReauth: Action): DialogRecord => ({
  title: "Sign in again",
  body: "Use your account password. If you haven't set one, open Velmora Portal. Your saved account and route will be kept.",
  primary: "Sign in",
  secondary: "Close",
  onPrimary: closeThen(enterReauth),
});

// Asked before anything that ends strict protection; `label` names the action.
export const leaveStrict = (label: string, action: Action): DialogRecord => ({
  title: "Leave Strict mode?",
  body: "Continuing restores direct network access. Your traffic will no longer be protected by the full tunnel.",
  primary: label,
  secondary: "Stay protected",
  onPrimary: closeThen(action),
  safeFocus: true,
});

export const couldNotDisconnect = (error: string, retry: Action) =>
  failure("Could not disconnect", error, "Retry", "Close", closeThen(retry));

export const enableStrict = (enable: Action): DialogRecord => ({
  title: "Enable Strict mode?",
  body:
    "Use a full tunnel for IPv4, IPv6 and DNS, without the mainland routing whitelist. " +
    "Administrator approval may be required, and switching can briefly interrupt your connection. " +
    "Disconnecting or quitting restores direct network access. Strict mode is not a kill switch.",
  primary: "Enable Strict mode",
  secondary: "Keep current mode",
  onPrimary: closeThen(enable),
  strictWarning: true,
  safeFocus: true,
  focusReturnId: "route-mode",
});

export const routeModeNotChanged = (error: string) =>
  failure("Route mode was not changed", error, "Close", "Cancel");

export const signOutConfirm = (connected: boolean, signOut: Action): DialogRecord => ({
  title: "Sign out?",
  body: connected
    ? "Signing out will disconnect the active route and clear this account from the device."
    : "This account and its saved node will be cleared from the device.",
  primary: "Sign out",
  secondary: "Cancel",
  onPrimary: signOut,
});

export const couldNotSignOut = (error: string, retry: Action) =>
  failure("Could not sign out", error, "Retry", "Close", retry);

export const accountRefreshFailed = (migrationError: string, retry: Action) =>
  failure("Account could not be refreshed", migrationError, "Retry", "Close", closeThen(retry));

export const couldNotCopy = (error: string, retry: Action) =>
  failure("Could not copy", error, "Retry", "Close", closeThen(retry));

export const couldNotSave = (error: string, retry: Action) =>
  failure("Could not save", error, "Retry", "Close", closeThen(retry));

export const couldNotQuit = (error: string) => failure("Could not quit", error, "Close", "Stay protected");

export const strictProtectionEnded = () =>
  failure(
    "Strict protection ended",
    "The tunnel stopped unexpectedly. Direct network access may have resumed. Reconnect before continuing sensitive activity.",
    "Close",
    "Close",
  );
