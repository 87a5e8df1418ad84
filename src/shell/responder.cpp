#include "shell/responder.h"

#include <utility>

namespace kiv::shell {

Responder::Responder(Deliver deliver) : deliver_(std::move(deliver)) {}

Responder::Responder(Responder&& other) noexcept : deliver_(std::exchange(other.deliver_, {})) {}

Responder::~Responder() {
  if (deliver_) answer(false, kDroppedCallText);
}

void Responder::resolve(std::string json) { answer(true, std::move(json)); }

void Responder::reject(std::string message) { answer(false, std::move(message)); }

bool Responder::answered() const { return !deliver_; }

void Responder::answer(bool ok, std::string text) {
  // A responder belongs to one body at a time, so no lock is needed; a second
  // answer finds nothing to deliver to.
  if (auto deliver = std::exchange(deliver_, {})) deliver(ok, std::move(text));
}

}  // namespace kiv::shell
