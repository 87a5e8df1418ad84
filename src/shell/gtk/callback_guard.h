#pragma once

#include <cstdio>
#include <exception>

namespace kiv::shell::gtk {

// An exception unwinding into GTK or WebKit is undefined behaviour. Where a
// callback has no page call to answer, a throw ends the program here, on
// purpose, with a line saying where.
template <class Body>
void end_program_on_exception(const char* where, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unexpected failure in %s: %s\n", where, e.what());
    std::terminate();
  } catch (...) {
    std::fprintf(stderr, "unexpected failure in %s\n", where);
    std::terminate();
  }
}

}  // namespace kiv::shell::gtk
