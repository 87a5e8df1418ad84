#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::json {

// Compact JSON pieces. Strings escape only '"', '\\' and characters below
// U+0020 (\b \t \n \f \r by letter, the rest as \u00xx in lowercase); all
// else is written as UTF-8. Invalid UTF-8 is written as U+FFFD, so writing
// never fails and always yields valid JSON.
void write_string(std::string& out, std::string_view text);
void write_uint(std::string& out, std::uint64_t value);
void write_bool(std::string& out, bool value);
void write_null(std::string& out);

// Writes '{' ... '}' with the commas; keys are written as JSON strings.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out);
  ~ObjectWriter();
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Writes the key and the colon; the caller writes the value next.
  std::string& key(std::string_view name);

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace kiv::json
