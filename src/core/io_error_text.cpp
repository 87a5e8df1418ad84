/*
 * Sends system and generic codes through os_error_text by number; other categories keep their own
 * message.
 */
#include "core/io_error_text.h"

#include "common/os_error.h"

namespace kiv {

std::string io_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

}  // namespace kiv
