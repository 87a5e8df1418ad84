#pragma once

// The screens the rest bench leaves alone, each with the state the program
// starts in and the page code that brings the screen up; and the loops a
// bare window runs alone beside them.
#include <string>
#include <string_view>

namespace kiv::bench {

// What a screen's processor time is held to.
enum class RestTarget {
  floor,  // the floor itself (the sign-in screen)
  still,  // nothing visible moves: within the floor's figure plus 2 points
  bound,  // a fixed bound
  loop,   // a visible loop: within 1.1x a bare window running it alone
};

struct RestScreen {
  std::string_view name = {};
  bool signed_in = true;
  bool connected = false;
  std::string_view node = "tokyo";
  std::string_view mode = "rule";
  // The node list holds the fast node ("my-prem") as well.
  bool fast_node_listed = false;
  // Page code run once the page has made its first call; resolves once the
  // screen stands.
  std::string_view drive = {};
  RestTarget target = RestTarget::still;
  std::string_view loop = {};  // RestTarget::loop: the bare window's loop
  double bound = 0;            // RestTarget::bound: per cent of one core
};

// Page code shared by the screens: a wait for a condition, a click on a
// button by id, and the waits for the signed-in stage.
inline constexpr const char* kRestHelpers = R"js(
const until = async (test) => { while (!test()) await new Promise((r) => setTimeout(r, 50)); };
const byId = (id) => document.getElementById(id);
const press = async (id) => { await until(() => byId(id) && !byId(id).disabled && !byId(id).hidden); byId(id).click(); };
const step = () => byId('connection')?.dataset.motion;
const phase = () => byId('stage')?.dataset.phase;
const ready = () => until(() => step() === 'ready' && byId('connect') && !byId('connect').disabled);
const connected = async () => { await until(() => step() === 'connected' && phase() === 'connected'); await until(() => byId('endpoint-city').textContent); };
const picked = () => until(() => phase() === 'selecting' && document.querySelector('.node-card'));
const sheet = () => until(() => document.querySelector('.settings-sheet'));
)js";

// Resolves once nothing that ends is still moving, then 1.5 s and three
// frames more: where each frame costs long, the screen shows the page's
// state only some frames later.
inline constexpr const char* kRestSettle = R"js(
await until(() => !document.getAnimations().some(
  (a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity));
await new Promise((r) => setTimeout(r, 1500));
for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
return 'settled';
)js";

// With the rest bench's "--trace": put in the page before its own code, it
// counts over the measured span what makes the engine work while nobody
// touches the page: the page's frame callbacks, its timers and interval
// firings, its changes to the document, and the CSS animations and
// transitions that start, repeat or end (a running loop repeats). It only
// listens, so it asks for no frame or style pass itself; script animations
// show in the window's frames alone. `start()` opens the span; `report()`
// gives "name value" lines, one "EVENT NAME@WHERE COUNT" line per animation
// or transition seen, and the animations running at the end.
inline constexpr const char* kRestTracer = R"js(
(() => {
  if (window.top !== window) return;
  const counts = { page_frames: 0, page_timeouts: 0, page_interval_firings: 0, page_changes: 0 };
  const counting = (name, counter) => {
    const original = window[name];
    window[name] = function (callback, ...rest) {
      const counted = typeof callback !== 'function' ? callback : function (...args) {
        counts[counter] += 1;
        return callback.apply(this, args);
      };
      return original.call(window, counted, ...rest);
    };
  };
  counting('requestAnimationFrame', 'page_frames');
  counting('setTimeout', 'page_timeouts');
  counting('setInterval', 'page_interval_firings');
  new MutationObserver((records) => { counts.page_changes += records.length; })
    .observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  const where = (target) => !(target instanceof Element) ? '?' : target.id ? '#' + target.id :
    [target.tagName.toLowerCase(), ...target.classList].join('.');
  const seen = new Map();
  for (const type of ['animationstart', 'animationiteration', 'animationend', 'animationcancel',
                      'transitionstart', 'transitionend', 'transitioncancel']) {
    window.addEventListener(type, (event) => {
      const key = type + ' ' + (event.animationName || event.propertyName) + '@' + where(event.target) +
        (event.pseudoElement || '');
      seen.set(key, (seen.get(key) ?? 0) + 1);
    }, true);
  }
  window.__kivRestTrace = {
    start() {
      for (const key of Object.keys(counts)) counts[key] = 0;
      seen.clear();
    },
    report() {
      const lines = Object.entries(counts).map(([name, value]) => name + ' ' + value);
      for (const [key, times] of seen) lines.push(key + ' ' + times);
      const running = document.getAnimations().filter((a) => a.playState === 'running');
      lines.push('animations_running_at_end ' + running.length);
      for (const a of running) {
        lines.push('running_at_end ' + (a.animationName || a.transitionProperty || 'script') + '@' +
          where(a.effect?.target));
      }
      return lines.join('\n');
    },
  };
})();
)js";

inline constexpr RestScreen kRestScreens[] = {
    {.name = "sign-in",
     .signed_in = false,
     .drive = "await until(() => document.querySelector('.auth-shell'));",
     .target = RestTarget::floor},
    {.name = "ready", .drive = "await ready();", .target = RestTarget::loop, .loop = "orbit"},
    {.name = "picker-ready", .drive = "await ready(); await press('change-node'); await picked();"},
    {.name = "sheet-ready", .drive = "await ready(); await press('open-settings'); await sheet();"},
    {.name = "connected",
     .connected = true,
     .drive = "await connected();",
     .target = RestTarget::bound,
     // Fixed, as a user feels it all day: the floor showing the same stage
     // (idle_bench's) stays well below it, at 6 to 9 % beside busy builds.
     .bound = 12},
    {.name = "sheet-connected",
     .connected = true,
     .drive = "await connected(); await press('open-settings'); await sheet();"},
    {.name = "fast",
     .connected = true,
     .node = "my-prem",
     .fast_node_listed = true,
     .drive = "await connected();",
     .target = RestTarget::loop,
     .loop = "fast"},
    {.name = "strict",
     .connected = true,
     .node = "my-prem",
     .mode = "strict",
     .fast_node_listed = true,
     .drive = "await connected();",
     .target = RestTarget::loop,
     .loop = "strict"},
    {.name = "picker-connected",
     .connected = true,
     .fast_node_listed = true,
     .drive = "await connected(); await press('phase-node'); await picked();",
     .target = RestTarget::loop,
     .loop = "fast-node"},
    {.name = "dialog-strict",
     .connected = true,
     .node = "my-prem",
     .mode = "strict",
     .fast_node_listed = true,
     .drive = "await connected(); await press('disconnect'); "
              "await until(() => document.querySelector('.modal'));"},
};

inline const RestScreen* rest_screen(std::string_view name) {
  for (const auto& screen : kRestScreens) {
    if (screen.name == name)
      return &screen;
  }
  return nullptr;
}

// A bare window's loop: the page's own stylesheet over only the markup that
// loop runs in, as the page shows it on its screen.
struct BareLoop {
  std::string_view name = {};
  std::string_view body;
};

inline constexpr BareLoop kBareLoops[] = {
    // The connect button's orbiting edge on the ready stage.
    {"orbit",
     R"(<section id="stage" class="center-stage" data-phase="ready"><div id="connection" )"
     R"(class="connection" data-motion="ready"><div class="auth-pair"><div class="button-mover">)"
     R"(<button id="connect" class="morph-object" type="button"><span class="button-surface"></span>)"
     R"(<span class="button-edge"></span></button></div></div></div></section>)"},
    // The fast layout's cloud trail and wire, connected.
    {"fast",
     R"(<section id="stage" class="center-stage" data-phase="connected"><div id="connection" )"
     R"(class="connection cdn-demo" data-motion="connected" data-strict="false">)"
     R"(<div class="auth-pair"><div id="cdn-endpoint" class="endpoint"><span class="endpoint-icon">)"
     R"(<svg class="cdn-speed-trail" viewBox="0 0 24 24" width="24" height="24" fill="none">)"
     R"(<path d="M7 18.5h10a4 4 0 0 0 .6-7.95A5.5 5.5 0 0 0 7.1 9.1 4.75 4.75 0 0 0 7 18.5z" )"
     R"(pathLength="1"/></svg></span></div></div><span id="link-node" class="link link-node"></span>)"
     R"(</div></section>)"},
    // The strict variant's packet, the building it passes and the cloud's
    // trail beside them.
    {"strict",
     R"(<section id="stage" class="center-stage" data-phase="connected"><div id="connection" )"
     R"(class="connection cdn-demo" data-motion="connected" data-strict="true">)"
     R"(<div class="auth-pair"><div id="cdn-endpoint" class="endpoint"><span class="endpoint-icon">)"
     R"(<svg class="cdn-speed-trail" viewBox="0 0 24 24" width="24" height="24" fill="none">)"
     R"(<path d="M7 18.5h10a4 4 0 0 0 .6-7.95A5.5 5.5 0 0 0 7.1 9.1 4.75 4.75 0 0 0 7 18.5z" )"
     R"(pathLength="1"/></svg></span></div><span id="strict-network" class="strict-network">)"
     R"(<span id="strict-packet" class="strict-packet"><i></i><i></i><i></i><b class="packet-box"></b>)"
     R"(</span></span></div><div id="strict-network-endpoint" class="endpoint">)"
     R"(<span class="endpoint-icon"></span></div></div></section>)"},
    // The fast node's card in the open picker: its name and its bolt.
    {"fast-node",
     R"(<section id="stage" class="center-stage" data-phase="selecting"><div id="node-picker" )"
     R"(class="picker"><div class="node-panel"><div class="node-list"><button class="node-card )"
     R"(fast-node" type="button"><span class="node-name"><span class="node-city">Kuala Lumpur</span>)"
     R"(</span><span class="node-metric"><span class="bolt-flow"></span><span>Available</span></span>)"
     R"(</button></div></div></div></section>)"},
};

inline const BareLoop* bare_loop(std::string_view name) {
  for (const auto& loop : kBareLoops) {
    if (loop.name == name)
      return &loop;
  }
  return nullptr;
}

}  // namespace kiv::bench
