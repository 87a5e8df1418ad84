#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "records/json/value.h"
#include "records/state_snapshot.h"

namespace kiv {

// The arguments of one page call, read key by key in the order the command
// takes them. Failures are the shell's argument-error text: the key, the
// command and why, never the value that was sent (it may be a password).
// A JSON value other than an object reads as {}; a raw byte body fails at
// the first read.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, std::string_view args_json, bool raw_body);

  // A JSON string; null or any other type fails.
  Result<std::string> string(std::string_view key) const;
  // JSON true or false.
  Result<bool> boolean(std::string_view key) const;
  // Absent or null count as false.
  Result<bool> optional_boolean(std::string_view key) const;
  // The preference named by `name`.
  Result<MacPreference> mac_preference() const;

 private:
  // The parsed object, or the argument error for `key` when there is none.
  Result<const json::Value*> object(std::string_view key) const;
  template <class T>
  Result<T> required(std::string_view key) const;
  // The last member named `key`, or nothing.
  const json::Value* find(std::string_view key) const;

  std::string command_;
  std::string_view args_json_;
  bool raw_body_;
  // Parsed on the first read: a command without arguments never parses.
  mutable std::optional<Result<json::Value>> parsed_;
};

}  // namespace kiv
