/*
 * Picks an opener on each call, one registered on the handle before the system's, and puts a fixed
 * text ahead of the opener's error.
 */
#include "shell/open_in_browser.h"

#include <memory>
#include <string>

#include "platform/browser_opener.h"

namespace kiv::shell {
namespace {

constexpr std::string_view kBrowserFailedText = "无法打开系统浏览器：";

std::shared_ptr<const platform::BrowserOpener> browser_opener(const AppHandle& app) {
  if (auto seam = app.platform<platform::BrowserOpener>())
    return seam;
  return platform::make_system_browser_opener();
}

}  // namespace

Status open_in_browser(const AppHandle& app, std::string_view url) {
  // The temporary shared_ptr keeps the opener alive until open returns.
  if (Status opened = browser_opener(app)->open(url); !opened) {
    return fail(std::string(kBrowserFailedText) + opened.error());
  }
  return {};
}

}  // namespace kiv::shell
