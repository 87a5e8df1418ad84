#include "platform/linux/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kiv::platform::linux_layer {
namespace {

// "PID (COMM) STATE PPID ...": the command name may hold spaces and
// parentheses, so the fields are read after its last ')'.
bool read_entry(int proc, const char* name, ProcessEntry& entry) {
  char path[64];
  std::snprintf(path, sizeof path, "%s/stat", name);
  const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char text[512];
  ssize_t n;
  do {
    n = ::read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0)
    return false;
  text[n] = '\0';
  const char* close_paren = std::strrchr(text, ')');
  if (close_paren == nullptr || close_paren[1] != ' ' || close_paren[2] == '\0')
    return false;
  char* end = nullptr;
  const long parent = std::strtol(close_paren + 4, &end, 10);
  if (end == close_paren + 4)
    return false;
  entry.pid = static_cast<pid_t>(std::atol(name));
  entry.parent = static_cast<pid_t>(parent);
  entry.ended = close_paren[2] == 'Z';
  return true;
}

}  // namespace

std::optional<ProcessEntry> read_process(pid_t pid) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0)
    return std::nullopt;
  char name[16];
  std::snprintf(name, sizeof name, "%d", static_cast<int>(pid));
  ProcessEntry entry;
  const bool found = read_entry(proc, name, entry);
  ::close(proc);
  if (!found)
    return std::nullopt;
  return entry;
}

std::vector<ProcessEntry> read_process_table() {
  std::vector<ProcessEntry> table;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr)
    return table;
  const int proc = ::dirfd(dir);
  while (const dirent* item = ::readdir(dir)) {
    if (item->d_name[0] < '1' || item->d_name[0] > '9')
      continue;
    // One that ended meanwhile is simply not there.
    if (ProcessEntry entry; read_entry(proc, item->d_name, entry))
      table.push_back(entry);
  }
  ::closedir(dir);
  return table;
}

std::vector<ProcessEntry> descendants_of(pid_t root, const std::vector<ProcessEntry>& table) {
  std::vector<ProcessEntry> found;
  std::vector<pid_t> parents{root};
  // Each entry is found once; entries read at different moments could
  // still make a circle, which the bound ends.
  while (!parents.empty() && found.size() <= table.size()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const ProcessEntry& entry : table) {
      if (entry.parent == parent && entry.pid != root) {
        found.push_back(entry);
        parents.push_back(entry.pid);
      }
    }
  }
  return found;
}

}  // namespace kiv::platform::linux_layer
