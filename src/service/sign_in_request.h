#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// The body of the sign-in request; written compactly, keys in this order.
struct LoginRequest {
  std::string client_version;
  std::string device_auth;
  std::string device_id;
  std::string device_name;
  std::string identity;
  std::string password;  // exactly as the user typed it
  std::string platform;

  std::string serialize() const;
};

// Trims the account name; a name with "#" loses the blanks around its first
// "#" as well (a later "#" stays inside the second part).
std::string normalize_identity(std::string_view identity);

// The first 64 characters of the computer name, trimmed; without a usable
// name, the platform's name followed by " device".
std::string device_name_from(const std::optional<std::string>& computer_name);

}  // namespace kiv
