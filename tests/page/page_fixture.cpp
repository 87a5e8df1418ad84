// Prints what the native side serves the page with, as JSON, so the browser
// tests serve it the same way: the composed policy of the document, the
// injected bridge script and each asset's content type.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "shell/app_context.h"
#include "shell/assets.h"
#include "shell/bridge_protocol.h"

int main() {
  using namespace kiv::shell;
  auto context = build_app_context(embedded_app());
  if (!context)
    return std::fprintf(stderr, "%s\n", context.error().c_str()), 1;
  auto document = serve_asset(context->assets, context->policy, "/");
  if (!document || !document->policy)
    return std::fprintf(stderr, "no document\n"), 1;
  nlohmann::json out{{"policy", *document->policy}, {"bridge", std::string(bridge_script())}};
  for (const auto& entry : context->assets.entries) {
    auto served = serve_asset(context->assets, context->policy, entry.path);
    if (!served)
      return std::fprintf(stderr, "%s\n", served.error().c_str()), 1;
    out["types"][std::string(entry.path)] = served->content_type;
  }
  std::puts(out.dump().c_str());
  return 0;
}
