#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kiv::json {

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

// Declared ahead so the tree never instantiates a library template (such as
// std::pair) with the still incomplete Value; only std::vector allows that.
struct Member;

// A parsed document. Object members stay in document order with repeated
// keys kept, so record readers can tell a repeated defined key.
struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t number = 0;  // Kind::Unsigned
  std::string text;          // Kind::String; the number's text for Negative and Float
  std::vector<Value> items;
  std::vector<Member> members;
};

struct Member {
  std::string key;
  Value value;
};

inline constexpr std::size_t kMaxDepth = 127;

// One complete JSON value with only white space around it. Refused: a byte
// order mark, any NUL byte, nesting deeper than kMaxDepth, invalid UTF-8,
// anything after the value. The error text is technical; nobody shows it.
Result<Value> parse_document(std::string_view bytes);

const char* kind_name(Kind kind);

}  // namespace kiv::json
