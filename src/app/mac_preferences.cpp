/*
 * Refuses each change of a macOS preference with kMacOnlyText, whatever the arguments are.
 */
#include "app/mac_preferences.h"

#include <string>

namespace kiv {

Status set_macos_preference_blocking(const shell::AppHandle& /*app*/, MacPreference /*name*/,
                                     bool /*enabled*/) {
  return fail(std::string(kMacOnlyText));
}

}  // namespace kiv
