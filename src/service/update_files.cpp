#include "service/update_files.h"

#include "service/client_identity.h"
#include "storage/private_file.h"

namespace kiv {

Status write_update_required_marker(const std::filesystem::path& data_dir) {
  return write_linkable_file(data_dir / kUpdateRequiredMarkerFileName, CLIENT_VERSION);
}

Status save_mandatory_notice(const std::filesystem::path& data_dir, const UpdateNotice& notice) {
  StoredUpdateNotice stored{std::string(CLIENT_VERSION), notice};
  return write_linkable_file(data_dir / kMandatoryUpdateFileName, stored.serialize());
}

}  // namespace kiv
