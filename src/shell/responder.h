#pragma once

#include <functional>
#include <string>

namespace kiv::shell {

// Answers one page call exactly once, from any thread, without waiting for
// the main thread. A responder dropped unanswered rejects the call.
class Responder {
 public:
  // ok == true: `text` is the JSON of the answer; false: the rejection message.
  using Deliver = std::function<void(bool ok, std::string text)>;

  explicit Responder(Deliver deliver);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) = delete;
  Responder(const Responder&) = delete;
  ~Responder();

  // `json` is already serialised; the shell passes it on byte for byte.
  void resolve(std::string json);
  // The page's promise rejects with this string itself.
  void reject(std::string message);
  bool answered() const;

 private:
  void answer(bool ok, std::string text);
  Deliver deliver_;
};

inline constexpr const char* kDroppedCallText = "command was dropped";
// The shell itself failed while handling a call.
inline constexpr const char* kShellFaultText = "the shell failed to handle the call";

}  // namespace kiv::shell
