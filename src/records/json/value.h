#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The top-level member `key` of a document that is one JSON object: its text
// when it is a string (the last one when repeated), nothing when it is missing
// or of another type. Unlike parse_document, the other members may nest to any
// depth: they are checked and skipped, never built. Fails like parse_document
// on bytes that are not one JSON value, and on any other value than an object.
Result<std::optional<std::string>> top_level_text_member(std::string_view bytes,
                                                         std::string_view key);

const char* kind_name(Kind kind);

}  // namespace kiv::json
