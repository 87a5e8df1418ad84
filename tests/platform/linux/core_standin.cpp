// Stands in for the core behind the core helper. The configuration file
// holds one instruction: "report" (print the arguments, the environment and
// the capability sets of this process and of a program it starts), "tun PATH" (also try to
// create a TUN interface through the device at PATH) or "sleep" (write the
// process id to CONFIG.pid and wait to be killed). "stray" first leaves a
// sleeping process in a session of its own, holding the error output, its id
// in CONFIG.stray.pid, then sleeps. Everything goes to the error output.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

void print_environment() {
  for (char** entry = environ; *entry != nullptr; ++entry)
    std::cerr << "env " << *entry << '\n';
}

void print_caps(const std::string& who) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Cap") && !line.starts_with("CapBnd")) {
      std::istringstream fields(line);
      std::string name, value;
      fields >> name >> value;
      name.pop_back();  // the colon
      std::cerr << who << ' ' << name << ' ' << value << '\n';
    }
  }
}

// A program the core starts, as the real one does while it sets up routes.
void report_from_a_child(const char* self) {
  std::cerr.flush();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(self, self, "--caps", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

void try_tun(const std::string& device) {
  int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::cerr << "tun failed: open: " << std::strerror(errno) << '\n';
    return;
  }
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (::ioctl(fd, TUNSETIFF, &request) == 0)
    std::cerr << "tun ok\n";
  else
    std::cerr << "tun failed: " << std::strerror(errno) << '\n';
  ::close(fd);
}

void record_pid(const std::string& path, pid_t pid) {
  std::ofstream(path + ".tmp") << pid;
  std::rename((path + ".tmp").c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--caps") {
    print_caps("child");
    return 0;
  }
  std::cerr << "args";
  for (int i = 1; i < argc; ++i)
    std::cerr << ' ' << argv[i];
  std::cerr << '\n';
  if (argc != 4)
    return 2;
  const std::string config = argv[3];
  std::ifstream file(config);
  std::string instruction, argument;
  file >> instruction >> argument;
  if (instruction == "stray") {
    const pid_t stray = ::fork();
    if (stray == 0) {
      ::setsid();
      for (;;)
        ::pause();
    }
    record_pid(config + ".stray.pid", stray);
  }
  if (instruction == "sleep" || instruction == "stray") {
    record_pid(config + ".pid", ::getpid());
    for (;;)
      ::pause();
  }
  print_environment();
  print_caps("core");
  report_from_a_child("/proc/self/exe");
  if (instruction == "tun")
    try_tun(argument);
  return 0;
}
