// Markup written over a shown one: which elements stay the same objects
// (a press on them still ends in a click) and what the document then holds.
import { describe, expect, it } from "vitest";
import { patchMarkup } from "@page/core/patch";

interface Case {
  name: string;
  first: string;
  // What the page's own code does to the written elements before the next write.
  change?: (root: HTMLElement) => void;
  second: string;
  kept: string[];
  replaced?: string[];
  // The document afterwards, when not `second` itself.
  html?: string;
}

describe("writing markup over a shown one", () => {
  it.each<Case>([
    // Values that change in place.
    {
      name: "a new text keeps its element",
      first: `<aside id="s"><strong>46.8 GB</strong><button id="b">Refresh</button></aside>`,
      second: `<aside id="s"><strong>45.8 GB</strong><button id="b">Refresh</button></aside>`,
      kept: ["#s", "strong", "#b"],
    },
    {
      name: "a new attribute keeps its element; what the page's code added stays",
      first: `<aside id="s" class="sheet"><button id="b" disabled="">Updating</button></aside>`,
      change: (root) => root.querySelector("#s")!.classList.add("was-open"),
      second: `<aside id="s" class="sheet"><button id="b">Refresh</button></aside>`,
      kept: ["#s", "#b"],
      html: `<aside id="s" class="sheet was-open"><button id="b">Refresh</button></aside>`,
    },
    {
      name: "a text the page's code wrote into an unchanged element stays",
      first: `<div id="c"><pre id="r"></pre><button id="b">Copy report</button></div>`,
      change: (root) => (root.querySelector("#r")!.textContent = "rate=5"),
      second: `<div id="c"><pre id="r"></pre><button id="b">Copied</button></div>`,
      kept: ["#c", "#r", "#b"],
      html: `<div id="c"><pre id="r">rate=5</pre><button id="b">Copied</button></div>`,
    },
    // Nodes that come and go keep the others.
    {
      name: "a node put in keeps the ones after it",
      first: `<div id="c"><p>Rule</p><details id="d"><summary id="s">Report</summary></details></div>`,
      second: `<div id="c"><p>Rule</p><p class="warning">Failed</p><details id="d"><summary id="s">Report</summary></details></div>`,
      kept: ["#c", "p", "#d", "#s"],
    },
    {
      name: "a node taken out keeps the ones after it",
      first: `<div id="c"><p>Rule</p><p class="warning">Failed</p><details id="d"></details></div>`,
      second: `<div id="c"><p>Rule</p><details id="d"></details></div>`,
      kept: ["#c", "p", "#d"],
    },
    {
      name: "a node added at the end keeps the others",
      first: `<div id="c"><button id="a">A</button></div>`,
      second: `<div id="c"><button id="a">A</button><button id="e">Review</button></div>`,
      kept: ["#c", "#a"],
    },
    // What is another element.
    {
      name: "another id or tag is a new element",
      first: `<div id="c"><div id="tab-account"><h3>Account</h3></div><p>x</p></div>`,
      second: `<div id="c"><div id="tab-appearance"><h3>Appearance</h3></div><span>x</span></div>`,
      kept: ["#c"],
      replaced: ["h3", "#c > :last-child"],
    },
    {
      name: "at the top, an element without an id is new once its markup changes",
      first: `<div class="backdrop"></div><section class="modal">Sign out?</section>`,
      second: `<div class="backdrop"></div><section class="modal">Could not sign out</section>`,
      kept: [".backdrop"],
      replaced: [".modal"],
    },
    {
      name: "children the page's code took out or put in are written anew",
      first: `<div id="c"><p>1</p></div>`,
      change: (root) => root.querySelector("#c")!.append(document.createElement("span")),
      second: `<div id="c"><p>2</p></div>`,
      kept: ["#c"],
      replaced: ["p"],
    },
  ])("$name", ({ first, change, second, kept, replaced = [], html }) => {
    const root = document.createElement("div");
    document.body.replaceChildren(root);
    patchMarkup(root, first);
    change?.(root);
    const before = new Map([...kept, ...replaced].map((selector) => [selector, root.querySelector(selector)]));
    patchMarkup(root, second);
    for (const selector of kept) expect(root.querySelector(selector), selector).toBe(before.get(selector));
    for (const selector of replaced) expect(root.querySelector(selector), selector).not.toBe(before.get(selector));
    expect(root.innerHTML).toBe(html ?? second);
  });
});
