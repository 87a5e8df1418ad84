#pragma once

#include <string_view>

#include "shell/shell.h"

namespace kiv {

// The connection status words the program writes to Runtime::status.
namespace status {
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kAuthenticating = "authenticating";
inline constexpr std::string_view kTunneling = "tunneling";
inline constexpr std::string_view kRouting = "routing";
inline constexpr std::string_view kConnected = "connected";
inline constexpr std::string_view kReconnecting = "reconnecting";
inline constexpr std::string_view kError = "error";
// Never written here, but a status an operation can be half-way in.
inline constexpr std::string_view kConnecting = "connecting";
}  // namespace status

inline constexpr std::string_view kRuntimeUpdatedEvent = "runtime-updated";

// True while an operation is half-way: byte-exact, so other letter cases are not.
bool is_transitional_status(std::string_view text);

// Sets the status and empties the error, then tells the page with
// "runtime-updated". Emits also when the state lock is poisoned (the status
// is then left as it was); a failed emit is ignored. Never call it while
// holding the state lock.
void set_status(const shell::AppHandle& app, std::string_view status);

// Only the "runtime-updated" event of set_status, for a routine that changed
// the status itself within a longer hold of the state lock. Call it after
// releasing the lock; a failed emit is ignored.
void emit_status(const shell::AppHandle& app, std::string_view status);

}  // namespace kiv
