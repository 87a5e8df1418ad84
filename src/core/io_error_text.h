#pragma once

#include <string>
#include <system_error>

namespace kiv {

// An I/O error as users see it: "description (os error N)" for system errors.
std::string io_error_text(const std::error_code& error);

}  // namespace kiv
