#include "core/core_seams.h"

namespace kiv {

std::shared_ptr<const CoreDigests> core_digests(const shell::AppHandle& app) {
  if (auto registered = app.platform<CoreDigests>())
    return registered;
  // Static storage: an owner-less pointer to it.
  return {std::shared_ptr<void>(), &built_in_core_digests()};
}

}  // namespace kiv
