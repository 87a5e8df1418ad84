/*
 * Accepts connections from second starts on the main loop and passes complete hand-overs to a
 * callback. An accepted connection gets a Pending with two sources, one for its bytes and one for
 * its deadline; whichever finishes it first goes through forget, which removes the other and frees
 * the entry. The sources carry raw pointers, so the object must stay at the address it was built
 * at.
 */
#include "shell/gtk/second_starts.h"

#include <glib-unix.h>

#include <utility>

#include "shell/gtk/callback_guard.h"

namespace kiv::shell::gtk {
namespace {

// A real hand-over is a few hundred bytes sent at once; the second start
// itself gives up after two seconds.
constexpr guint kHandoverDeadlineMs = 2000;
// Connections read at the same time; any beyond are closed at once.
constexpr std::size_t kMaxPending = 8;

constexpr const char* kWhere = "the second-start handler";

}  // namespace

SecondStarts::SecondStarts(InstanceGuard guard, std::function<bool(Handover)> on_handover)
    : guard_(std::move(guard)), on_handover_(std::move(on_handover)) {
  listen_source_ = g_unix_fd_add(guard_.listen_fd(), G_IO_IN, on_connection, this);
}

SecondStarts::~SecondStarts() {
  g_source_remove(listen_source_);
  // Listed entries still have both sources, and those point at the entry, so they go before the
  // list does.
  for (const auto& pending : pending_) {
    g_source_remove(pending->read_source);
    g_source_remove(pending->deadline_source);
  }
}

gboolean SecondStarts::on_connection(gint, GIOCondition, gpointer self) {
  end_program_on_exception(kWhere, [self] { static_cast<SecondStarts*>(self)->accept_one(); });
  return G_SOURCE_CONTINUE;
}

gboolean SecondStarts::on_readable(gint, GIOCondition, gpointer data) {
  auto& pending = *static_cast<Pending*>(data);
  bool more = false;
  // read may free `pending`, so only `more` is used afterwards.
  end_program_on_exception(kWhere, [&] { more = pending.owner->read(pending); });
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean SecondStarts::on_deadline(gpointer data) {
  auto& pending = *static_cast<Pending*>(data);
  pending.deadline_source = 0;  // this source, removed by its answer
  end_program_on_exception(kWhere, [&] { pending.owner->forget(pending); });
  return G_SOURCE_REMOVE;
}

void SecondStarts::accept_one() {
  auto connection = guard_.accept();
  // With eight pending, a ninth is still accepted, which takes it off the backlog, then closed as
  // `connection` goes out of scope.
  if (!connection || pending_.size() >= kMaxPending)
    return;
  auto& pending = *pending_.emplace_back(
      std::make_unique<Pending>(Pending{.owner = this, .connection = std::move(*connection)}));
  pending.read_source = g_unix_fd_add(pending.connection.fd(),
                                      static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                      on_readable, &pending);
  pending.deadline_source = g_timeout_add(kHandoverDeadlineMs, on_deadline, &pending);
}

bool SecondStarts::read(Pending& pending) {
  const auto progress = pending.connection.read_available();
  if (progress == PendingHandover::Progress::waiting)
    return true;
  pending.read_source = 0;  // this source, removed by its answer
  // Without the acknowledgement byte the second start sees the connection close and counts its
  // hand-over as not taken.
  if (progress == PendingHandover::Progress::received && on_handover_(pending.connection.take()))
    pending.connection.acknowledge();
  forget(pending);
  return false;
}

void SecondStarts::forget(Pending& pending) {
  if (pending.read_source)
    g_source_remove(pending.read_source);
  if (pending.deadline_source)
    g_source_remove(pending.deadline_source);
  // Destroys the entry and closes its descriptor, so `pending` dangles from here on.
  pending_.remove_if([&](const auto& p) { return p.get() == &pending; });
}

}  // namespace kiv::shell::gtk
