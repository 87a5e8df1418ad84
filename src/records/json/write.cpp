/*
 * Appends JSON text to a caller's string: the value functions add one piece each, and ObjectWriter
 * frames them, opening the brace when built and closing it when destroyed. A value must follow
 * each key() before the next one, since the writer itself adds no more than braces, commas, keys
 * and colons.
 */
#include "records/json/write.h"

#include "common/utf8.h"

namespace kiv::json {

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      const utf8::Step step = utf8::decode_at(text, pos);
      if (step.valid) {
        out.append(text.substr(pos, step.length));
      } else {
        utf8::append(out, utf8::kReplacement);
      }
      // Invalid bytes advance by step.length too, so it must be at least 1 or the loop would not
      // end.
      pos += step.length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++pos;
  }
  out += '"';
}

void write_uint(std::string& out, std::uint64_t value) {
  out += std::to_string(value);
}

void write_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

void write_null(std::string& out) {
  out += "null";
}

ObjectWriter::ObjectWriter(std::string& out) : out_(out) {
  out_ += '{';
}

ObjectWriter::~ObjectWriter() {
  // The object is complete only once the writer is gone, so let it go out of scope before using
  // the string.
  out_ += '}';
}

std::string& ObjectWriter::key(std::string_view name) {
  if (!first_)
    out_ += ',';
  first_ = false;
  write_string(out_, name);
  out_ += ':';
  return out_;
}

}  // namespace kiv::json
