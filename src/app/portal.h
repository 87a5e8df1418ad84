#pragma once

#include <string>

#include "common/result.h"
#include "shell/shell.h"

namespace kiv {

// The account portal on the download site; with `register_form`, its
// registration form. Nothing of the call enters the address.
std::string portal_address(bool register_form);

// Opens the portal (or its registration form) in the default browser.
Status open_portal(const shell::AppHandle& app, bool register_form);

}  // namespace kiv
