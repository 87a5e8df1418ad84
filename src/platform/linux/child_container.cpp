/*
 * Borrows one child and passes termination on to it; closing, which the destructor also does, ends
 * the child only after set_kill_on_close.
 */
#include "platform/linux/child_container.h"

#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"

namespace kiv::platform::linux_layer {

Status ChildContainer::set_kill_on_close() {
  kill_on_close_ = true;
  return {};
}

Status ChildContainer::assign(ChildProcess& child) {
  pid_t pid = child.pid();
  pid_t group = ::getpgid(pid);
  if (group < 0)
    return fail(last_os_error_text());
  // The child must lead its own process group: pid 500 in group 400 is refused, as is a second
  // child.
  if (group != pid || child_ != nullptr)
    return fail(os_error_text(EINVAL));
  child_ = &child;
  return {};
}

Status ChildContainer::terminate_all() {
  if (closed_ || child_ == nullptr)
    return {};
  return child_->terminate();
}

Status ChildContainer::close() {
  if (closed_)
    return {};
  // Runs before closed_ is set, since terminate_all does nothing afterwards.
  Status result = kill_on_close_ ? terminate_all() : Status{};
  closed_ = true;
  return result;
}

}  // namespace kiv::platform::linux_layer
