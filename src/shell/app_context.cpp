#include "shell/app_context.h"

#include <nlohmann/json.hpp>

namespace kiv::shell {
namespace {

using nlohmann::json;

Result<WindowConfig> read_window(const json& w) {
  WindowConfig window{
      .label = w.at("label").get<std::string>(),
      .url = w.value("url", "index.html"),
      .title = w.at("title").get<std::string>(),
      .width = w.at("width").get<int>(),
      .height = w.at("height").get<int>(),
      .min_width = w.value("minWidth", 0),
      .min_height = w.value("minHeight", 0),
      .center = w.value("center", false),
  };
  if (window.label.empty() || window.width <= 0 || window.height <= 0) {
    return fail("bad window " + window.label);
  }
  return window;
}

}  // namespace

Result<AppContext> build_app_context(const EmbeddedApp& embedded) {
  const auto doc = json::parse(embedded.config_json, nullptr, false);
  if (!doc.is_object())
    return fail("configuration is not a JSON object");
  AppContext context;
  try {
    context.product = {
        .name = doc.at("productName").get<std::string>(),
        .version = doc.at("version").get<std::string>(),
        .identifier = doc.at("identifier").get<std::string>(),
        .package_name = doc.at("package").at("name").get<std::string>(),
        .package_description = doc.at("package").at("description").get<std::string>(),
        .authors = doc.at("package").value("authors", ""),
    };
    for (const auto& w : doc.at("windows")) {
      auto window = read_window(w);
      if (!window)
        return fail(window.error());
      context.windows.push_back(std::move(*window));
    }
    context.policy = doc.at("security").at("csp").get<std::string>();
    auto permissions = resolve_capabilities(doc.at("capabilities").dump());
    if (!permissions)
      return fail(permissions.error());
    context.permissions = std::move(*permissions);
  } catch (const json::exception& e) {
    return fail(std::string("configuration: ") + e.what());
  }
  if (context.product.identifier.empty() ||
      context.product.identifier.find('/') != std::string::npos) {
    return fail("configuration: bad identifier");
  }
  context.assets = embedded.assets;
  context.window_icon = embedded.window_icon;
  return context;
}

}  // namespace kiv::shell
