/*
 * Passes header text free of CR, LF and NUL, empty text included.
 */
#include "platform/http_transport.h"

namespace kiv::platform {

bool is_safe_header_text(std::string_view text) {
  // The explicit length keeps the NUL in the searched set.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace kiv::platform
