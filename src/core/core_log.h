#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// "exit code: 1", "exit code: 0xc0000005".
std::string core_exit_text(std::uint32_t code);

// runtime/core-last-error.log: status text, a line feed, the log text.
void write_core_error_log(const std::filesystem::path& data_dir, std::string_view status_text,
                          std::string_view log_text);

// The last line that is not blank, trimmed.
std::optional<std::string> last_log_line(std::string_view log_text);

}  // namespace kiv
