#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

// Who is whose child, read from /proc/PID/stat: it needs nothing the kernel
// may leave out (the children lists of CONFIG_PROC_CHILDREN).
namespace kiv::platform::linux_layer {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  bool ended = false;  // a zombie
};

// Every process this one may see, as each stood when read.
std::vector<ProcessEntry> read_process_table();

// One of them; none when it is not there (any more).
std::optional<ProcessEntry> read_process(pid_t pid);

// The processes under `root` (its children, theirs and so on), without it.
std::vector<ProcessEntry> descendants_of(pid_t root, const std::vector<ProcessEntry>& table);

}  // namespace kiv::platform::linux_layer
