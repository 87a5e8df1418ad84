/*
 * Turns the embedded configuration JSON into the context the application is built from. Small
 * lookup helpers absorb missing keys and wrong types, the product and window readers check their
 * records with them, and build_app_context runs the parts in order: product, windows, policy,
 * permissions. The first failure ends the build with a message, so no half-filled context is
 * returned.
 */
#include "shell/app_context.h"

#include <nlohmann/json.hpp>

namespace kiv::shell {
namespace {

using nlohmann::json;

// Null stands for a missing key as well as for a value that is not an object, so callers need only
// one test. The pointer leads into `object`, which must outlive it.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object())
    return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Empty text passes; the readers that need content, such as for a label or identifier, test for it
// themselves.
Result<std::string> text(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value || !value->is_string())
    return fail("configuration: `" + std::string(key) + "` must be text");
  return value->get<std::string>();
}

// A value that is missing or not an integer gives the fallback instead of an error. The parser
// stores 800.0 as a floating-point number, so it gives the fallback too.
int number_or(const json& object, std::string_view key, int fallback) {
  const json* value = member(object, key);
  return value && value->is_number_integer() ? value->get<int>() : fallback;
}

Result<WindowConfig> read_window(const json& w) {
  auto label = text(w, "label");
  auto title = text(w, "title");
  if (!label || !title)
    return fail(!label ? label.error() : title.error());
  const json* center = member(w, "center");
  const json* url = member(w, "url");
  WindowConfig window{
      .label = *label,
      .url = url && url->is_string() ? url->get<std::string>() : "index.html",
      .title = *title,
      .width = number_or(w, "width", 0),
      .height = number_or(w, "height", 0),
      .min_width = number_or(w, "minWidth", 0),
      .min_height = number_or(w, "minHeight", 0),
      .center = center && center->is_boolean() && center->get<bool>(),
  };
  // Width and height fall back to 0 above, so leaving one out is caught here. The minimum sizes
  // may stay 0.
  if (window.label.empty() || window.width <= 0 || window.height <= 0) {
    return fail("configuration: bad window " + window.label);
  }
  return window;
}

Result<ProductRecord> read_product(const json& doc) {
  const json* package = member(doc, "package");
  if (!package)
    return fail("configuration: no package record");
  const json* authors = member(*package, "authors");
  auto name = text(doc, "productName");
  auto version = text(doc, "version");
  auto identifier = text(doc, "identifier");
  auto package_name = text(*package, "name");
  auto description = text(*package, "description");
  // The order of this list settles which error is reported when several fields are wrong.
  for (const auto* part : {&name, &version, &identifier, &package_name, &description}) {
    if (!*part)
      return fail(part->error());
  }
  if (identifier->empty() || identifier->find('/') != std::string::npos) {
    return fail("configuration: bad identifier");
  }
  return ProductRecord{
      .name = *name,
      .version = *version,
      .identifier = *identifier,
      .package_name = *package_name,
      .package_description = *description,
      .authors = authors && authors->is_string() ? authors->get<std::string>() : ""};
}

}  // namespace

Result<AppContext> build_app_context(const EmbeddedApp& embedded) {
  // With exceptions turned off, broken JSON comes back as a discarded value, which is not an
  // object and so fails the next test.
  const auto doc = json::parse(embedded.config_json, nullptr, false);
  if (!doc.is_object())
    return fail("configuration is not a JSON object");
  AppContext context;
  auto product = read_product(doc);
  if (!product)
    return fail(product.error());
  context.product = std::move(*product);
  const json* windows = member(doc, "windows");
  if (!windows || !windows->is_array())
    return fail("configuration: no window list");
  // An empty list passes and gives no windows, while one bad entry fails the whole build.
  for (const auto& w : *windows) {
    auto window = read_window(w);
    if (!window)
      return fail(window.error());
    context.windows.push_back(std::move(*window));
  }
  const json* security = member(doc, "security");
  // Missing security settings and a missing or non-text policy meet in the single test below.
  auto policy = security ? text(*security, "csp") : fail("configuration: no security settings");
  if (!policy)
    return fail(policy.error());
  context.policy = std::move(*policy);
  const json* capabilities = member(doc, "capabilities");
  if (!capabilities)
    return fail("configuration: no capabilities");
  // The capabilities are written back to JSON text because the resolver is handed text, not a
  // parsed value.
  auto permissions = resolve_capabilities(capabilities->dump());
  if (!permissions)
    return fail(permissions.error());
  context.permissions = std::move(*permissions);
  context.assets = embedded.assets;
  context.window_icon = embedded.window_icon;
  return context;
}

}  // namespace kiv::shell
