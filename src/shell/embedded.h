#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "shell/assets.h"

namespace kiv::shell {

struct IconImage {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // rows packed, R G B A
};

// What the build bakes into the program: the page, the configuration text
// (config/app.json.in as configured) and the window icon. Defined by the
// generated source of library kiv_page_assets.
struct EmbeddedApp {
  AssetTable assets;
  std::string_view config_json;
  IconImage window_icon;
};

const EmbeddedApp& embedded_app();

}  // namespace kiv::shell
