#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "records/json/value.h"

namespace kiv::testing {

// A value for the value readers; the tests only feed well-formed JSON here.
inline json::Value parse(std::string_view text) {
  auto value = json::parse_document(text);
  EXPECT_TRUE(value.has_value()) << text << ": " << value.error();
  return value ? *value : json::Value{};
}

// One accept-or-refuse row of a reader table.
struct ReadCase {
  const char* name;
  std::string json;
  bool ok;
};

// Value reader of a writable record: written bytes read back to the record.
template <class R>
void expect_round_trip(const R& record) {
  std::string out;
  record.serialize(out);
  auto back = R::deserialize(parse(out));
  ASSERT_TRUE(back.has_value()) << out << ": " << back.error();
  EXPECT_EQ(*back, record) << out;
}

}  // namespace kiv::testing
