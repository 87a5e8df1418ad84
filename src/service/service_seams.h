#pragma once

#include <memory>

#include "platform/data_protector.h"
#include "platform/http_transport.h"
#include "shell/shell.h"

namespace kiv {

// The seams every service operation takes from the handle's platform place:
// the one registered at start-up (or by a test), else the system's own.
std::shared_ptr<platform::HttpTransport> service_transport(const shell::AppHandle& app);
std::shared_ptr<const platform::DataProtector> data_protector(const shell::AppHandle& app);

}  // namespace kiv
