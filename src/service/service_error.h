#pragma once

#include <expected>
#include <string>
#include <utility>
#include <variant>

namespace kiv {

// The failure of a service call: the service refused this client version,
// or a finished user message.
struct ServiceError {
  struct ClientUpdateRequired {
    bool operator==(const ClientUpdateRequired&) const = default;
  };
  struct Message {
    std::string text;
    bool operator==(const Message&) const = default;
  };

  std::variant<ClientUpdateRequired, Message> kind;

  static ServiceError client_update_required() { return {ClientUpdateRequired{}}; }
  static ServiceError message(std::string text) { return {Message{std::move(text)}}; }

  bool is_client_update_required() const {
    return std::holds_alternative<ClientUpdateRequired>(kind);
  }
  // Nothing for ClientUpdateRequired.
  const std::string* message_text() const {
    const auto* m = std::get_if<Message>(&kind);
    return m ? &m->text : nullptr;
  }
  bool operator==(const ServiceError&) const = default;
};

template <class T>
using ServiceResult = std::expected<T, ServiceError>;

inline std::unexpected<ServiceError> service_fail(std::string text) {
  return std::unexpected(ServiceError::message(std::move(text)));
}

}  // namespace kiv
