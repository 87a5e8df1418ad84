/*
 * Ties the update notice and its stored form to JSON through two record specs, leaving the reading
 * and writing to the shared record functions. A notice is read from an already parsed value and
 * written into the caller's string, so it can sit inside another record. The stored form is a
 * whole document, read from bytes and answered as a string.
 */
#include "records/update_notice.h"

#include "records/record_traits.h"

namespace kiv::json {

const RecordSpec<UpdateNotice>& RecordTraits<UpdateNotice>::spec() {
  static const RecordSpec<UpdateNotice> s{
      "UpdateNotice",
      {field<&UpdateNotice::version>("version"), field<&UpdateNotice::mandatory>("mandatory"),
       field<&UpdateNotice::notes>("notes"), field<&UpdateNotice::url>("url")},
      4,
      UnknownKeys::Reject};
  return s;
}

const RecordSpec<StoredUpdateNotice>& RecordTraits<StoredUpdateNotice>::spec() {
  // The notice is nested under its own key and not merged, as in
  // {"clientVersion":"1.0","notice":{"version":"1.1", ...}}.
  static const RecordSpec<StoredUpdateNotice> s{
      "StoredUpdateNotice",
      {field<&StoredUpdateNotice::client_version>("clientVersion"),
       field<&StoredUpdateNotice::notice>("notice")},
      2,
      UnknownKeys::Reject};
  return s;
}

}  // namespace kiv::json

namespace kiv {

Result<UpdateNotice> UpdateNotice::deserialize(const json::Value& v) {
  return json::read_record<UpdateNotice>(v);
}

void UpdateNotice::serialize(std::string& out) const {
  json::write_record(out, *this);
}

Result<StoredUpdateNotice> StoredUpdateNotice::deserialize(std::string_view bytes) {
  return json::read_document<StoredUpdateNotice>(bytes);
}

std::string StoredUpdateNotice::serialize() const {
  return json::to_json(*this);
}

}  // namespace kiv
