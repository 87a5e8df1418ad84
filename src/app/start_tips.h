#pragma once

#include <array>
#include <string_view>

#include "service/build_settings.h"

namespace kiv {

// Shown after the first start, chosen by the wall clock.
inline constexpr std::array<std::string_view, 4> TIPS{
    "Rule 模式适合日常使用，兼顾速度与局域网访问。",
    "网络切换后连接异常时，先断开再重新连接。",
    "保持系统时间自动同步，有助于 TLS 正常验证。",
    "Global 模式仍保留局域网直连，不会隔离打印机和 NAS。",
};

// Shown once, on the first start; names the page the build was given.
inline constexpr std::string_view FIRST_RUN_TIP =
    "高级线路成本较高，喜欢本客户端请到作者的代码主页 " KIV_AUTHOR_PAGE " 支持作者。";

}  // namespace kiv
