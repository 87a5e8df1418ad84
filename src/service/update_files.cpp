/*
 * Writes the two small files that record a required update on disk, both carrying the running
 * client's version.
 */
#include "service/update_files.h"

#include "service/client_identity.h"
#include "storage/private_file.h"

namespace kiv {

static_assert(kMaxStoredNoticeBytes == 4096, "the refusal's text names the limit");

Status write_update_required_marker(const std::filesystem::path& data_dir) {
  return write_linkable_file(data_dir / kUpdateRequiredMarkerFileName, CLIENT_VERSION);
}

Status save_mandatory_notice(const std::filesystem::path& data_dir, const UpdateNotice& notice) {
  StoredUpdateNotice stored{std::string(CLIENT_VERSION), notice};
  std::string bytes = stored.serialize();
  // The limit counts serialized bytes, keys and escapes included: 4096 still passes, 4097 is
  // refused before the file is touched.
  if (bytes.size() > kMaxStoredNoticeBytes)
    return fail(std::string(kStoredNoticeTooLargeText));
  return write_linkable_file(data_dir / kMandatoryUpdateFileName, bytes);
}

}  // namespace kiv
