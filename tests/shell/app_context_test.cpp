/*
 * Builds the app context from the configuration embedded in the program and checks the values that
 * reach the window, the icon and the page's security policy. The last test damages a copy of that
 * configuration and expects an error instead of a context.
 */
#include <gtest/gtest.h>

#include "shell/app_context.h"
#include "shell/assets.h"

namespace kiv::shell {
namespace {

TEST(AppContext, BuiltFromTheEmbeddedConfiguration) {
  auto context = build_app_context(embedded_app());
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->product.name, "Kiv\u2019s Hysteria2");
  EXPECT_EQ(context->product.version, KIV_VERSION);
  EXPECT_EQ(context->product.package_description, "Kiv's Hysteria2 Windows client");
  ASSERT_EQ(context->windows.size(), 1u);
  const auto& w = context->windows.front();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Kiv's Hysteria2");
  EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height),
            std::make_tuple(920, 720, 820, 640));
  EXPECT_TRUE(w.center);
  EXPECT_EQ(context->window_icon.width, 32);
  // 32 × 32 pixels of 4 bytes each; the loop starts at byte 3 and steps by 4 to visit each alpha
  // value.
  EXPECT_EQ(context->window_icon.rgba.size(), 4096u);
  for (std::size_t i = 3; i < context->window_icon.rgba.size(); i += 4) {
    ASSERT_EQ(context->window_icon.rgba[i], 0xff) << "icon pixels are opaque";
  }
}

TEST(AppContext, DocumentPolicyOfTheBuiltPage) {
  auto context = build_app_context(embedded_app());
  ASSERT_TRUE(context);
  auto served = serve_asset(context->assets, context->policy, "/");
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(served->path, "/index.html");
  ASSERT_TRUE(served->policy);
  const std::string hash(context->assets.script_hash);
  // Two quotes, the 7 characters of "sha256-" and 44 of Base64 make 53.
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_EQ(*served->policy,
            "default-src 'self'; img-src 'self' data: asset:; style-src 'self' 'unsafe-inline'; "
            "connect-src ipc:; script-src 'self' " +
                hash);
  EXPECT_EQ(served->body.find("<script>"), std::string::npos) << "no inline script";
}

TEST(AppContext, BrokenConfigurationIsAFailure) {
  EmbeddedApp broken = embedded_app();
  std::string wrong_type(embedded_app().config_json);
  // Swaps the 9 characters up to the title's opening quote, so the old text becomes the value of
  // "x". The result is still valid JSON, and just the type of title is wrong.
  wrong_type.replace(wrong_type.find("\"title\":\""), 9, "\"title\":7,\"x\":\"");
  for (std::string_view text :
       {std::string_view(""), std::string_view("[]"), std::string_view(R"({"productName":"x"})"),
        std::string_view(wrong_type)}) {
    broken.config_json = text;
    EXPECT_FALSE(build_app_context(broken)) << text;
  }
}

}  // namespace
}  // namespace kiv::shell
