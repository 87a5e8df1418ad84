/*
 * Builds the settings for a given device id, with the other members at their initial values.
 */
#include "records/settings.h"

namespace kiv {

Settings Settings::defaults(std::string device_id) {
  Settings settings;
  settings.device_id = std::move(device_id);
  return settings;
}

}  // namespace kiv
