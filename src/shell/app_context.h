#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "shell/embedded.h"
#include "shell/permissions.h"

namespace kiv::shell {

struct ProductRecord {
  std::string name;
  std::string version;
  std::string identifier;  // names the application data directory
  std::string package_name;
  std::string package_description;
  std::string authors;
};

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
};

// Built once at start-up; constant afterwards.
struct AppContext {
  ProductRecord product;
  std::vector<WindowConfig> windows;
  std::string policy;  // as stored; extended per document when served
  AssetTable assets;
  IconImage window_icon;
  PagePermissions permissions;
};

Result<AppContext> build_app_context(const EmbeddedApp& embedded);

}  // namespace kiv::shell
