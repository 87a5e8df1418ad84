// A stand-in for the connection stage with only what the picker and the
// chart touch: the picker container, the diagram's step, the phase title and
// the session panel. The diagram jumps straight to each phase's end step.
import type { Snapshot } from "@page/core/types";
import { loadPage, type FakeBridge } from "./fake_bridge";

const shell = (chart: string) =>
  `<div class="client-shell"><header id="topbar"></header><div id="update-slot"></div>` +
  `<main id="main-content"><section class="center-stage">` +
  `<h1 id="phase-title"></h1><div id="node-picker" class="picker" inert></div>` +
  `<div id="connection" data-motion=""></div>` +
  `<div id="session-panel" class="session-panel"><div id="session-toolbar"></div>` +
  `<section id="connection-chart" class="connection-chart" aria-hidden="true" inert>${chart}</section>` +
  `</div></section></main><footer id="bottom"></footer><div id="overlays"></div></div>`;

export async function loadWithScreens(bridge: FakeBridge, first: Snapshot) {
  return loadPage(bridge, first, async () => {
    const hooks = await import("@page/core/hooks");
    const state = await import("@page/core/state");
    const picker = await import("@page/screens/picker");
    const chart = await import("@page/screens/chart");
    const motion = { manual: false, driven: [] as string[] };
    hooks.installHooks({
      shellMarkup: () => shell(hooks.hooks.chartMarkup()),
      patchStage: () => {
        const page = state.page;
        const phase = state.currentPhase();
        document.querySelector<HTMLElement>(".center-stage")!.dataset.phase = phase;
        const container = document.getElementById("node-picker")!;
        container.inert = phase !== "selecting";
        const markup = hooks.hooks.pickerMarkup();
        if (page.pickerOpen && markup !== page.lastPicker) {
          container.innerHTML = markup;
          page.lastPicker = markup;
        }
        if (!motion.manual && phase !== "selecting") {
          document.getElementById("connection")!.dataset.motion = phase === "closing" ? "" : phase;
        }
        hooks.hooks.chartTick();
      },
      driveMotion: (phase) => void motion.driven.push(phase),
    });
    return { picker, chart, motion };
  });
}
