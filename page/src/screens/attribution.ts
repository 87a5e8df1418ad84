// The Attribution page: what this build ships or uses, with its licences.
// Every text here is fixed when the page is built.
import { DOWNLOAD_SITE } from "./auth";
import { escapeHtml } from "../core/format";
import { PAGE_VERSION, page } from "../core/state";
import { disclosure } from "./disclosures";
import bundledNotices from "../licenses/bundled-notices.txt?raw";
import geistLicense from "../licenses/Geist-OFL.txt?raw";
import gplLicense from "../licenses/GPL-3.0.txt?raw";
import lgplLicense from "../licenses/LGPL-2.1.txt?raw";
import jsonLicense from "../licenses/nlohmann-json-MIT.txt?raw";

export interface Component {
  name: string;
  description: string;
  licence: string;
  source: string;
  licenceUrl: string;
}

const GEOSITE_COMMIT = "a70ce9f1f078f129cd40500f0bc0aee6eb6d59cd";
const GEOIP_COMMIT = "b9c5e675b4d5359d4b47f4434fa7ae77e9991306";

export const COMPONENTS: Component[] = [
  {
    name: "sing-box",
    description: "1.13.19 · Proxy engine",
    licence: "GPL-3.0-or-later",
    source: "https://github.com/SagerNet/sing-box/tree/v1.13.19",
    licenceUrl: "https://github.com/SagerNet/sing-box/blob/v1.13.19/LICENSE",
  },
  {
    name: "sing-geosite",
    description: "SagerNet · Domain routing rules",
    licence: "GPL-3.0-or-later",
    source: `https://github.com/SagerNet/sing-geosite/tree/${GEOSITE_COMMIT}`,
    licenceUrl: `https://github.com/SagerNet/sing-geosite/blob/${GEOSITE_COMMIT}/LICENSE`,
  },
  {
    name: "sing-geoip",
    description: "SagerNet · IP routing rules",
    licence: "GPL-3.0-or-later",
    source: `https://github.com/SagerNet/sing-geoip/tree/${GEOIP_COMMIT}`,
    licenceUrl: `https://github.com/SagerNet/sing-geoip/blob/${GEOIP_COMMIT}/LICENSE`,
  },
  {
    name: "WebKitGTK with GTK",
    description: "The WebKitGTK and GTK Projects · Web view and window toolkit",
    licence: "LGPL-2.1-or-later",
    source: "https://webkitgtk.org/",
    licenceUrl: "https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html",
  },
  {
    name: "Geist",
    description: "The Geist Project Authors · Interface font",
    licence: "SIL OFL 1.1",
    source: "https://github.com/vercel/geist-font",
    licenceUrl: "https://github.com/vercel/geist-font/blob/main/OFL.txt",
  },
  {
    name: "nlohmann-json",
    description: "Niels Lohmann · JSON for Modern C++, compiled into the program",
    licence: "MIT",
    source: "https://github.com/nlohmann/json/tree/v3.11.2",
    licenceUrl: "https://github.com/nlohmann/json/blob/v3.11.2/LICENSE.MIT",
  },
];

export const NOTICES: { title: string; text: string }[] = [
  { title: "Bundled notices", text: bundledNotices },
  { title: "GPL-3.0 license", text: gplLicense },
  { title: "Geist license", text: geistLicense },
  { title: "WebKitGTK LGPL-2.1 license", text: lgplLicense },
  { title: "nlohmann-json MIT license", text: jsonLicense },
];

function link(id: string, url: string, text: string, className = ""): string {
  const cls = className ? ` class="${className}"` : "";
  return `<a id="${id}"${cls} href="${escapeHtml(url)}" target="_blank" rel="noopener noreferrer">${text}</a>`;
}

function componentRow(component: Component, index: number): string {
  return (
    `<div class="attribution-row"><div><strong>${escapeHtml(component.name)}</strong>` +
    `<small>${escapeHtml(component.description)}</small><small>${escapeHtml(component.licence)}</small></div>` +
    `<div class="attribution-links">${link(`source-${index}`, component.source, "Source ↗")}` +
    `${link(`license-${index}`, component.licenceUrl, "License ↗")}</div></div>`
  );
}

export function attributionPage(): string {
  const notices = NOTICES.map((notice, index) =>
    disclosure(
      `notice-${index}`,
      escapeHtml(notice.title),
      // Focusable, so the keyboard can scroll it too.
      `<pre id="notice-text-${index}" class="license-text" tabindex="0">${escapeHtml(notice.text)}</pre>`,
    ),
  ).join("");
  return (
    `<h3>Attribution</h3>` +
    `<div class="settings-group">` +
    `<h4 class="about-name">Hysteria 2 ${page.platform} Client Orn5</h4>` +
    `<p class="settings-note">v${PAGE_VERSION} · Made by Qorv</p>` +
    link("downloads-link", DOWNLOAD_SITE, "Downloads ↗", "settings-link") +
    `</div><div class="settings-group">` +
    `<p class="settings-note">Built with open-source software. Thank you to the maintainers and contributors.</p>` +
    COMPONENTS.map(componentRow).join("") +
    `<p class="settings-note">These projects do not endorse this client.</p></div>` +
    notices
  );
}
