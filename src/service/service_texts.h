/*
 * Fixed user-facing messages for failures around the saved account, the account service and the
 * route selection.
 */
#pragma once

#include <string_view>

#include "storage/runtime.h"  // LOGIN_EXPIRED_TEXT

namespace kiv {

namespace texts {

// A command that needs a saved session, asked without one.
inline constexpr std::string_view kSignInFirst = "请先登录";

// These four say that the old connection was kept, so they fit only failures that leave the stored
// session untouched.
inline constexpr std::string_view kAccountTimedOut = "账号服务连接超时，旧连接已保留";
inline constexpr std::string_view kAccountUnreachable = "暂时无法连接账号服务，旧连接已保留";
inline constexpr std::string_view kAccountUnavailable = "账号服务暂时不可用，旧连接已保留";
inline constexpr std::string_view kAccountInvalidAnswer = "账号服务响应无效，旧连接已保留";

inline constexpr std::string_view kSessionUnreadable =
    "暂时无法读取已保存的账号，请重试；账号资料未删除";
inline constexpr std::string_view kSessionLocked = "暂时无法解锁已保存的账号，请重试";
inline constexpr std::string_view kSessionUnparsable = "已保存的账号资料无法解析；原文件已保留";
inline constexpr std::string_view kAccountNotSaved = "无法保存账号资料，旧连接已保留";
// This text and the next end in a colon, ready for the cause to be appended.
inline constexpr std::string_view kSelectionNotSaved = "无法保存线路选择，旧连接已保留：";
inline constexpr std::string_view kSelectionNotSavedRollbackFailed =
    "无法保存线路选择，且登录凭据回滚失败：";

}  // namespace texts
}  // namespace kiv
