#include "platform/data_protector.h"
#include "platform/linux/key_file_protector.h"

namespace kiv::platform {
namespace {

// Resolves the user's key folder at each call, so a missing account entry
// is reported where the data is needed.
class UserDataProtector final : public DataProtector {
 public:
  Result<std::string> protect_data(std::string_view plain) const override {
    auto dir = user_key_dir();
    if (!dir)
      return fail(dir.error());
    return KeyFileProtector(*dir).protect_data(plain);
  }
  Result<std::string> unprotect_data(std::string_view blob) const override {
    auto dir = user_key_dir();
    if (!dir)
      return fail(dir.error());
    return KeyFileProtector(*dir).unprotect_data(blob);
  }
};

}  // namespace

std::shared_ptr<DataProtector> make_user_data_protector() {
  return std::make_shared<UserDataProtector>();
}

}  // namespace kiv::platform
