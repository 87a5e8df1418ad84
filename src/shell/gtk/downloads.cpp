/*
 * Saves page downloads in two steps: the engine writes to a hidden, randomly named part file in
 * the download folder, and once it signals the end the file is moved to its plain name. A Saving
 * record attached to the download object carries the state from one signal handler to the next.
 * WebKit emits "finished" after "failed" too, so put_in_place handles good and bad ends alike. The
 * first cause of failure is kept, and the outcome is reported once.
 */
#include "shell/gtk/downloads.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/random.h"
#include "shell/downloads.h"
#include "shell/gtk/callback_guard.h"
#include "shell/gtk/page_scheme.h"

namespace kiv::shell::gtk {
namespace {

// Owned by the download object, which deletes it through the destroy function given in
// on_download_started.
struct Saving {
  DownloadReport report;
  std::string id;  // the page's, handed back with the outcome
  std::filesystem::path folder;
  std::filesystem::path part;  // where the engine writes, hidden in the folder
  std::string name;
  std::string failure;  // the first cause; empty while all goes well
  bool reported = false;
};

// XDG_DOWNLOAD_DIR when the session exports it, else the user's own
// setting (user-dirs.dirs), else ~/Downloads.
std::filesystem::path download_folder() {
  // A relative path is passed over, as it would depend on the working directory.
  if (const char* exported = g_getenv("XDG_DOWNLOAD_DIR"); exported && g_path_is_absolute(exported))
    return exported;
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir)
    return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// Gives two digits per byte, so 16 bytes make 32 characters; the byte 0xA7 becomes "a7". Empty
// when the system gives no random bytes, which the caller must check.
std::string random_hex(std::size_t count) {
  auto bytes = platform::os_random_bytes(count);
  std::string hex;
  if (!bytes)
    return hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (auto b : *bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// Valid only after on_download_started has attached the record, which it does before connecting
// any handler or refusing.
Saving& saving_of(WebKitDownload* download) {
  return *static_cast<Saving*>(g_object_get_data(G_OBJECT(download), "kiv-saving"));
}

// Once per download, whatever signals follow.
void report(Saving& saving, const Result<std::string>& outcome) {
  if (saving.reported)
    return;
  // Set before the callback runs, so a call that comes back here cannot report twice.
  saving.reported = true;
  if (!outcome)
    std::fprintf(stderr, "download not saved: %s\n", outcome.error().c_str());
  if (saving.report)
    saving.report(saving.id, outcome);
}

void refuse(WebKitDownload* download, const std::string& why) {
  Saving& saving = saving_of(download);
  // Recorded before the cancel, because cancelling raises "failed", and on_failed keeps a cause
  // that is already there.
  saving.failure = why;
  report(saving, fail(why));
  webkit_download_cancel(download);
}

void choose_destination(WebKitDownload* download, const char* suggested) {
  Saving& saving = saving_of(download);
  saving.folder = download_folder();
  saving.name = plain_download_name(suggested ? suggested : "");
  if (auto made = prepare_download_folder(saving.folder); !made)
    return refuse(download, made.error());
  const std::string tag = random_hex(16);
  if (tag.empty())
    return refuse(download, "no random name for the partial file");
  // In the same folder as the final file, so putting it in place is a move within one directory.
  saving.part = saving.folder / ("." + tag + ".part");
  // Should the part name already exist, the download fails instead of writing over that file.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, saving.part.c_str());
}

void put_in_place(WebKitDownload* download) {
  Saving& saving = saving_of(download);
  // An empty part means the download ended before a destination was chosen, so there is nothing to
  // move or delete.
  if (!saving.failure.empty() || saving.part.empty()) {
    if (!saving.part.empty())
      ::unlink(saving.part.c_str());
    return report(saving,
                  fail(saving.failure.empty() ? "the download ended unsaved" : saving.failure));
  }
  auto placed = move_without_replacing(saving.part, saving.folder, saving.name);
  if (!placed) {
    ::unlink(saving.part.c_str());
    return report(saving, fail(saving.name + " could not be put into " + saving.folder.string() +
                               ": " + placed.error()));
  }
  // The name comes from the path the move returned, not from the suggestion, so the page hears
  // where the file really is.
  report(saving, placed->filename().string());
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  end_program_on_exception("the download handler",
                           [&] { choose_destination(download, suggested); });
  // Tells WebKit the signal is handled, so its default handler does not choose a destination.
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  end_program_on_exception("the download handler", [&] {
    Saving& saving = saving_of(download);
    if (saving.failure.empty())
      saving.failure =
          std::string("the download failed: ") + (error ? error->message : "no reason given");
  });
}

void on_finished(WebKitDownload* download, gpointer) {
  end_program_on_exception("the download handler", [&] { put_in_place(download); });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  end_program_on_exception("the download handler", [&] {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto* saving = new Saving;
    // A copy for each download, so the record does not depend on the one held by the signal
    // connection.
    saving->report = *static_cast<DownloadReport*>(data);
    saving->id = download_save_id(uri ? uri : "");
    g_object_set_data_full(G_OBJECT(download), "kiv-saving", saving,
                           [](gpointer p) { delete static_cast<Saving*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
    // Told like any other end: the page may be waiting for it.
    if (!uri || !is_own_blob_url(uri, kPageOrigin))
      refuse(download, "the download was refused: not a file of the page");
  });
}

}  // namespace

// The connection owns the heap copy of the report and deletes it when the handler is disconnected.
void watch_downloads(WebKitWebContext* context, DownloadReport report) {
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started),
      new DownloadReport(std::move(report)),
      [](gpointer p, GClosure*) { delete static_cast<DownloadReport*>(p); }, GConnectFlags{});
}

}  // namespace kiv::shell::gtk
