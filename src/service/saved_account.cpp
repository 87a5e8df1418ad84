/*
 * Keeps the session and the device credential on disk, each in its own file and passed through the
 * data protector before writing and after reading. Session failures carry a message, while a
 * credential that cannot be read simply counts as absent. persist_account_state joins the session
 * and settings writes into one step that undoes the first when the second fails. It works through
 * the AccountFiles interface, which the real directory implements by forwarding to the functions
 * here.
 */
#include "service/saved_account.h"

#include <system_error>

#include "common/os_error.h"
#include "common/utf8.h"
#include "platform/data_file.h"
#include "service/service_texts.h"
#include "storage/private_file.h"
#include "storage/settings_file.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

Status remove_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone is still found and
  // removed.
  fs::file_status st = fs::symlink_status(path, ec);
  if (!ec && st.type() == fs::file_type::not_found)
    return {};
  // A missing file may also be reported through the error code, so that code is let through and
  // ends as success below.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail(os_error_text(ec.value()));
  // fs::remove would delete an empty directory, so a directory in the file's place is refused
  // first.
  if (fs::is_directory(st))
    return fail(os_error_text(static_cast<int>(std::errc::is_a_directory)));
  // A false answer without an error means the file vanished in the meantime, which counts as
  // removed.
  if (!fs::remove(path, ec) && ec)
    return fail(os_error_text(ec.value()));
  return {};
}

bool is_url_safe_base64_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

Result<std::optional<Session>> load_session(const platform::DataProtector& protector,
                                            const fs::path& data_dir) {
  // Both account files are secrets: a symbolic link in their place is refused.
  auto bytes = platform::read_data_file(data_dir / kSessionFileName, platform::Links::refuse);
  if (!bytes) {
    // Only a missing file means "not signed in". Other read errors have to stay failures, or a
    // stored session would look like no session.
    if (bytes.error().missing)
      return std::optional<Session>();
    return fail(std::string(texts::kSessionUnreadable));
  }
  auto plain = protector.unprotect_data(*bytes);
  if (!plain)
    return fail(std::string(texts::kSessionLocked));
  auto session = Session::deserialize(*plain);
  if (!session)
    return fail(std::string(texts::kSessionUnparsable));
  return std::optional<Session>(std::move(*session));
}

Status save_session(const platform::DataProtector& protector, const fs::path& data_dir,
                    const Session& session) {
  // Protection comes before the write, so a failure here leaves the existing file untouched.
  auto blob = protector.protect_data(session.serialize());
  if (!blob)
    return fail(blob.error());
  return write_private_file(data_dir / kSessionFileName, *blob);
}

Status remove_session_file(const fs::path& data_dir) {
  return remove_file(data_dir / kSessionFileName);
}

bool is_usable_device_credential(std::string_view bytes) {
  // The length is exact: a valid credential followed by a line break has 44 bytes and is refused.
  if (bytes.size() != 43 || !utf8::is_valid(bytes))
    return false;
  for (char c : bytes) {
    if (!is_url_safe_base64_byte(c))
      return false;
  }
  return true;
}

std::optional<std::string> read_device_auth(const platform::DataProtector& protector,
                                            const fs::path& data_dir) {
  auto bytes = platform::read_data_file(data_dir / kDeviceAuthFileName, platform::Links::refuse);
  if (!bytes)
    return std::nullopt;
  auto plain = protector.unprotect_data(*bytes);
  // The check applies to the unprotected text, so a file that decrypts to something else also
  // gives no credential.
  if (!plain || !is_usable_device_credential(*plain))
    return std::nullopt;
  return std::move(*plain);
}

Status write_device_auth(const platform::DataProtector& protector, const fs::path& data_dir,
                         std::string_view credential) {
  auto blob = protector.protect_data(credential);
  if (!blob)
    return fail(blob.error());
  return write_private_file(data_dir / kDeviceAuthFileName, *blob);
}

void remove_device_auth(const fs::path& data_dir) {
  (void)remove_file(data_dir / kDeviceAuthFileName);
}

Status DataDirAccountFiles::save_session(const Session& session) {
  // The `kiv::` prefix is needed: inside the class the bare name finds this member and hides the
  // free function.
  return kiv::save_session(protector_, data_dir_, session);
}

Status DataDirAccountFiles::save_settings(const Settings& settings) {
  return kiv::save_settings(data_dir_, settings);
}

Status DataDirAccountFiles::remove_session_file() {
  return kiv::remove_session_file(data_dir_);
}

Status persist_account_state(AccountFiles& files, const std::optional<Session>& previous,
                             const Session& next, const Settings& settings) {
  // The session goes first. If it fails, the settings have not been touched and nothing needs
  // undoing.
  if (!files.save_session(next))
    return fail(std::string(texts::kAccountNotSaved));
  Status saved = files.save_settings(settings);
  if (saved)
    return {};
  const std::string& settings_error = saved.error();
  // Without a previous session there was no file to restore, so the new one is deleted.
  Status rolled_back = previous ? files.save_session(*previous) : files.remove_session_file();
  if (rolled_back)
    return fail(std::string(texts::kSelectionNotSaved) + settings_error);
  // Both causes are joined here, because session.bin may now hold the new session while the
  // settings were not saved.
  return fail(std::string(texts::kSelectionNotSavedRollbackFailed) + settings_error + "；" +
              rolled_back.error());
}

Status persist_account_state(const platform::DataProtector& protector, const fs::path& data_dir,
                             const std::optional<Session>& previous, const Session& next,
                             const Settings& settings) {
  // The object keeps only a reference to the protector, which is enough because it lives for this
  // call alone.
  DataDirAccountFiles files(protector, data_dir);
  return persist_account_state(files, previous, next, settings);
}

bool clear_text_if_equal(const std::optional<std::string>& expected, bool flag,
                         std::string& target) {
  // An error that has since been replaced by another text does not match and stays.
  // refresh_profile relies on this to clear nothing but the old block's message.
  if (!expected || flag || target != *expected)
    return false;
  target.clear();
  return true;
}

}  // namespace kiv
