/*
 * Reads JSON text through nlohmann's SAX parser in two ways: as a full Value tree, or as a search
 * for one top-level text that builds no tree. Both entry points check the framing first, let the
 * parser drive a handler, then call the handler's take for the result. A handler returns false to
 * stop the parser and keeps the reason in error_, which is why the result of sax_parse is not
 * looked at.
 */
#include <nlohmann/json.hpp>

#include "records/json/value.h"

namespace kiv::json {
namespace {

// Builds a Value tree from nlohmann's SAX events, which arrive in document
// order and include every repeated key.
class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return add(Value{}); }
  bool boolean(bool b) {
    Value v = of(Kind::Bool);
    v.boolean = b;
    return add(std::move(v));
  }
  bool number_integer(number_integer_t n) {
    // Only negative integers (and -0) arrive here.
    return add(of(Kind::Negative, std::to_string(n)));
  }
  bool number_unsigned(number_unsigned_t n) {
    Value v = of(Kind::Unsigned);
    v.number = n;
    return add(std::move(v));
  }
  // Keeps the number as written, so no digits are lost in a double. An integer too large for 64
  // bits also arrives here.
  bool number_float(number_float_t, const string_t& raw) { return add(of(Kind::Float, raw)); }
  bool string(string_t& s) { return add(of(Kind::String, std::move(s))); }
  bool binary(binary_t&) { return stop("binary value"); }
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  // Held for the innermost open object until its value is complete; add then moves it into the
  // member.
  bool key(string_t& k) {
    pending_keys_.back() = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return stop(e.what());
  }

  // The error is tested first because root_ can be set by then: in "{} x" the object is complete
  // before the trailing text fails.
  Result<Value> take() {
    if (!error_.empty())
      return fail(error_);
    if (!root_)
      return fail("no value");
    return std::move(*root_);
  }

 private:
  static Value of(Kind kind, std::string text = {}) {
    Value v;
    v.kind = kind;
    v.text = std::move(text);
    return v;
  }

  bool stop(std::string message) {
    if (error_.empty())
      error_ = std::move(message);
    return false;
  }

  // The limit is tested before the push, so open_ never holds more than kMaxDepth containers. This
  // also bounds the recursion when the nested Value tree is destroyed.
  bool open(Kind kind) {
    if (open_.size() >= kMaxDepth)
      return stop("nesting deeper than 127 levels");
    open_.push_back(of(kind));
    pending_keys_.emplace_back();
    return true;
  }

  // Both stacks are popped before add, so that add sees the parent and the key waiting for this
  // container.
  bool close() {
    Value done = std::move(open_.back());
    open_.pop_back();
    pending_keys_.pop_back();
    return add(std::move(done));
  }

  // For [1,{"a":2}] the 1 goes into the array's items, and the 2 into the object's members under
  // "a". Closing the object adds it to the array, and closing the array, with nothing left open,
  // makes it root_.
  bool add(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value& parent = open_.back();
    if (parent.kind == Kind::Array) {
      parent.items.push_back(std::move(v));
    } else {
      parent.members.push_back(Member{std::move(pending_keys_.back()), std::move(v)});
    }
    return true;
  }

  std::vector<Value> open_;
  // Parallel to open_, one slot for each open container; an array's slot stays unused.
  std::vector<std::string> pending_keys_;
  std::optional<Value> root_;
  std::string error_;
};

// Follows only the depth and the top-level keys; nlohmann's SAX parser keeps
// no recursion of its own, so any depth is safe.
class TopLevelMember {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit TopLevelMember(std::string_view key) : key_(key) {}

  bool null() { return value(std::nullopt); }
  bool boolean(bool) { return value(std::nullopt); }
  bool number_integer(number_integer_t) { return value(std::nullopt); }
  bool number_unsigned(number_unsigned_t) { return value(std::nullopt); }
  bool number_float(number_float_t, const string_t&) { return value(std::nullopt); }
  bool string(string_t& s) { return value(std::move(s)); }
  bool binary(binary_t&) { return stop("binary value"); }
  bool start_object(std::size_t) {
    if (depth_ == 0)
      is_object_ = true;
    return open();
  }
  bool start_array(std::size_t) { return open(); }
  // Keys of nested objects are ignored. The flag may stay set while a nested value is read, as
  // value tests the depth too.
  bool key(string_t& k) {
    if (depth_ == 1)
      current_is_key_ = k == key_;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return stop(e.what());
  }

  // The result is empty both when the key is missing and when its last value is not a string.
  Result<std::optional<std::string>> take() {
    if (!error_.empty())
      return fail(error_);
    if (!is_object_)
      return fail("not an object");
    return std::move(found_);
  }

 private:
  bool value(std::optional<std::string> v) {
    if (depth_ == 0)
      return stop("not an object");
    // A later repeat replaces the earlier one even if it is not text: {"a":"x","a":1} gives none
    // for "a".
    if (depth_ == 1 && current_is_key_)
      found_ = std::move(v);
    return true;
  }
  bool open() {
    // A nested container counts as a value without text for its key, so this must run before the
    // depth grows.
    if (depth_ != 0 && !value(std::nullopt))
      return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool stop(std::string message) {
    if (error_.empty())
      error_ = std::move(message);
    return false;
  }

  // A view only: the caller's key must outlive this object.
  std::string_view key_;
  std::size_t depth_ = 0;
  bool is_object_ = false;
  bool current_is_key_ = false;
  std::optional<std::string> found_;
  std::string error_;
};

// nlohmann skips a byte order mark and stops at a NUL; neither is JSON.
Status check_framing(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return fail("byte order mark");
  if (bytes.find('\0') != std::string_view::npos)
    return fail("NUL byte");
  return {};
}

}  // namespace

Result<Value> parse_document(std::string_view bytes) {
  if (auto framed = check_framing(bytes); !framed)
    return fail(framed.error());
  TreeBuilder builder;
  // Strict mode makes anything but whitespace after the first value an error.
  nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder,
                            nlohmann::json::input_format_t::json, /*strict=*/true,
                            /*ignore_comments=*/false);
  return builder.take();
}

Result<std::optional<std::string>> top_level_text_member(std::string_view bytes,
                                                         std::string_view key) {
  if (auto framed = check_framing(bytes); !framed)
    return fail(framed.error());
  TopLevelMember finder(key);
  nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &finder,
                            nlohmann::json::input_format_t::json, /*strict=*/true,
                            /*ignore_comments=*/false);
  return finder.take();
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "boolean";
    case Kind::Unsigned:
      return "unsigned integer";
    case Kind::Negative:
      return "negative integer";
    case Kind::Float:
      return "number with fraction or exponent";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  // Reached only by a value outside the enumerators; with no default label, a compiler can warn
  // about a Kind left out above.
  return "value";
}

}  // namespace kiv::json
