#pragma once

#include <glib.h>

#include <functional>
#include <list>
#include <memory>

#include "shell/instance_guard.h"

namespace kiv::shell::gtk {

// Holds the instance guard and takes the hand-overs of second starts on the
// main loop. Each connection is read as its bytes arrive, within one overall
// deadline, so a peer that sends slowly or not at all never holds the loop.
// A hand-over is acknowledged only when `on_handover` takes it.
class SecondStarts {
 public:
  SecondStarts(InstanceGuard guard, std::function<bool(Handover)> on_handover);
  SecondStarts(const SecondStarts&) = delete;
  SecondStarts& operator=(const SecondStarts&) = delete;
  ~SecondStarts();

 private:
  struct Pending {
    SecondStarts* owner;
    PendingHandover connection;
    guint read_source = 0;
    guint deadline_source = 0;
  };
  using PendingList = std::list<std::unique_ptr<Pending>>;

  static gboolean on_connection(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer pending);
  static gboolean on_deadline(gpointer pending);
  void accept_one();
  // False once the connection is finished with and forgotten.
  bool read(Pending& pending);
  void forget(Pending& pending);

  InstanceGuard guard_;
  std::function<bool(Handover)> on_handover_;
  guint listen_source_ = 0;
  PendingList pending_;
};

}  // namespace kiv::shell::gtk
