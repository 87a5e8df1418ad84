// The one node-list loader: the start-up load, a sign-in and the picker.
import { callCommand, failureText } from "./bridge";
import { render } from "./redraw";
import { page } from "./state";
import type { NodeEntry } from "./types";

// Only the newest load's answer counts, so a slow earlier one cannot put an
// older list back.
let loadCount = 0;

export async function loadNodes(): Promise<void> {
  const own = ++loadCount;
  page.nodeListStatus = "loading";
  render();
  try {
    const nodes = (await callCommand("list_nodes")) as NodeEntry[];
    if (own !== loadCount) return;
    page.nodes = Array.isArray(nodes) ? nodes : [];
    page.nodesLoaded = true;
    page.nodeListError = "";
    page.nodeListStatus = page.nodes.length ? "normal" : "empty";
  } catch (reason) {
    if (own !== loadCount) return;
    page.nodeListError = failureText(reason);
    page.nodeListStatus = "error";
  }
  render();
}
