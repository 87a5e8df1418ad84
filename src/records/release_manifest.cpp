/*
 * Reads a release manifest through four nested field tables: the manifest holds the platforms
 * record, which holds one record per platform. The first error at any level ends the read, so one
 * bad platform entry loses the whole manifest.
 */
#include "records/release_manifest.h"

#include "records/record_traits.h"

namespace kiv::json {

// Each table here must pass this, because RecordSpec otherwise defaults to skipping unknown keys.
constexpr auto kStrict = UnknownKeys::Reject;

const RecordSpec<ReleasePlatform>& RecordTraits<ReleasePlatform>::spec() {
  using P = ReleasePlatform;
  // The minimum equals the field count, so an array must hold exactly 6 values. With a seventh
  // field and the 6 left as it is, an array lacking the new value would still be read.
  static const RecordSpec<P> s{
      "ReleasePlatform",
      {field<&P::version>("version"), field<&P::minimum_supported>("minimumSupported"),
       field<&P::mandatory>("mandatory"), field<&P::url>("url"), field<&P::sha256>("sha256"),
       field<&P::notes>("notes")},
      6,
      kStrict};
  return s;
}

const RecordSpec<AndroidReleasePlatform>& RecordTraits<AndroidReleasePlatform>::spec() {
  using P = AndroidReleasePlatform;
  static const RecordSpec<P> s{
      "AndroidReleasePlatform",
      {field<&P::version>("version"), field<&P::version_code>("versionCode"),
       field<&P::minimum_supported>("minimumSupported"), field<&P::mandatory>("mandatory"),
       field<&P::url>("url"), field<&P::sha256>("sha256"), field<&P::notes>("notes")},
      7,
      kStrict};
  return s;
}

const RecordSpec<ReleasePlatforms>& RecordTraits<ReleasePlatforms>::spec() {
  using P = ReleasePlatforms;
  static const RecordSpec<P> s{
      "ReleasePlatforms",
      {field<&P::windows_x64>("windows-x64"), field<&P::macos_universal>("macos-universal"),
       field<&P::android_arm64>("android-arm64")},
      3,
      kStrict};
  return s;
}

const RecordSpec<ReleaseManifest>& RecordTraits<ReleaseManifest>::spec() {
  using M = ReleaseManifest;
  static const RecordSpec<M> s{
      "ReleaseManifest",
      {field<&M::schema_version>("schemaVersion"), field<&M::published_at>("publishedAt"),
       field<&M::platforms>("platforms")},
      3,
      kStrict};
  return s;
}

}  // namespace kiv::json

namespace kiv {

Result<ReleaseManifest> ReleaseManifest::deserialize(std::string_view bytes) {
  // Runs no bound checks: the texts declare no bound, and read_bounded_document would refuse them
  // for that.
  return json::read_document<ReleaseManifest>(bytes);
}

}  // namespace kiv
