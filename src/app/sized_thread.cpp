/*
 * Runs a function on a POSIX thread, because std::thread offers no way to choose the stack size.
 * The caller blocks in the join, which keeps the start record on its stack alive while the new
 * thread uses it.
 */
#include "app/sized_thread.h"

#include <pthread.h>

#include "common/os_error.h"

namespace kiv {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> work;
};

void* thread_main(void* data) {
  auto* start = static_cast<ThreadStart*>(data);
  (void)pthread_setname_np(pthread_self(), start->name.c_str());
  start->work();
  return nullptr;
}

std::string creation_failure(std::size_t stack_bytes, int error) {
  // Whole MiB, rounded down: 8388608 bytes print as 8.
  return "unable to create thread with " + std::to_string(stack_bytes / (1024 * 1024)) +
         "MiB stack: " + os_error_text(error);
}

}  // namespace

Status run_on_sized_thread(const std::string& name, std::size_t stack_bytes,
                           std::function<void()> work) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0)
    return fail(creation_failure(stack_bytes, error));
  ThreadStart start{name, std::move(work)};
  pthread_t thread{};
  // A refused size skips the creation, and both failures share the check after the attributes are
  // destroyed.
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  if (error == 0)
    error = pthread_create(&thread, &attributes, thread_main, &start);
  pthread_attr_destroy(&attributes);
  if (error != 0)
    return fail(creation_failure(stack_bytes, error));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace kiv
