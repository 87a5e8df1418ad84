#pragma once

#include <string>

namespace kiv {

// "{system description} (os error {code})", the form users see.
std::string os_error_text(int code);

// The same for the calling thread's errno.
std::string last_os_error_text();

}  // namespace kiv
