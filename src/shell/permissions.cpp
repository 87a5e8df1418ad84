/*
 * Turns the capability list into two tables of grants, allowed and denied, and answers calls from
 * them. Resolving builds one grant per capability and files a copy under each operation it names;
 * a malformed entry fails the whole list, so no partial table comes out. The checks only read: in
 * a table lookup a matching deny wins over an allow, and no match means refusal.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace kiv::shell {
namespace {

std::string refused(std::string_view name) {
  return std::string(name) + " not allowed";
}

// A local-only grant never covers a remote page; one that is not local-only covers local and
// remote pages alike, given the exact window label.
bool grant_matches(const OperationGrant& grant, const CallOrigin& origin) {
  if (grant.local_only && !origin.local)
    return false;
  return std::ranges::find(grant.window_labels, origin.window_label) != grant.window_labels.end();
}

bool any_grant_matches(const std::map<std::string, std::vector<OperationGrant>, std::less<>>& table,
                       std::string_view key, const CallOrigin& origin) {
  auto it = table.find(key);
  return it != table.end() &&
         std::ranges::any_of(it->second, [&](const auto& g) { return grant_matches(g, origin); });
}

// Both refusals carry the same text, so the message does not tell a deny from a missing grant.
Status check_in_table(const PagePermissions& permissions, std::string_view key,
                      const CallOrigin& origin) {
  if (any_grant_matches(permissions.denied_operations, key, origin))
    return fail(refused(key));
  if (!any_grant_matches(permissions.allowed_operations, key, origin))
    return fail(refused(key));
  return {};
}

}  // namespace

Result<PagePermissions> resolve_capabilities(std::string_view capabilities_json) {
  // With exceptions off, bad JSON yields a discarded value, which is no array and so fails just
  // below.
  auto doc = nlohmann::json::parse(capabilities_json, nullptr, false);
  if (!doc.is_array())
    return fail("capabilities must be a list");
  PagePermissions table;
  for (const auto& cap : doc) {
    if (!cap.is_object())
      return fail("capability must be an object");
    OperationGrant grant;
    const auto local = cap.find("local");
    // Only an explicit false opens the grant to remote pages; a missing or non-boolean value keeps
    // it local.
    grant.local_only = local == cap.end() || !local->is_boolean() || local->get<bool>();
    // The const operator[] needs an existing key, so contains has to run first.
    if (!cap.contains("windows") || !cap["windows"].is_array()) {
      return fail("capability without windows");
    }
    for (const auto& label : cap["windows"]) {
      if (!label.is_string() || label.get<std::string>().empty()) {
        return fail("bad window label in capability");
      }
      grant.window_labels.push_back(label.get<std::string>());
      if (grant.local_only)
        table.command_windows.push_back(label.get<std::string>());
    }
    const auto listed = cap.find("permissions");
    if (listed != cap.end() && !listed->is_array())
      return fail("permissions must be a list");
    for (const auto& entry : listed == cap.end() ? nlohmann::json::array() : *listed) {
      const std::string permission = entry.is_string() ? entry.get<std::string>() : "";
      const auto colon = permission.find(':');
      if (colon == std::string::npos || colon == 0)
        return fail("bad permission " + permission);
      const std::string facility = permission.substr(0, colon);
      const std::string_view rest = std::string_view(permission).substr(colon + 1);
      auto* target = rest.starts_with("allow-")  ? &table.allowed_operations
                     : rest.starts_with("deny-") ? &table.denied_operations
                                                 : nullptr;
      // Cuts at the first dash: "fs:allow-read-dir" gives "read-dir", filed under "fs.read-dir".
      // Without a dash, npos + 1 wraps to 0, but target is then null and the entry fails.
      const auto op = rest.substr(rest.find('-') + 1);
      if (!target || op.empty())
        return fail("bad permission " + permission);
      (*target)[facility + "." + std::string(op)].push_back(grant);
    }
  }
  return table;
}

Status check_command_call(const PagePermissions& permissions, std::string_view command,
                          const CallOrigin& origin) {
  const bool covered = std::ranges::find(permissions.command_windows, origin.window_label) !=
                       permissions.command_windows.end();
  if (origin.local && covered && !permissions.app_commands_looked_up)
    return {};
  // The command name itself is the key here. Keys from resolve_capabilities contain a dot, so a
  // name without one is refused.
  return check_in_table(permissions, command, origin);
}

Status check_facility_call(const PagePermissions& permissions, std::string_view operation,
                           const CallOrigin& origin) {
  return check_in_table(permissions, operation, origin);
}

}  // namespace kiv::shell
