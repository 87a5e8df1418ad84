/*
 * Builds the JSON body of a sign-in and tidies the two free-form names, account and computer. Both
 * helpers return new strings and leave their input alone.
 */
#include "service/sign_in_request.h"

#include "common/text.h"
#include "common/utf8.h"
#include "records/json/record.h"
#include "service/client_identity.h"

namespace kiv::json {

template <>
struct RecordTraits<LoginRequest> {
  static const RecordSpec<LoginRequest>& spec() {
    static const RecordSpec<LoginRequest> s{
        "LoginRequest",
        {field<&LoginRequest::client_version>("client_version"),
         field<&LoginRequest::device_auth>("device_auth"),
         field<&LoginRequest::device_id>("device_id"),
         field<&LoginRequest::device_name>("device_name"),
         field<&LoginRequest::identity>("identity"), field<&LoginRequest::password>("password"),
         field<&LoginRequest::platform>("platform")},
        7};
    return s;
  }
};

}  // namespace kiv::json

namespace kiv {

std::string LoginRequest::serialize() const {
  return json::to_json(*this);
}

std::string normalize_identity(std::string_view identity) {
  std::string_view trimmed = trim_whitespace(identity);
  std::size_t hash = trimmed.find('#');
  // " Ann # 12 # x " is first trimmed as a whole, then split at the first "#" into "Ann " and " 12
  // # x", and comes out as "Ann#12 # x".
  if (hash == std::string_view::npos)
    return std::string(trimmed);
  std::string joined(trim_whitespace(trimmed.substr(0, hash)));
  joined += '#';
  joined += trim_whitespace(trimmed.substr(hash + 1));
  return joined;
}

std::string device_name_from(const std::optional<std::string>& computer_name) {
  constexpr std::size_t kMaxCharacters = 64;
  if (computer_name && utf8::is_valid(*computer_name)) {
    std::string_view name = *computer_name;
    std::size_t cut = name.size();
    std::size_t count = 0;
    // The walk goes on past the limit, but the count equals 64 only at the 65th character, so the
    // cut is set once, to the offset where that character starts. A shorter name keeps its full
    // size.
    utf8::for_each_code_point(name, [&](char32_t, std::size_t offset, std::size_t) {
      if (count++ == kMaxCharacters)
        cut = offset;
    });
    // The cut comes before the trim.
    std::string_view kept = trim_whitespace(name.substr(0, cut));
    // When the kept part is nothing but blanks, the platform's name is used, as for invalid UTF-8.
    if (!kept.empty())
      return std::string(kept);
  }
  return std::string(CLIENT_PLATFORM) + " device";
}

}  // namespace kiv
