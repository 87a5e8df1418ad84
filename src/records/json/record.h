#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/json/codec.h"

namespace kiv::json {

enum class Presence : std::uint8_t { Required, MayBeAbsent };
enum class UnknownKeys : std::uint8_t { Skip, Reject };

// A field without a declared bound.
inline constexpr std::size_t kNoBound = std::numeric_limits<std::size_t>::max();

// One field of a record: its key, whether it may be left out of an object,
// how it is read into and written from the record, and the most it may hold
// when it comes from outside: bytes for a text, elements for a list (checked
// by read_bounded_document only).
template <class R>
struct Field {
  std::string_view key;
  Presence presence;
  Status (*read)(R&, const Value&);
  void (*write)(std::string&, const R&);
  Status (*check)(const R&, std::size_t bound);
  std::size_t bound = kNoBound;
  // Checked by the caller that keeps it, not with the document: a part some
  // callers ignore must not fail the answer for them.
  bool checked_where_kept = false;

  Field at_most(std::size_t limit) const {
    Field bounded = *this;
    bounded.bound = limit;
    return bounded;
  }
  Field checked_by_keeper() const {
    Field deferred = *this;
    deferred.checked_where_kept = true;
    return deferred;
  }
};

template <class R>
struct RecordSpec {
  std::string_view name;
  std::vector<Field<R>> fields;  // declaration order: array form and written order
  std::size_t array_min;         // the array form holds array_min..fields.size() values
  UnknownKeys unknown = UnknownKeys::Skip;
};

// Specialise for each record: static const RecordSpec<R>& spec();
template <class R>
struct RecordTraits;

template <class R>
concept Record = requires {
  RecordTraits<R>::spec();
};

namespace detail {
template <auto Member>
struct MemberOf;
template <class R, class T, T R::*Member>
struct MemberOf<Member> {
  using record = R;
  using type = T;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;
template <class T>
inline constexpr bool kIsMap = false;
template <class K, class T>
inline constexpr bool kIsMap<std::map<K, T>> = true;
}  // namespace detail

template <Record R>
Status check_record(const R& record);

// Texts and lists must declare their bound: one left without fails the
// check, so a field added to an answer cannot go unbounded unnoticed.
template <class T>
Status check_bound(const T& value, std::size_t bound) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (bound == kNoBound)
      return fail("text without a bound");
    if (value.size() > bound)
      return fail("longer than " + std::to_string(bound) + " bytes");
  } else if constexpr (detail::kIsOptional<T>) {
    if (value)
      return check_bound(*value, bound);
  } else if constexpr (detail::kIsVector<T>) {
    if (bound == kNoBound)
      return fail("list without a bound");
    if (value.size() > bound)
      return fail("more than " + std::to_string(bound) + " elements");
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (Status ok = check_bound(value[i], kNoBound); !ok)
        return fail("element " + std::to_string(i) + ": " + ok.error());
    }
  } else if constexpr (detail::kIsMap<T>) {
    return fail("a map takes no bound");
  } else if constexpr (Record<T>) {
    return check_record(value);
  }
  return {};
}

// field<&Settings::mode>("mode"): read and written through the member's Codec.
// A member of std::optional type takes null as absent; any other member
// refuses null, whether or not it may be left out.
template <auto Member>
Field<typename detail::MemberOf<Member>::record> field(std::string_view key,
                                                       Presence presence = Presence::Required) {
  using R = typename detail::MemberOf<Member>::record;
  using T = typename detail::MemberOf<Member>::type;
  return Field<R>{
      key, presence,
      [](R& record, const Value& v) -> Status {
        auto read = Codec<T>::read(v);
        if (!read)
          return std::unexpected(std::move(read.error()));
        record.*Member = std::move(*read);
        return {};
      },
      [](std::string& out, const R& record) { Codec<T>::write(out, record.*Member); },
      [](const R& record, std::size_t bound) { return check_bound(record.*Member, bound); }};
}

Status record_error(std::string_view record, std::string_view key, const std::string& why);

// Reads an object (or the array of field values) over `initial`, which holds
// the defaults of fields that may be left out. The first error ends the read.
template <Record R>
Result<R> read_record(const Value& v, R initial = R{}) {
  const RecordSpec<R>& spec = RecordTraits<R>::spec();
  const auto& fields = spec.fields;
  if (v.kind == Kind::Array) {
    if (v.items.size() < spec.array_min || v.items.size() > fields.size()) {
      return std::unexpected(record_error(spec.name, "", "invalid length").error());
    }
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      if (auto ok = fields[i].read(initial, v.items[i]); !ok) {
        return std::unexpected(record_error(spec.name, fields[i].key, ok.error()).error());
      }
    }
    return initial;
  }
  if (v.kind != Kind::Object) {
    return std::unexpected(record_error(spec.name, "", "expected an object").error());
  }
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, item] : v.members) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].key != key)
      ++i;
    if (i == fields.size()) {
      if (spec.unknown == UnknownKeys::Reject) {
        std::string why = "unknown field, expected one of";
        for (std::size_t k = 0; k < fields.size(); ++k) {
          why += k ? ", `" : " `";
          why += fields[k].key;
          why += '`';
        }
        return std::unexpected(record_error(spec.name, key, why).error());
      }
      continue;
    }
    if (seen[i])
      return std::unexpected(record_error(spec.name, key, "duplicate field").error());
    seen[i] = true;
    if (auto ok = fields[i].read(initial, item); !ok) {
      return std::unexpected(record_error(spec.name, key, ok.error()).error());
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].presence == Presence::Required) {
      return std::unexpected(record_error(spec.name, fields[i].key, "missing field").error());
    }
  }
  return initial;
}

// The bounds of every field, nested records included.
template <Record R>
Status check_record(const R& record) {
  const RecordSpec<R>& spec = RecordTraits<R>::spec();
  for (const auto& f : spec.fields) {
    if (f.checked_where_kept)
      continue;
    if (Status ok = f.check(record, f.bound); !ok)
      return std::unexpected(record_error(spec.name, f.key, ok.error()).error());
  }
  return {};
}

template <Record R>
void write_record(std::string& out, const R& record) {
  ObjectWriter object(out);
  for (const auto& f : RecordTraits<R>::spec().fields)
    f.write(object.key(f.key), record);
}

template <Record R>
struct Codec<R> {
  static Result<R> read(const Value& v) { return read_record<R>(v); }
  static void write(std::string& out, const R& r) { write_record(out, r); }
};

// A whole document holding one record.
template <Record R>
Result<R> read_document(std::string_view bytes, R initial = R{}) {
  auto value = parse_document(bytes);
  if (!value)
    return std::unexpected(std::move(value.error()));
  return read_record<R>(*value, std::move(initial));
}

// A document from outside, whose texts and lists must keep to their
// fields' bounds. The client's own files are read by read_document: their
// size bounds them, and one an earlier version wrote is still read whole.
template <Record R>
Result<R> read_bounded_document(std::string_view bytes) {
  auto record = read_document<R>(bytes);
  if (!record)
    return record;
  if (Status ok = check_record(*record); !ok)
    return std::unexpected(std::move(ok.error()));
  return record;
}

template <class T>
std::string to_json(const T& value) {
  std::string out;
  Codec<T>::write(out, value);
  return out;
}

}  // namespace kiv::json
