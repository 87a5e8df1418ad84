// The settings sheet in the real window, signed in over a scripted command
// set: "Copy report" puts the report on the GTK clipboard; "Save report"
// writes it into the download folder, a second save beside it, and its
// label names each file once written; hostile file names stay inside that
// folder; a download folder that is a file is named as the cause; each
// outcome names the save it ends, a refused download's too; https
// links go to the browser opener and nothing else does.
//   sheet_window_probe <screenshot folder> <download folder>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../shell/window_steps.h"
#include "platform/browser_opener.h"
#include "records/state_snapshot.h"
#include "shell/app.h"
#include "shell/app_context.h"
#include "shell/gtk/main_thread.h"

namespace kiv::shell {
namespace {

using namespace probe;
namespace fs = std::filesystem;

// The snapshot behind every get_state answer in this probe. Its fields have to agree with kReport:
// status "stopped" appears there as frontend_state=stopped and mode "rule" as route_mode=rule, so
// changing one side alone fails the first step.
std::string signed_in() {
  StateSnapshot state;
  state.activated = true;
  state.account = "probe#0001";
  state.used_bytes = 1073741824;
  state.quota_bytes = 10737418240;
  state.mode = "rule";
  state.status = "stopped";
  state.account_mode = true;
  state.migration_claimed = true;
  state.node_id = "当前节点";
  state.selected_node_id = "tokyo";
  return state.serialize();
}
const std::string kSignedIn = signed_in();

// The exact text expected on the page, on the clipboard and in both saved files. It holds nine
// line breaks and none at the end, which is the ten lines check_saved counts.
constexpr const char* kReport =
    "client=Orn5 v" KIV_VERSION
    "\nplatform=Linux\ndata_source=runtime\nnode=None\n"
    "frontend_state=stopped\nroute_mode=rule\nlatency=unavailable\n"
    "download_bytes_per_second=0\nupload_bytes_per_second=0\nchart_window_seconds=30";

// Stands in for the system browser and keeps each address it is handed, in order and with repeats,
// so check_opened can compare the whole list. Nothing is launched.
class RecordingOpener final : public platform::BrowserOpener {
 public:
  // The interface makes this method const, which is why the mutex and the list are mutable. The
  // view is copied into an owned string because its text need not outlive the call.
  Status open(std::string_view url) const override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(url);
    return {};
  }
  // Returns a copy made under the lock, so a caller can walk the list while a further open()
  // appends to it.
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
};

// State shared by the steps and by the callbacks between them. Each closure holds it through a
// shared_ptr, so it lives as long as the last step that needs it.
struct Probe {
  std::string screenshots;
  fs::path downloads;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  double x = 0, y = 0;  // where the next real click goes
  // Written by the check of the "pressed again" step and read by that same step's action, to tell
  // whether a second click is due.
  bool pressed_again = false;
};

// A real click, so the page gets a user gesture (the clipboard and new
// browsing contexts need one).
void click_at(AppHandle app, double x, double y) {
  // The coordinates measured in the page are used unchanged as positions in the GdkWindow of the
  // web view, so both must count from the same top left corner.
  GtkWidget* view = GTK_WIDGET(real_shell(app).web_view("main"));
  GdkWindow* window = gtk_widget_get_window(view);
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  // The motion comes first so that the pointer is already over the target when the button goes
  // down; press and release at one spot then make up the click.
  for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      // gdk_event_free drops a reference to the event's window, so each event must own one.
      // Without the extra reference the view's window would lose one per event.
      event->motion.window = GDK_WINDOW(g_object_ref(window));
      event->motion.x = x;
      event->motion.y = y;
      event->motion.time = GDK_CURRENT_TIME;
    } else {
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.x = x;
      event->button.y = y;
      event->button.button = 1;
      event->button.time = GDK_CURRENT_TIME;
      // A release carries the button it lets go of.
      if (type == GDK_BUTTON_RELEASE)
        event->button.state = GDK_BUTTON1_MASK;
    }
    // GTK expects pointer events to carry their device, and a hand-made event has none until it is
    // set here.
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// The centre of `selector`, scrolled into view, as "x,y"; measured once it
// has stopped moving (the sheet slides in).
std::string centre_of(const std::string& selector) {
  // The script waits for the element, then reads its centre every 50 ms until two readings in a
  // row agree, for at most 100 rounds or about 5 seconds. A box at left 100, top 40, 80 wide and
  // 20 high gives "140,50". The selector is pasted between single quotes, so it must not contain
  // one.
  return wait_for("document.querySelector('" + selector + "')") +
         "const el = document.querySelector('" + selector +
         "'); el.scrollIntoView({block: 'center'});"
         "const at = () => { const b = el.getBoundingClientRect(); return `${b.left + b.width / "
         "2},${b.top + b.height / 2}`; };"
         "let r = at();"
         "for (let i = 0; i < 100; i++) { await new Promise((ok) => setTimeout(ok, 50));"
         " const next = at(); if (next === r) break; r = next; }"
         "return r;";
}

// Builds a step check that doubles as storage: it parses what centre_of returned and leaves the
// point in the probe for the click that follows. "140,50" splits at index 3 into x = 140 and y =
// 50; text without a comma fails the step.
auto remember_point(std::shared_ptr<Probe> probe) {
  return [probe](const std::string& got) {
    const auto comma = got.find(',');
    if (comma == std::string::npos)
      return false;
    probe->x = std::stod(got.substr(0, comma));
    probe->y = std::stod(got.substr(comma + 1));
    return true;
  };
}

// Reads the point when the action runs, not when the step is built, since at build time nothing
// has been measured yet.
auto click_remembered(std::shared_ptr<Probe> probe) {
  return [probe](AppHandle app) { click_at(app, probe->x, probe->y); };
}

// Reads bytes unchanged, so line ends compare exactly. A file that cannot be opened gives an empty
// string, which then fails the comparison with the report.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  // With the error code, a folder that does not exist yet yields an empty set instead of an
  // exception; wait_for_files can therefore start before the first download has created it.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    names.insert(entry.path().filename().string());
  return names;
}

// Until the download folder holds `count` visible files.
void wait_for_files(std::shared_ptr<Probe> probe, std::size_t count, std::function<void()> then) {
  when(
      [probe, count] {
        // Names with a leading dot are left out, because check_hostile treats those as partial
        // files and a wait must not end on one.
        std::size_t visible = 0;
        for (const auto& name : names_in(probe->downloads))
          visible += name.starts_with(".") ? 0 : 1;
        // At least, not exactly: a surplus file also ends the wait, and the exact count in
        // check_hostile then reports it instead of the probe hanging here.
        return visible >= count;
      },
      then);
}

// Dumping the name as JSON gives a quoted, escaped script literal, so slashes, control characters
// and line breaks reach the download attribute intact. The script returns "saved" right after the
// click, which says nothing about the file; wait_for_files covers that.
std::string save_with_name(const std::string& name) {
  return "const url = URL.createObjectURL(new Blob(['hostile'], {type: 'text/plain'}));"
         "const a = document.createElement('a'); a.href = url; a.download = " +
         nlohmann::json(name).dump() +
         "; document.body.append(a); a.click(); a.remove(); return 'saved';";
}

// The first run of steps: report shown, copied, then saved twice. The recorders it installs in the
// page (outcomes, saveIds, saveLabels) are read by later step lists, so the page must not be
// reloaded in between.
std::shared_ptr<std::vector<Step>> steps(std::shared_ptr<Probe> probe) {
  auto steps = std::make_shared<std::vector<Step>>();
  const std::string openers =
      wait_for("document.querySelector('.client-shell')") +
      // The stage's openers, where the client shell places them, when its
      // markup has none yet.
      "if (!document.getElementById('route-mode')) document.getElementById('bottom')"
      ".insertAdjacentHTML('beforeend', '<button id=\"route-mode\" "
      "type=\"button\">Mode</button>');";
  // Every outcome the shell tells, and the id of every save the page makes
  // (from the address of the link it activates).
  const std::string recorders =
      "window.outcomes = []; window.saveIds = [];"
      "window.__KIV_SHELL__.listen('download-finished', (p) => window.outcomes.push(p));"
      "const saveId = (n) => n.localName === 'a' && n.download && new URL(n.href).hash.slice(1);"
      "new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach((n) =>"
      " saveId(n) && window.saveIds.push(saveId(n))))).observe(document.body, {childList: true});";
  // The recorders go in before anything is saved, so no outcome or id is missed. The details
  // element is opened here because the buttons inside it need a layout before centre_of can
  // measure them.
  steps->push_back({"the Connection page shows the report",
                    openers + recorders + "document.getElementById('route-mode').click();" +
                        wait_for("document.getElementById('diagnostic-report')") +
                        "document.querySelector('.diagnostic-details').open = true;"
                        "return document.getElementById('diagnostic-report').textContent;",
                    equals(kReport), nullptr});
  // The check stores the measured point and the action clicks it, so the click depends on the
  // check having passed.
  steps->push_back({"Copy report is found", centre_of("#copy-diagnostics"), remember_point(probe),
                    click_remembered(probe)});
  // The window may still change size after the button was measured (the
  // click then lands beside it): measured again and pressed again, as a
  // person would.
  steps->push_back(
      {"Copy report took the click, or is pressed again",
       wait_for("document.getElementById('copy-diagnostics').textContent === 'Copied'", 10000) +
           "if (document.getElementById('copy-diagnostics').textContent === 'Copied') return "
           "'Copied';" +
           centre_of("#copy-diagnostics"),
       [probe, remember = remember_point(probe)](const std::string& got) {
         // Either the label already reads "Copied" and the step passes with nothing more to do, or
         // the text is a fresh "x,y" that must parse before the second click.
         probe->pressed_again = got != "Copied";
         return !probe->pressed_again || remember(got);
       },
       [probe](AppHandle app) {
         // Clicks only if the first click had no effect, using the point the check has just
         // stored.
         if (probe->pressed_again)
           click_at(app, probe->x, probe->y);
       }});
  // Waits for the label again because the step before may have ended with a new click. Only then
  // is the clipboard asked for, since the label is the page's sign that copying is done.
  steps->push_back(
      {"and reads Copied after a real click",
       wait_for("document.getElementById('copy-diagnostics').textContent === 'Copied'") +
           "return document.getElementById('copy-diagnostics').textContent;",
       equals("Copied"), [](AppHandle) {
         // The request is asynchronous and its callback runs later from the main loop. The lambda
         // captures nothing, as it has to convert to a plain C function pointer.
         gtk_clipboard_request_text(
             gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
             [](GtkClipboard*, const gchar* text, gpointer) {
               // GTK passes null when the clipboard has no text, so the pointer is tested before a
               // string is built from it.
               check(text && std::string(text) == kReport, "the GTK clipboard holds the report");
             },
             nullptr);
       }});
  // Every label the button shows from here on, also across renders that
  // write it anew.
  steps->push_back(
      {"Save report is pressed twice, claiming nothing at the press",
       kSleep + std::string("const label = () => document.getElementById('save-diagnostics')"
                            ".textContent;"
                            "window.saveLabels = [label()];"
                            "new MutationObserver(() => { const now = label();"
                            " if (now !== window.saveLabels.at(-1)) window.saveLabels.push(now); })"
                            ".observe(document.body, {subtree: true, childList: true,"
                            " characterData: true});"
                            "document.getElementById('save-diagnostics').click();"
                            "const atPress = label();"
                            "await sleep(300);"
                            "document.getElementById('save-diagnostics').click();"
                            "return atPress;"),
       equals("Save report (.txt)"), nullptr});
  // The last step ends at the second press, not when the files exist; the caller waits for two
  // files before it looks at them.
  return steps;
}

// Once both files are there: the label named each file as it was written.
std::shared_ptr<std::vector<Step>> saved_label_steps() {
  auto steps = std::make_shared<std::vector<Step>>();
  // Waits for the second name, then reads the recorded history instead of the current label, so a
  // name that was shown only briefly still counts. Both names must appear once and in this order.
  steps->push_back(
      {"the label named the files written",
       wait_for("window.saveLabels.includes('Saved as hy2-diagnostics (1).txt')") +
           "return JSON.stringify(window.saveLabels.filter((l) => l.startsWith('Saved')));",
       equals(R"(["Saved as hy2-diagnostics.txt","Saved as hy2-diagnostics (1).txt"])"), nullptr});
  // For each id seen on a save link, the script collects the outcomes with that id. Two good saves
  // give [["hy2-diagnostics.txt"],["hy2-diagnostics (1).txt"]]; a missing or doubled outcome makes
  // an inner list of the wrong length.
  steps->push_back(
      {"each save's outcome carried its own id",
       wait_for("window.outcomes.length >= 2") +
           "return JSON.stringify(window.saveIds.map((id) =>"
           " window.outcomes.filter((o) => o.id === id).map((o) => o.saved ?? o.failed)));",
       [](const std::string& got) {
         // Parsing without exceptions turns bad text into a discarded value, which is not an array
         // and so fails the step.
         const auto names = nlohmann::json::parse(got, nullptr, false);
         const auto one = [](const nlohmann::json& v) { return v.is_array() && v.size() == 1; };
         // The sizes are tested before any element is read. Comparing sets accepts the two names
         // in either order, since what matters here is one outcome per id and not which save
         // finished first.
         return names.is_array() && names.size() == 2 && one(names[0]) && one(names[1]) &&
                std::set<nlohmann::json>{names[0][0], names[1][0]} ==
                    std::set<nlohmann::json>{"hy2-diagnostics.txt", "hy2-diagnostics (1).txt"};
       },
       nullptr});
  return steps;
}

// With a regular file where the download folder belongs.
std::shared_ptr<std::vector<Step>> refused_steps(std::shared_ptr<Probe> probe) {
  // Must run after block_download_folder, and puts the real folder back in its first action, so
  // the steps behind it find it in place again.
  auto steps = std::make_shared<std::vector<Step>>();
  // The expected message is built from the probe's own path and dumped as JSON, so a quote or
  // backslash in the path cannot break the script.
  steps->push_back(
      {"a save into a folder that is a file says so, with the cause",
       "document.getElementById('save-diagnostics').click();" +
           wait_for("document.getElementById('modal-title')") +
           "return document.getElementById('modal-title').textContent + ' | ' +"
           " document.querySelector('.modal').textContent.includes(" +
           nlohmann::json("the download folder " + probe->downloads.string() + " is not a folder")
               .dump() +
           ");",
       equals("Could not save | true"), [probe](AppHandle) {
         // Undoes block_download_folder: the file has to go first, because a folder cannot be
         // renamed onto a regular file.
         std::error_code ec;
         fs::remove(probe->downloads, ec);
         fs::rename(probe->downloads.string() + "-kept", probe->downloads, ec);
       }});
  // The download is started from the native side once the dialog is gone. The part after # in its
  // address, "refused-1", is the id the next step looks for. WebKitGTK hands the caller a
  // reference to the download object, which is released at once.
  steps->push_back({"Close closes it",
                    "document.getElementById('modal-secondary').click();" +
                        wait_for("!document.getElementById('modal-title')") +
                        "return String(!document.getElementById('modal-title'));",
                    equals("true"), [](AppHandle app) {
                      // Not an in-memory file of the page's: refused at its start.
                      g_object_unref(
                          webkit_web_view_download_uri(real_shell(app).web_view("main"),
                                                       "kiv://localhost/index.html#refused-1"));
                    }});
  // Filtering by id leaves out the outcomes of earlier saves. The comparison is on the JSON text,
  // so the order of the keys counts, and a second outcome for the same id would fail it.
  steps->push_back(
      {"a download the shell refuses at its start is told, with the id it was asked by",
       wait_for("window.outcomes.some((o) => o.id === 'refused-1')") +
           "return JSON.stringify(window.outcomes.filter((o) => o.id === 'refused-1'));",
       equals(
           R"([{"failed":"the download was refused: not a file of the page","id":"refused-1"}])"),
       nullptr});
  return steps;
}

// The folder moved aside and a file put in its place.
void block_download_folder(std::shared_ptr<Probe> probe) {
  std::error_code ec;
  // A folder "dl" becomes "dl-kept" beside it with its files untouched; refused_steps relies on
  // the same suffix to bring it back.
  fs::rename(probe->downloads, probe->downloads.string() + "-kept", ec);
  check(!ec, "the download folder is moved aside");
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before the next save is tried.
  std::ofstream(probe->downloads) << "not a folder";
}

std::shared_ptr<std::vector<Step>> hostile_steps() {
  auto steps = std::make_shared<std::vector<Step>>();
  // The third name is split into two literals because a hex escape takes every hex digit that
  // follows: "\x01d" would be the single character 0x1d, not 0x01 and then "d".
  for (const char* name : {"../../x", "a/b",
                           "c\x01"
                           "d\ne.txt"}) {
    steps->push_back({std::string("a download named ") + nlohmann::json(name).dump(),
                      save_with_name(name), equals("saved"), nullptr});
  }
  return steps;
}

// Enter on a focused link is a user's activation, as a click is.
void press_enter(AppHandle app) {
  GtkWidget* view = GTK_WIDGET(real_shell(app).web_view("main"));
  // GTK delivers key events to the focused widget, so without this the keys could miss the web
  // view, whatever element has focus inside the page.
  gtk_widget_grab_focus(view);
  GdkWindow* window = gtk_widget_get_window(view);
  GdkDisplay* display = gdk_window_get_display(window);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // Looks up which physical key yields Return in the current layout. The array is allocated by GDK
  // and released with g_free at the end.
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Return, &keys,
                                    &count);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.keyval = GDK_KEY_Return;
    // The first entry is used, and only if there is one; otherwise the fixed code 36 takes its
    // place.
    event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 36;
    event->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

// Returns the start of whatever element is active afterwards, not of the one asked for, so the
// caller's check shows that the focus really moved.
std::string focus(const std::string& selector) {
  return wait_for("document.querySelector('" + selector + "')") + "document.querySelector('" +
         selector + "').focus(); return document.activeElement.outerHTML.slice(0, 40);";
}

std::shared_ptr<std::vector<Step>> link_steps() {
  auto steps = std::make_shared<std::vector<Step>>();
  // Enter is pressed only after the check has seen the expected link in focus, so the key cannot
  // activate some other element.
  steps->push_back(
      {"the Attribution page's download link takes focus",
       "document.querySelector('[data-tab=attribution]').click();" + focus(".settings-link"),
       starts_with("<a id=\"downloads-link\""), press_enter});
  // The page gets a plain http link of its own for this step. It is activated exactly like the
  // https one, so only the scheme and address tell them apart.
  steps->push_back({"so does a link to plain http",
                    "document.querySelector('.settings-page').insertAdjacentHTML('afterbegin',"
                    "'<a id=\"plain\" href=\"http://example.com/\" target=\"_blank\" "
                    "rel=\"noopener noreferrer\">plain</a>');" +
                        focus("#plain"),
                    starts_with("<a id=\"plain\""), press_enter});
  // The pause gives a navigation or a late call to the opener time to show before the address is
  // read and check_opened looks at the list.
  steps->push_back({"the page stays where it was",
                    kSleep + std::string("await sleep(300); return location.href;"),
                    equals("kiv://localhost/index.html"), nullptr});
  return steps;
}

// Once the https link has reached the opener: it went there, and only it.
void check_opened(AppHandle app, std::shared_ptr<Probe> probe) {
  when([probe] { return !probe->opener->opened().empty(); },
       [app, probe] {
         const auto opened = probe->opener->opened();
         // Compares the whole list: an extra address, a repeat or the http link would all fail it,
         // and the message prints what was found.
         check(opened == std::vector<std::string>{"https://download.kiv.invalid/"},
               "only the https link went to the browser opener (" + nlohmann::json(opened).dump() +
                   ")");
         save_screenshot(app, probe->screenshots + "/window-attribution.png",
                         [app] { app.request_exit(0); });
       });
}

void check_saved(std::shared_ptr<Probe> probe) {
  const auto first = read_file(probe->downloads / "hy2-diagnostics.txt");
  const auto second = read_file(probe->downloads / "hy2-diagnostics (1).txt");
  check(first == kReport, "hy2-diagnostics.txt holds the report");
  check(second == kReport, "hy2-diagnostics (1).txt holds it too");
  // Nine line breaks with none at the end make ten lines; a trailing break would be a tenth and is
  // refused separately.
  check(std::count(first.begin(), first.end(), '\n') == 9 && !first.ends_with('\n'),
        "the saved file is exactly ten lines");
}

void check_hostile(std::shared_ptr<Probe> probe) {
  const fs::path home = probe->downloads.parent_path();
  auto names = names_in(probe->downloads);
  std::set<std::string> visible;
  for (const auto& name : names)
    if (!name.starts_with("."))
      visible.insert(name);
  // Two saved reports plus the three from hostile_steps.
  check(visible.size() == 5,
        "five files in the download folder: " + nlohmann::json(visible).dump());
  for (const auto& name : visible) {
    // The byte is taken as unsigned because a UTF-8 byte such as 0xE5 is negative where char is
    // signed, and would then pass for a control character.
    check(name.find('/') == std::string::npos &&
              std::none_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20; }),
          "a plain name: " + nlohmann::json(name).dump());
  }
  // Seen from the download folder, "../../x" would land in the parent of home; home itself is
  // checked for a climb of one level, and "a" for the folder that "a/b" would need.
  check(!fs::exists(home / "x") && !fs::exists(home.parent_path() / "x") &&
            !fs::exists(probe->downloads / "a"),
        "nothing was written outside the folder");
  // The sets differ only by names with a leading dot, so equal sizes mean none of those remain.
  check(names.size() == visible.size(), "no partial file is left behind");
}

AppSpec spec(std::shared_ptr<Probe> probe) {
  AppSpec spec;
  spec.setup = [probe](AppHandle app) -> Status {
    (void)app.shell().platform().manage<platform::BrowserOpener>(probe->opener);
    return {};
  };
  // The page may ask for its state more than once, and only the first request may start the steps.
  // The flag is shared because the handler holds its captures as const copies.
  auto started = std::make_shared<bool>(false);
  spec.on_command = [probe, started](AppHandle app, PageCall call) {
    if (call.command == "get_state") {
      if (!*started) {
        *started = true;
        // The steps call GTK, which belongs on the main thread, and posting them lets this handler
        // go on to answer get_state.
        gtk::later_on_main_thread([app, probe] {
          // The order matters: two reports must exist before check_saved, the three hostile saves
          // bring the total to five, and only then is the folder blocked, restored by
          // refused_steps and left alone by the links. Moving a stage changes the file counts that
          // the waits and checks rely on.
          run_steps(app, steps(probe), 0, [app, probe] {
            wait_for_files(probe, 2, [app, probe] {
              check_saved(probe);
              run_steps(app, saved_label_steps(), 0, [app, probe] {
                run_steps(app, hostile_steps(), 0, [app, probe] {
                  wait_for_files(probe, 5, [app, probe] {
                    check_hostile(probe);
                    block_download_folder(probe);
                    run_steps(app, refused_steps(probe), 0, [app, probe] {
                      run_steps(app, link_steps(), 0, [app, probe] { check_opened(app, probe); });
                    });
                  });
                });
              });
            });
          });
        });
      }
      return call.responder.resolve(kSignedIn);
    }
    if (call.command == "list_nodes")
      return call.responder.resolve("[]");
    // A command outside the script is refused by name, so the page gets an error instead of
    // waiting for an answer.
    call.responder.reject("unexpected command " + call.command);
  };
  return spec;
}

}  // namespace
}  // namespace kiv::shell

int main(int argc, char** argv) {
  using namespace kiv::shell;
  if (argc != 3)
    return std::fprintf(stderr,
                        "usage: sheet_window_probe <screenshot folder> <download folder>\n"),
           2;
  auto probe = std::make_shared<Probe>();
  probe->screenshots = argv[1];
  probe->downloads = argv[2];
  // Files of an earlier run would shift the numbering, so that the first save would no longer be
  // hy2-diagnostics.txt, and a leftover "-kept" folder would be in the way of the rename. Removing
  // a path that does not exist is no error.
  std::filesystem::remove_all(probe->downloads);
  std::filesystem::remove_all(probe->downloads.string() + "-kept");
  return kiv::shell::probe::run_probe(argv[0], argv[1], spec(probe));
}
