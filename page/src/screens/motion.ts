// The diagram's motion: steps shown one after another towards the phase's
// target, never backwards, and the exit that clears the diagram.
import { hooks } from "../core/hooks";
import { setHiddenFromAT } from "../core/patch";
import { currentNodeId, currentPhase, isFastNode, page } from "../core/state";
import { reducedMotion } from "../core/theme";

type Step = readonly [name: string, nominalMs: number];

export const NORMAL_STEPS: readonly Step[] = [
  ["morph", 1000],
  ["auth", 1300],
  ["shift", 1000],
  ["node", 1300],
  ["fade", 600],
  ["contract", 1000],
  ["web", 1050],
  ["connected", 0],
];
export const FAST_STEPS: readonly Step[] = [
  ["morph", 1000],
  ["auth", 850],
  ["cdn", 800],
  ["node", 650],
  ["web", 1150],
  ["connected", 0],
];
// A run waits this share of a step's nominal duration after showing it.
const WAIT_SHARE = 0.9;

export const isFastLayout = () => isFastNode(currentNodeId());

export function targetIndex(phase: string, fast: boolean): number {
  const steps = fast ? FAST_STEPS : NORMAL_STEPS;
  const at = (name: string) => steps.findIndex(([step]) => step === name);
  const targets: Record<string, number> = {
    connecting: 0,
    authenticating: 1,
    tunneling: at(fast ? "cdn" : "node"),
    routing: at(fast ? "cdn" : "web"),
    connected: steps.length - 1,
  };
  return targets[phase] ?? -1;
}

interface Motion {
  diagram: HTMLElement | null;
  current: number;
  target: number;
  running: boolean;
  token: number;
  exits: Animation[];
  exit: Promise<void>;
}

const motion: Motion = {
  diagram: null,
  current: -1,
  target: -1,
  running: false,
  token: 0,
  exits: [],
  exit: Promise.resolve(),
};

export function exitPromise(): Promise<void> {
  return motion.exit;
}

// A freshly written shell holds a new diagram with no step: its motion
// starts over, and a run of the old one ends at its next check.
function diagramElement(): HTMLElement | null {
  const diagram = document.getElementById("connection");
  if (diagram !== motion.diagram) {
    motion.diagram = diagram;
    motion.current = motion.target = -1;
    motion.running = false;
    motion.token += 1;
    motion.exits = [];
    motion.exit = Promise.resolve();
  }
  return diagram;
}

const STEP_PHASE: Record<string, string> = {
  morph: "connecting",
  auth: "authenticating",
  shift: "authenticating",
  cdn: "tunneling",
  node: "tunneling",
  fade: "routing",
  contract: "routing",
  web: "routing",
  connected: "connected",
};
const TITLED_PHASES = ["connecting", "authenticating", "tunneling", "routing", "connected"];

// The title follows the step being shown, not the status.
export function titleKey(phase: string, step: string): string {
  const mapped = STEP_PHASE[step];
  return mapped && TITLED_PHASES.includes(phase) ? mapped : phase;
}

// The connected title, with the newest round-trip time when there is one.
export function connectedTitle(rtt: number | null): string {
  return `Connected @ ${rtt ?? "—"} ms`;
}

export function titleText(key: string): string {
  switch (key) {
    case "connecting":
    case "authenticating":
      return "Connecting to Auth API...";
    case "tunneling":
      return "Starting UDP on port :443";
    case "routing":
      return "Routing outbound traffic...";
    case "connected":
      return connectedTitle(hooks.newestRtt());
    case "reconnecting":
      return "Reconnecting...";
    case "error":
      return "Connection failed.";
    case "closing":
      if (page.pending === "cancelling") return "Closing connection...";
      return page.pending === "switching" ? "Switching node..." : "Disconnecting...";
    default:
      return "";
  }
}

const currentStep = () => document.getElementById("connection")?.dataset.motion ?? "";

export function refreshPhaseTitle(): void {
  const title = document.getElementById("phase-title");
  if (!title) return;
  const key = titleKey(currentPhase(), currentStep());
  const text = titleText(key);
  if (title.textContent !== text) {
    for (const animation of title.getAnimations?.() ?? []) animation.cancel();
    title.textContent = text;
    if (text && !reducedMotion() && title.animate) {
      title.animate([{ opacity: 0, transform: "translateY(6px)" }, { opacity: 1, transform: "none" }], {
        duration: 360,
        easing: "cubic-bezier(.22,.8,.2,1)",
      });
    }
  }
  const phaseNode = document.getElementById("phase-node");
  if (phaseNode && phaseNode.hidden !== (key !== "connected")) phaseNode.hidden = key !== "connected";
}

export function refreshRuleIndicator(): void {
  const diagram = document.getElementById("connection");
  if (!diagram) return;
  const on = page.snapshot?.mode === "rule" && currentPhase() === "connected" && currentStep() === "connected";
  const value = on ? "true" : "false";
  if (diagram.dataset.rule !== value) diagram.dataset.rule = value;
}

// Which stations a step shows, for assistive technology.
const SHOWN_IN: Record<string, { normal: string[]; fast: string[] }> = {
  "auth-endpoint": { normal: ["auth", "shift", "node"], fast: ["auth"] },
  "cdn-endpoint": { normal: [], fast: ["cdn", "node", "web", "connected", "reconnecting", "error"] },
  "node-endpoint": {
    normal: ["node", "fade", "contract", "web", "connected", "reconnecting", "error"],
    fast: ["node", "web", "connected", "reconnecting", "error"],
  },
  "web-endpoint": { normal: ["web", "connected"], fast: ["web", "connected"] },
};

function markShownStations(step: string, fast: boolean): void {
  for (const [id, shown] of Object.entries(SHOWN_IN)) {
    setHiddenFromAT(id, !(fast ? shown.fast : shown.normal).includes(step));
  }
  setHiddenFromAT("local-caption", ["idle", "ready", ""].includes(step));
}

function applyStep(diagram: HTMLElement, step: string): void {
  if (diagram.dataset.motion !== step) diagram.dataset.motion = step;
  refreshPhaseTitle();
  markShownStations(step, diagram.classList.contains("cdn-demo"));
  hooks.chartTick();
  refreshRuleIndicator();
}

// Shows a step at once: the transitions that would replay it are held back
// for this one change.
function applyAtOnce(diagram: HTMLElement, step: string): void {
  diagram.classList.add("no-transition");
  applyStep(diagram, step);
  void diagram.offsetWidth;
  diagram.classList.remove("no-transition");
}

async function run(diagram: HTMLElement, token: number): Promise<void> {
  const steps = diagram.classList.contains("cdn-demo") ? FAST_STEPS : NORMAL_STEPS;
  while (motion.token === token && motion.current < motion.target) {
    motion.current += 1;
    const [name, nominal] = steps[motion.current];
    applyStep(diagram, name);
    await new Promise((resolve) => window.setTimeout(resolve, nominal * WAIT_SHARE));
  }
  if (motion.token === token) motion.running = false;
}

export function driveMotion(phase: string, force: boolean): void {
  const diagram = diagramElement();
  if (!diagram || phase === "selecting") return;
  const exiting = diagram.dataset.exiting === "true";
  if (phase === "closing") {
    if (exiting) return;
    motion.token += 1;
    motion.running = false;
    motion.exit = startExit(diagram);
    return;
  }
  const fresh = !diagram.dataset.motion;
  if (exiting) {
    // A style pass first: a hold that has just finished would otherwise keep
    // the movers from starting their transitions back.
    void diagram.offsetWidth;
    delete diagram.dataset.exiting;
    diagram.dataset.motion = "";
    for (const animation of motion.exits) animation.cancel();
    motion.exits = [];
  }
  const strict = page.snapshot?.mode === "strict" ? "true" : "false";
  if (diagram.dataset.strict !== strict) diagram.dataset.strict = strict;
  const fast = isFastLayout();
  const layoutChanged = diagram.classList.contains("cdn-demo") !== fast;
  if (layoutChanged) diagram.classList.toggle("cdn-demo", fast);

  const index = targetIndex(phase, fast);
  if (index < 0 || fresh || exiting || layoutChanged || force || reducedMotion()) {
    motion.token += 1;
    motion.running = false;
    motion.current = motion.target = index;
    const step = index < 0 ? phase : (fast ? FAST_STEPS : NORMAL_STEPS)[index][0];
    // After an exit the diagram morphs back from where the exit left it.
    if ((fresh || layoutChanged || force) && !exiting) applyAtOnce(diagram, step);
    else applyStep(diagram, step);
    return;
  }
  motion.target = index;
  if (motion.running || motion.current >= motion.target) return;
  motion.token += 1;
  motion.running = true;
  void run(diagram, motion.token);
}

// What the exit fades, with its start delay.
const EXIT_FADES: [selector: string, delayMs: number][] = [
  ["#web-endpoint, #link-web", 0],
  ["#connection .button-core, #local-caption", 200],
  ["#link-auth, #link-node, #link-local, #strict-network, #auth-endpoint, #cdn-endpoint, #node-endpoint, " +
    "#strict-network-endpoint, #strict-internet", 90],
];
const EXIT_EASING = "cubic-bezier(.4,0,.2,1)";
const EXIT_AT_MOST_MS = 1000;

function startExit(diagram: HTMLElement): Promise<void> {
  diagram.dataset.exiting = "true";
  motion.exits = [];
  if (reducedMotion() || !diagram.animate) return Promise.resolve();
  for (const id of ["auth-pair", "node-mover", "button-mover"]) {
    const mover = document.getElementById(id);
    if (!mover) continue;
    const { transform } = getComputedStyle(mover);
    motion.exits.push(mover.animate([{ transform }, { transform }], { duration: 500 }));
  }
  for (const [selector, delay] of EXIT_FADES) {
    for (const element of Array.from(diagram.querySelectorAll<HTMLElement>(selector))) {
      const style = getComputedStyle(element);
      const opacity = Number.parseFloat(style.opacity);
      if (style.display === "none" || element.getClientRects().length === 0 || !(opacity >= 0.01)) continue;
      const from: Keyframe = { opacity };
      const to: Keyframe = { opacity: 0 };
      if (element.classList.contains("link")) {
        from.width = style.width;
        to.width = "0px";
      }
      motion.exits.push(element.animate([from, to], { duration: 300, delay, easing: EXIT_EASING, fill: "forwards" }));
    }
  }
  const exits = motion.exits;
  const settled = Promise.all(exits.map((animation) => animation.finished.catch(() => undefined))).then(() => true);
  // A hidden window runs no animations and a loaded one starts them late:
  // the exit counts as done after this, and what still runs is brought to
  // its end, so the diagram leaves a finished exit. A hold still in effect
  // would keep the movers from going back with their transitions.
  const atMost = new Promise<boolean>((resolve) => window.setTimeout(() => resolve(false), EXIT_AT_MOST_MS));
  return Promise.race([settled, atMost]).then((done) => {
    if (done) return;
    for (const animation of exits) {
      if (animation.playState === "running" || animation.playState === "paused") animation.finish();
    }
  });
}
