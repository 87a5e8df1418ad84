/*
 * Turns the argument text of a page call into typed values. The readers go through object(), which
 * parses the text once and keeps the outcome, a failure included, and then look up and convert the
 * member they need. A failure names the command and the key being read, so the order of reads
 * decides which error the page sees.
 */
#include "app/dispatch_args.h"

#include "common/argument_error.h"
#include "records/json/codec.h"

namespace kiv {
namespace {

constexpr std::string_view kRawBodyReason = "expected JSON arguments, got a raw request body";
constexpr std::string_view kNotJsonReason = "the arguments are not valid JSON";

}  // namespace

// args_json is kept as a view, so its text must outlive this object.
CommandArgs::CommandArgs(std::string_view command, std::string_view args_json, bool raw_body)
    : command_(command), args_json_(args_json), raw_body_(raw_body) {}

Result<const json::Value*> CommandArgs::object(std::string_view key) const {
  if (raw_body_) {
    return fail(invalid_args_text(command_, key, kRawBodyReason));
  }
  if (!parsed_) {
    parsed_ = json::parse_document(args_json_);
    if (*parsed_ && (*parsed_)->kind != json::Kind::Object) {
      // An array or a number becomes an empty object, so string("mode") on [1] fails as a missing
      // key, not as invalid JSON, and optional_boolean gives false.
      json::Value empty;
      empty.kind = json::Kind::Object;
      *parsed_ = std::move(empty);
    }
  }
  if (!*parsed_) {
    return fail(invalid_args_text(command_, key, kNotJsonReason));
  }
  return &**parsed_;
}

// Call only after object() has succeeded, since parsed_ is dereferenced unchecked. For
// {"a":1,"a":2} the scan runs on and returns the 2.
const json::Value* CommandArgs::find(std::string_view key) const {
  const json::Value* found = nullptr;
  for (const auto& member : (*parsed_)->members) {
    if (member.key == key) {
      found = &member.value;
    }
  }
  return found;
}

template <class T>
Result<T> CommandArgs::required(std::string_view key) const {
  if (auto args = object(key); !args) {
    return fail(args.error());
  }
  const json::Value* value = find(key);
  if (!value) {
    return fail(invalid_args_text(command_, key, missing_arg_reason(key)));
  }
  auto read = json::read_value<T>(*value);
  if (!read) {
    return fail(invalid_args_text(command_, key, read.error()));
  }
  return read;
}

Result<std::string> CommandArgs::string(std::string_view key) const {
  return required<std::string>(key);
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  return required<bool>(key);
}

Result<bool> CommandArgs::optional_boolean(std::string_view key) const {
  if (auto args = object(key); !args) {
    return fail(args.error());
  }
  const json::Value* value = find(key);
  if (!value) {
    return false;
  }
  auto flag = json::read_value<std::optional<bool>>(*value);
  if (!flag) {
    return fail(invalid_args_text(command_, key, flag.error()));
  }
  return flag->value_or(false);
}

Result<MacPreference> CommandArgs::mac_preference() const {
  // The key here only labels a parse failure; read_mac_preference_arg does the lookup.
  auto args = object("name");
  if (!args) {
    return fail(args.error());
  }
  return read_mac_preference_arg(**args);
}

}  // namespace kiv
