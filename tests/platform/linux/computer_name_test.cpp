#include "platform/computer_name.h"

#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kiv::platform {
namespace {

// The kernel's own record of the host name, read apart from gethostname.
std::string kernel_host_name() {
  std::ifstream in("/proc/sys/kernel/hostname");
  std::string name;
  std::getline(in, name);
  return name;
}

// The variable wins when it is set, whatever it holds; Linux sets none, and
// then the host name stands for the computer.
TEST(ComputerName, TheVariableWhenSetElseTheHostName) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;  // none: unset
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"set", "desk one", "desk one"},
      {"set but blank: left to the sign-in's checks", "  ", "  "},
      {"set but not UTF-8", "desk\xff", std::nullopt},
      {"unset", std::nullopt, kernel_host_name()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.variable)
      ::setenv("COMPUTERNAME", c.variable->c_str(), 1);
    else
      ::unsetenv("COMPUTERNAME");
    EXPECT_EQ(computer_name(), c.expected);
  }
  ::unsetenv("COMPUTERNAME");
}

}  // namespace
}  // namespace kiv::platform
