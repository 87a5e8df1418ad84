// data_dir_check <data directory>: what a killed client may leave behind.
// Every folder 0700 and file 0600; each record file, when present, a whole
// version the client's own readers take (session.bin and device-auth.bin
// unlocked with the user's key, so run it with the client's HOME and XDG_*).
// The core's configuration is removed at the next start, and a cut-off
// private write (the configuration's included) may leave its temporary file:
// both need only be owner-only. Prints each problem; exit status 1 when there is one.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/data_file.h"
#include "platform/data_protector.h"
#include "records/settings.h"
#include "records/update_notice.h"
#include "service/client_identity.h"
#include "service/saved_account.h"

namespace {

namespace fs = std::filesystem;

int problems = 0;

void problem(const fs::path& path, const std::string& what) {
  std::printf("%s: %s\n", path.c_str(), what.c_str());
  ++problems;
}

void check_modes(const fs::path& data_dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0)
      continue;  // removed meanwhile
    const mode_t mode = info.st_mode & 07777;
    const std::string name = it->path().filename().string();
    if (S_ISDIR(info.st_mode) && mode != 0700)
      problem(it->path(), "folder mode " + std::to_string(mode));
    // The fake core's own records are not the client's.
    if (S_ISREG(info.st_mode) && mode != 0600 && !name.starts_with("fake-core."))
      problem(it->path(), "file mode " + std::to_string(mode));
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
      problem(it->path(), "neither a file nor a folder");
  }
}

// The bytes of a record file, or nothing when there is none.
std::optional<std::string> present(const fs::path& path) {
  auto bytes = kiv::platform::read_data_file(path, kiv::platform::Links::refuse);
  if (!bytes) {
    if (!bytes.error().missing)
      problem(path, bytes.error().text);
    return std::nullopt;
  }
  return std::move(*bytes);
}

void check_records(const fs::path& data_dir) {
  if (auto bytes = present(data_dir / "settings.json");
      bytes && !kiv::Settings::deserialize(*bytes))
    problem(data_dir / "settings.json", "not whole settings");
  if (auto bytes = present(data_dir / "mandatory-update.json");
      bytes && !kiv::StoredUpdateNotice::deserialize(*bytes))
    problem(data_dir / "mandatory-update.json", "not a whole notice");
  if (auto bytes = present(data_dir / "last-update-check");
      bytes && (bytes->empty() || bytes->find_first_not_of("0123456789") != std::string::npos))
    problem(data_dir / "last-update-check", "not a whole time");
  if (auto bytes = present(data_dir / "client-update-required");
      bytes && *bytes != kiv::CLIENT_VERSION)
    problem(data_dir / "client-update-required", "not the whole version");

  const auto protector = kiv::platform::make_user_data_protector();
  auto session = kiv::load_session(*protector, data_dir);
  if (!session)
    problem(data_dir / "session.bin", session.error());
  if (fs::exists(fs::symlink_status(data_dir / "device-auth.bin")) &&
      !kiv::read_device_auth(*protector, data_dir))
    problem(data_dir / "device-auth.bin", "not a usable credential");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: data_dir_check <data directory>\n");
    return 2;
  }
  const fs::path data_dir = argv[1];
  if (!fs::exists(data_dir))
    return 0;  // killed before the start made it
  check_modes(data_dir);
  check_records(data_dir);
  return problems == 0 ? 0 : 1;
}
