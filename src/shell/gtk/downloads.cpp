#include "shell/gtk/downloads.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/directories.h"
#include "platform/random.h"
#include "shell/downloads.h"
#include "shell/gtk/callback_guard.h"
#include "shell/gtk/page_scheme.h"

namespace kiv::shell::gtk {
namespace {

struct Saving {
  std::filesystem::path folder;
  std::filesystem::path part;  // where the engine writes, hidden in the folder
  std::string name;
  bool failed = false;
};

// XDG_DOWNLOAD_DIR when the session exports it, else the user's own
// setting (user-dirs.dirs), else ~/Downloads.
std::filesystem::path download_folder() {
  if (const char* exported = g_getenv("XDG_DOWNLOAD_DIR"); exported && g_path_is_absolute(exported))
    return exported;
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir)
    return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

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

Saving& saving_of(WebKitDownload* download) {
  return *static_cast<Saving*>(g_object_get_data(G_OBJECT(download), "kiv-saving"));
}

void refuse(WebKitDownload* download, const std::string& why) {
  std::fprintf(stderr, "download refused: %s\n", why.c_str());
  webkit_download_cancel(download);
}

void choose_destination(WebKitDownload* download, const char* suggested) {
  Saving& saving = saving_of(download);
  saving.folder = download_folder();
  saving.name = plain_download_name(suggested ? suggested : "");
  if (auto made = platform::create_private_directories(saving.folder); !made)
    return refuse(download, made.error());
  const std::string tag = random_hex(16);
  if (tag.empty())
    return refuse(download, "no random name for the partial file");
  saving.part = saving.folder / ("." + tag + ".part");
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, saving.part.c_str());
}

void put_in_place(WebKitDownload* download) {
  Saving& saving = saving_of(download);
  if (saving.part.empty())
    return;
  if (!saving.failed) {
    auto placed = move_without_replacing(saving.part, saving.folder, saving.name);
    if (placed)
      return;
    std::fprintf(stderr, "the download was not saved: %s\n", placed.error().c_str());
  }
  ::unlink(saving.part.c_str());
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  end_program_on_exception("the download handler",
                           [&] { choose_destination(download, suggested); });
  return TRUE;
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  saving_of(download).failed = true;
}

void on_finished(WebKitDownload* download, gpointer) {
  end_program_on_exception("the download handler", [&] { put_in_place(download); });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  end_program_on_exception("the download handler", [&] {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri || !is_own_blob_url(uri, kPageOrigin))
      return refuse(download, "not a file of the page");
    g_object_set_data_full(G_OBJECT(download), "kiv-saving", new Saving,
                           [](gpointer p) { delete static_cast<Saving*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  });
}

}  // namespace

void watch_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace kiv::shell::gtk
