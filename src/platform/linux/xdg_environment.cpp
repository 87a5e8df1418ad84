/*
 * Cleans the process environment of relative XDG paths before the rest of the program reads it.
 * Each variable's name decides whether its value is one folder, a colon-separated list or
 * something to leave alone. The walk over environ gathers the differences, and a second loop then
 * sets or unsets those variables.
 */
#include "platform/xdg_environment.h"

#include <stdlib.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace kiv::platform {
namespace {

enum class Shape { folder, folders, other };

// XDG_DATA_HOME, XDG_RUNTIME_DIR, XDG_DOWNLOAD_DIR: one folder each;
// XDG_DATA_DIRS, XDG_CONFIG_DIRS: a list of them.
Shape shape_of(std::string_view name) {
  if (!name.starts_with("XDG_"))
    return Shape::other;
  if (name.ends_with("_DIRS"))
    return Shape::folders;
  if (name.ends_with("_HOME") || name.ends_with("_DIR"))
    return Shape::folder;
  return Shape::other;
}

bool is_absolute(std::string_view path) {
  return path.starts_with('/');
}

}  // namespace

// An empty value is not absolute, so an empty folder variable or list gives nullopt.
std::optional<std::string> kept_xdg_value(std::string_view name, std::string_view value) {
  switch (shape_of(name)) {
    case Shape::other:
      return std::string(value);
    case Shape::folder:
      if (!is_absolute(value))
        return std::nullopt;
      return std::string(value);
    case Shape::folders:
      break;
  }
  // For "/a:b:/c" the loop keeps "/a", drops "b" and adds ":/c", giving "/a:/c".
  std::string kept;
  while (true) {
    const std::size_t colon = value.find(':');
    const std::string_view entry = value.substr(0, colon);
    if (is_absolute(entry)) {
      if (!kept.empty())
        kept += ':';
      kept += entry;
    }
    if (colon == std::string_view::npos)
      break;
    // After a trailing colon this leaves an empty view, in which the next pass finds no colon and
    // ends the loop.
    value.remove_prefix(colon + 1);
  }
  if (kept.empty())
    return std::nullopt;
  return kept;
}

void ignore_relative_xdg_paths() {
  // Collected first: changing the environment while walking it is undefined.
  std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos)
      continue;
    const std::string_view name = text.substr(0, equals);
    const std::string_view value = text.substr(equals + 1);
    auto kept = kept_xdg_value(name, value);
    // An empty optional differs from every value, so removals are gathered here too.
    if (kept != value)
      changes.emplace_back(std::string(name), std::move(kept));
  }
  for (const auto& [name, kept] : changes) {
    if (kept)
      ::setenv(name.c_str(), kept->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

}  // namespace kiv::platform
