/*
 * Saves the settings as JSON through the writer that keeps a user's link.
 */
#include "storage/settings_file.h"

#include "storage/private_file.h"

namespace kiv {

Status save_settings(const std::filesystem::path& data_dir, const Settings& settings) {
  return write_linkable_file(data_dir / kSettingsFileName, settings_to_json(settings));
}

}  // namespace kiv
