#pragma once

#include <string>
#include <string_view>

// The fixed snapshots the floor's stub bridge answers: the connected stage
// the connected bench programs build from their own state (they report when
// theirs differs), and the signed-out state a fresh program starts in.
namespace kiv::bench {

// Connected through `node`; the fast node ("my-prem") gives the fast layout.
inline std::string connected_snapshot(std::string_view node = "tokyo") {
  return std::string(
             R"({"rttMs":null,"nodeLoadPercent":null,"activated":true,"reauthRequired":false,)"
             R"("account":"user#0001","usedBytes":3221225472,"quotaBytes":107374182400,)"
             R"("resetAt":0,"mode":"rule","status":"connected","error":"","downloadBps":0,)"
             R"("uploadBps":0,"tip":"","accountMode":true,"migrationClaimed":true,)"
             R"("canAutoClaim":false,"migrationError":"","nodeId":")") +
         std::string(node) + R"(","selectedNodeId":")" + std::string(node) +
         R"(","updateRequired":false,"updateNotice":null})";
}

inline constexpr const char* kSignedOutSnapshot =
    R"({"rttMs":null,"nodeLoadPercent":null,"activated":false,"reauthRequired":false,)"
    R"("account":"","usedBytes":0,"quotaBytes":0,"resetAt":0,"mode":"rule","status":"stopped",)"
    R"("error":"","downloadBps":0,"uploadBps":0,"tip":"","accountMode":false,)"
    R"("migrationClaimed":false,"canAutoClaim":false,"migrationError":"","nodeId":"当前节点",)"
    R"("selectedNodeId":"","updateRequired":false,"updateNotice":null})";

}  // namespace kiv::bench
