/*
 * Formats the core's exit code, saves its last error output and picks the line of that output
 * worth showing.
 */
#include "core/core_log.h"

#include <cstdio>

#include "common/text.h"
#include "platform/owner_only_file.h"

namespace kiv {

std::string core_exit_text(std::uint32_t code) {
  char buffer[32];
  // Codes with the top bit set are shown in hex: 2147483647 stays decimal, 2147483648 becomes
  // 0x80000000.
  if (code & 0x80000000u) {
    std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(code));
  } else {
    std::snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(code));
  }
  return std::string("exit code: ") + buffer;
}

void write_core_error_log(const std::filesystem::path& data_dir, std::string_view status_text,
                          std::string_view log_text) {
  // Owner-only like every file beside it, and never through a link.
  std::string content;
  content.reserve(status_text.size() + 1 + log_text.size());
  content.append(status_text).append("\n").append(log_text);
  (void)platform::write_owner_only_file(data_dir / "runtime" / "core-last-error.log", content);
}

std::optional<std::string> last_log_line(std::string_view log_text) {
  std::string_view rest = log_text;
  // A trailing line feed ends the last line; it does not start an empty one.
  if (!rest.empty() && rest.back() == '\n')
    rest.remove_suffix(1);
  // Walks back from the end, one line per pass. For "a\r\n \n" the first pass sees a blank line,
  // the second sees "a\r" and returns "a".
  while (true) {
    std::size_t cut = rest.rfind('\n');
    std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    std::string_view trimmed = trim_whitespace(line);
    if (!trimmed.empty())
      return std::string(trimmed);
    // Tested after the line was examined, so the first line, which has no line feed before it, is
    // still considered.
    if (cut == std::string_view::npos)
      return std::nullopt;
    rest = rest.substr(0, cut);
  }
}

}  // namespace kiv
