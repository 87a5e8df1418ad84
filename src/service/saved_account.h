#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/data_protector.h"
#include "records/settings.h"

namespace kiv {

inline constexpr std::string_view kSessionFileName = "session.bin";
inline constexpr std::string_view kDeviceAuthFileName = "device-auth.bin";

// No file gives no session. A failed load leaves session.bin exactly as it
// was: its messages promise the saved data is kept.
Result<std::optional<Session>> load_session(const platform::DataProtector& protector,
                                            const std::filesystem::path& data_dir);
// Answers the protector's or the private-file writer's text unchanged.
Status save_session(const platform::DataProtector& protector, const std::filesystem::path& data_dir,
                    const Session& session);
// A missing file counts as removed.
Status remove_session_file(const std::filesystem::path& data_dir);

// 43 bytes of the URL-safe base64 alphabet, nothing trimmed.
bool is_usable_device_credential(std::string_view bytes);
// Any failure gives none and leaves the file as it is.
std::optional<std::string> read_device_auth(const platform::DataProtector& protector,
                                            const std::filesystem::path& data_dir);
Status write_device_auth(const platform::DataProtector& protector,
                         const std::filesystem::path& data_dir, std::string_view credential);
// Failures, a missing file included, are ignored.
void remove_device_auth(const std::filesystem::path& data_dir);

// The three file steps of persist_account_state, replaceable so tests can
// make one of them fail.
class AccountFiles {
 public:
  virtual ~AccountFiles() = default;
  virtual Status save_session(const Session& session) = 0;
  virtual Status save_settings(const Settings& settings) = 0;
  virtual Status remove_session_file() = 0;
};

// The real files in `data_dir`.
class DataDirAccountFiles : public AccountFiles {
 public:
  DataDirAccountFiles(const platform::DataProtector& protector, std::filesystem::path data_dir)
      : protector_(protector), data_dir_(std::move(data_dir)) {}
  Status save_session(const Session& session) override;
  Status save_settings(const Settings& settings) override;
  Status remove_session_file() override;

 private:
  const platform::DataProtector& protector_;
  std::filesystem::path data_dir_;
};

// Saves the new session and the settings together; when the settings cannot
// be written, session.bin goes back to `previous` (or away without one).
Status persist_account_state(AccountFiles& files, const std::optional<Session>& previous,
                             const Session& next, const Settings& settings);
Status persist_account_state(const platform::DataProtector& protector,
                             const std::filesystem::path& data_dir,
                             const std::optional<Session>& previous, const Session& next,
                             const Settings& settings);

// Empties `target` when `expected` is present, `flag` is false and `target`
// equals it byte for byte; answers whether it did.
bool clear_text_if_equal(const std::optional<std::string>& expected, bool flag,
                         std::string& target);

}  // namespace kiv
