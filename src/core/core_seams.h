#pragma once

#include <memory>

#include "core/core_integrity.h"
#include "shell/shell.h"

namespace kiv {

// The digests the core and rule sets must have: the ones registered in the
// handle's platform place (tests, the acceptance build), else this build's.
std::shared_ptr<const CoreDigests> core_digests(const shell::AppHandle& app);

}  // namespace kiv
