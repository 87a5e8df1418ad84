/*
 * Converts between parsed JSON values and the C++ types of record fields, choosing the conversion
 * at compile time by type. Container codecs call the codec of their element type, so nested types
 * such as an optional list of strings need no code of their own. A failed read passes its error
 * outward and yields no partial value. The primary template has no body, so a type without a
 * specialization does not compile.
 */
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/utf8.h"
#include "records/json/value.h"
#include "records/json/write.h"

namespace kiv::json {

// Codec<T>: read(const Value&) -> Result<T> and write(std::string&, const T&)
// for each field type a record may hold. Records get theirs from record.h.
template <class T>
struct Codec;

Status type_error(const Value& v, const char* expected);

template <>
struct Codec<std::string> {
  static Result<std::string> read(const Value& v) {
    if (v.kind != Kind::String)
      return std::unexpected(type_error(v, "string").error());
    return v.text;
  }
  static void write(std::string& out, const std::string& s) { write_string(out, s); }
};

template <>
struct Codec<bool> {
  static Result<bool> read(const Value& v) {
    if (v.kind != Kind::Bool)
      return std::unexpected(type_error(v, "boolean").error());
    return v.boolean;
  }
  static void write(std::string& out, bool b) { write_bool(out, b); }
};

// bool also satisfies std::unsigned_integral, so it is excluded here and keeps its own codec.
// Negative numbers and those with a fraction have other kinds and fail as type errors.
template <class U>
requires std::unsigned_integral<U> &&(!std::same_as<U, bool>)struct Codec<U> {
  static Result<U> read(const Value& v) {
    if (v.kind != Kind::Unsigned)
      return std::unexpected(type_error(v, "unsigned integer").error());
    // Checked before the cast, which would wrap silently: 300 read as std::uint8_t fails here
    // instead of becoming 44.
    if (v.number > std::numeric_limits<U>::max()) {
      return fail("integer " + std::to_string(v.number) + " is too wide");
    }
    return static_cast<U>(v.number);
  }
  static void write(std::string& out, U n) { write_uint(out, n); }
};

// null means absent.
template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(const Value& v) {
    if (v.kind == Kind::Null)
      return std::optional<T>{};
    auto inner = Codec<T>::read(v);
    if (!inner)
      return std::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
  static void write(std::string& out, const std::optional<T>& o) {
    if (o) {
      Codec<T>::write(out, *o);
    } else {
      write_null(out);
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  // The first bad item fails the whole list, and its error does not say which position it had.
  static Result<std::vector<T>> read(const Value& v) {
    if (v.kind != Kind::Array)
      return std::unexpected(type_error(v, "array").error());
    std::vector<T> out;
    out.reserve(v.items.size());
    for (const Value& item : v.items) {
      auto one = Codec<T>::read(item);
      if (!one)
        return std::unexpected(std::move(one.error()));
      out.push_back(std::move(*one));
    }
    return out;
  }
  // The comma goes before every item but the first, so 1 and 2 give "[1,2]" and an empty list
  // gives "[]".
  static void write(std::string& out, const std::vector<T>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i)
        out += ',';
      Codec<T>::write(out, items[i]);
    }
    out += ']';
  }
};

// A repeated key keeps the later value; written in ascending byte order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const Value& v) {
    if (v.kind != Kind::Object)
      return std::unexpected(type_error(v, "object").error());
    std::map<std::string, T> out;
    for (const auto& [key, item] : v.members) {
      auto one = Codec<T>::read(item);
      if (!one)
        return fail("key \"" + key + "\": " + one.error());
      // {"a":1,"a":2} ends with 2. The earlier value is decoded as well, so a bad one fails the
      // read even though it would have been replaced.
      out.insert_or_assign(key, std::move(*one));
    }
    return out;
  }
  static void write(std::string& out, const std::map<std::string, T>& map) {
    ObjectWriter object(out);
    for (const auto& [key, item] : map)
      Codec<T>::write(object.key(key), item);
  }
};

template <class T>
Result<T> read_value(const Value& v) {
  return Codec<T>::read(v);
}

template <class T>
void write_value(std::string& out, const T& value) {
  Codec<T>::write(out, value);
}

}  // namespace kiv::json
