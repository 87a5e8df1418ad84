// Disclosures on the sheet's pages stay open across rebuilds: a page shown
// again (after another tab, or with the sheet reopened) is written anew.
const open = new Set<string>();

export function disclosure(key: string, summary: string, body: string): string {
  return (
    `<details class="diagnostic-details" data-disclosure="${key}"${open.has(key) ? " open" : ""}>` +
    `<summary id="disclosure-${key}">${summary}</summary>${body}</details>`
  );
}

// `toggle` does not bubble; one capturing listener sees every disclosure.
document.addEventListener(
  "toggle",
  (event) => {
    const details = event.target;
    if (!(details instanceof HTMLDetailsElement) || !details.dataset.disclosure) return;
    if (details.open) open.add(details.dataset.disclosure);
    else open.delete(details.dataset.disclosure);
  },
  true,
);
