// The connection diagram's markup: stations and links, all present from the
// start; the stylesheet shows and places them by the diagram's attributes.
import { BUILDING, CLOUD, GLOBE, KEY, POWER, SERVER, icon } from "./icons";

function station(id: string, drawing: string, caption: string, extra = ""): string {
  return (
    `<div id="${id}" class="endpoint"${extra}><span class="endpoint-icon">${drawing}</span>` +
    `<span class="endpoint-caption">${caption}</span></div>`
  );
}

const link = (id: string, extra = "") => `<span id="${id}" class="link${extra}"></span>`;

const LAPTOP =
  '<svg class="button-core" viewBox="0 0 44 44" width="44" height="44" fill="none" aria-hidden="true">' +
  '<rect class="laptop-screen" x="10" y="11" width="24" height="16" rx="2"/>' +
  '<path class="laptop-outline" pathLength="1" d="M12 11h20a2 2 0 0 1 2 2v14H10V13a2 2 0 0 1 2-2zM6 30h32l-2.5 3.5h-27z"/>' +
  "</svg>";

const CLOUD_TRAIL =
  '<svg class="cdn-speed-trail" viewBox="0 0 24 24" width="24" height="24" fill="none" aria-hidden="true">' +
  '<path d="M7 18.5h10a4 4 0 0 0 .6-7.95A5.5 5.5 0 0 0 7.1 9.1 4.75 4.75 0 0 0 7 18.5z" pathLength="1"/></svg>';

const PACKET =
  '<span id="strict-packet" class="strict-packet"><i></i><i></i><i></i><b class="packet-box"></b></span>';

export function diagramMarkup(): string {
  return (
    `<div id="connection" class="connection" inert>` +
    `<div id="auth-pair" class="auth-pair">` +
    `<div id="button-mover" class="button-mover">` +
    `<button id="connect" class="morph-object" type="button" disabled>` +
    `<span class="button-surface"></span><span class="button-edge"></span>` +
    `<span class="button-label">${icon(POWER, 18)}<span>Connect</span></span>${LAPTOP}</button>` +
    `<span id="local-caption" class="local-caption">Local</span>` +
    `<span id="rule-indicator" class="rule-indicator"><span>Rule Whitelist</span><i></i></span>` +
    `</div>` +
    link("link-auth") +
    `<span id="strict-network" class="strict-network">${PACKET}</span>` +
    station("auth-endpoint", icon(KEY), "Auth") +
    station("cdn-endpoint", icon(CLOUD) + CLOUD_TRAIL, "CDN") +
    `</div>` +
    link("link-node", " link-node") +
    link("link-local") +
    link("link-web") +
    `<div id="node-mover" class="node-mover">` +
    `<div id="node-endpoint" class="endpoint"><span class="endpoint-icon">${icon(SERVER)}</span>` +
    `<span class="endpoint-caption"><span id="endpoint-city"></span><span id="endpoint-country"></span></span></div>` +
    `</div>` +
    station("strict-network-endpoint", icon(BUILDING), "Local network", ' aria-hidden="true"') +
    station("strict-internet", icon(GLOBE), "Internet", ' aria-hidden="true"') +
    station("web-endpoint", icon(GLOBE), "Web") +
    `</div>`
  );
}
