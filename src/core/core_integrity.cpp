/*
 * Compares the SHA-256 of the core and its rule-set files with expected digests, which come from
 * the app handle when registered there and otherwise from the build's constants. A file that
 * cannot be read keeps its own error text; one that differs gets the "damaged" text.
 */
#include "core/core_integrity.h"

#include "core/digest_settings.h"
#include "core/sha256_file.h"

namespace kiv {
namespace {

Status verify_file(const std::filesystem::path& path, std::string_view expected,
                   std::string_view damaged_text) {
  auto digest = sha256_file_hex(path);
  if (!digest)
    return fail(std::move(digest.error()));
  if (!digest_matches(expected, *digest))
    return fail(std::string(damaged_text));
  return {};
}

}  // namespace

const CoreDigests& built_in_core_digests() {
  // Built on first use and kept until the program ends, which the owner-less pointer from
  // core_digests depends on.
  static const CoreDigests digests{std::string(CORE_SHA256), std::string(GEOSITE_CN_SHA256),
                                   std::string(GEOIP_CN_SHA256)};
  return digests;
}

bool digest_matches(std::string_view expected, std::string_view actual) {
  // The comparison is exact, so uppercase hex digits would not match.
  return !expected.empty() && expected == actual;
}

Status verify_core_executable(const std::filesystem::path& core, const CoreDigests& digests) {
  return verify_file(core, digests.core, kCoreDamagedText);
}

Status verify_rule_sets(const std::filesystem::path& geosite, const std::filesystem::path& geoip,
                        const CoreDigests& digests) {
  if (auto checked = verify_file(geosite, digests.geosite_cn, kRuleSetDamagedText); !checked) {
    return checked;
  }
  return verify_file(geoip, digests.geoip_cn, kRuleSetDamagedText);
}

std::shared_ptr<const CoreDigests> core_digests(const shell::AppHandle& app) {
  if (auto registered = app.platform<CoreDigests>())
    return registered;
  // Static storage: an owner-less pointer to it.
  return {std::shared_ptr<void>(), &built_in_core_digests()};
}

}  // namespace kiv
