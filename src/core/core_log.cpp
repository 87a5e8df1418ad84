#include <cstdio>

#include "common/text.h"
#include "core/core_process.h"
#include "platform/owner_only_file.h"

namespace kiv {

std::string core_exit_text(std::uint32_t code) {
  char buffer[32];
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
  while (true) {
    std::size_t cut = rest.rfind('\n');
    std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    std::string_view trimmed = trim_whitespace(line);
    if (!trimmed.empty())
      return std::string(trimmed);
    if (cut == std::string_view::npos)
      return std::nullopt;
    rest = rest.substr(0, cut);
  }
}

std::string strip_terminal_escapes(std::string_view text) {
  constexpr char kEsc = '\x1b';
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  auto in = [&](unsigned char lo, unsigned char hi) {
    return i < text.size() && static_cast<unsigned char>(text[i]) >= lo &&
           static_cast<unsigned char>(text[i]) <= hi;
  };
  while (i < text.size()) {
    if (text[i] != kEsc) {
      out.push_back(text[i++]);
      continue;
    }
    ++i;
    if (i < text.size() && text[i] == '[') {
      // CSI: parameters, intermediates, one final byte.
      ++i;
      while (in(0x30, 0x3f))
        ++i;
      while (in(0x20, 0x2f))
        ++i;
      if (in(0x40, 0x7e))
        ++i;
    } else if (i < text.size() && text[i] == ']') {
      // OSC: up to BEL or ESC backslash.
      ++i;
      while (i < text.size() && text[i] != '\a' && text[i] != kEsc)
        ++i;
      if (i < text.size() && text[i] == '\a') {
        ++i;
      } else if (i + 1 < text.size() && text[i + 1] == '\\') {
        i += 2;
      }
    } else {
      while (in(0x20, 0x2f))
        ++i;
      if (in(0x30, 0x7e))
        ++i;
    }
  }
  return out;
}

}  // namespace kiv
