// The update notice, in the client shell and on the sign-in card.
import { callCommand, failureText } from "../core/bridge";
import { openDialog } from "../core/dialog";
import { escapeHtml, langAttribute } from "../core/format";
import { onClick } from "../core/clicks";
import { render } from "../core/redraw";
import { page } from "../core/state";
import type { Snapshot, UpdateNotice } from "../core/types";
import { downloadFailed } from "../core/dialog_catalogue";

export function updateNoticeMarkup(notice: UpdateNotice | null | undefined): string {
  if (!notice) return "";
  const title = notice.mandatory ? "Update required" : "Update available";
  const later = notice.mandatory
    ? ""
    : `<button id="update-later" class="text-button" type="button">Later</button>`;
  return (
    `<aside class="update-notice" role="status"><div class="update-text">` +
    `<strong>${title} · ${escapeHtml(notice.version)}</strong>` +
    `<p class="update-notes"${langAttribute(notice.notes)}>${escapeHtml(notice.notes)}</p></div>` +
    `<div class="update-actions"><button id="update-download" class="secondary" type="button">Download</button>` +
    `${later}</div></aside>`
  );
}

function download(): void {
  callCommand("open_update_download").catch((reason) =>
    openDialog(downloadFailed(failureText(reason), download)),
  );
}

function later(): void {
  // Refused while an update is required; nothing to tell the user then.
  callCommand("dismiss_update").then(
    (answer) => {
      page.snapshot = answer as Snapshot;
      render();
    },
    () => undefined,
  );
}

onClick("update-download", download);
onClick("update-later", later);
