#pragma once

#include <string>
#include <string_view>

namespace kiv {

// The shell's own wording for a page call whose argument cannot be read;
// the dispatcher and the argument readers share it.
inline std::string invalid_args_text(std::string_view command, std::string_view key,
                                     std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

inline std::string missing_arg_reason(std::string_view key) {
  std::string text = "missing required key `";
  text += key;
  text += '`';
  return text;
}

}  // namespace kiv
