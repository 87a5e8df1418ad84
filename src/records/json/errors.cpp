/*
 * Builds the error texts for mistyped values and failed records.
 */
#include "records/json/record.h"

namespace kiv::json {

Status type_error(const Value& v, const char* expected) {
  return fail(std::string("invalid type: ") + kind_name(v.kind) + ", expected " + expected);
}

Status record_error(std::string_view record, std::string_view key, const std::string& why) {
  std::string text(record);
  // "Tls" with "sni" gives "Tls.sni: why"; an empty key gives "Tls: why".
  if (!key.empty())
    text += ".";
  text += key;
  text += ": ";
  text += why;
  return fail(std::move(text));
}

}  // namespace kiv::json
