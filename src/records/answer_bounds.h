#pragma once

#include <cstddef>

namespace kiv {

// The most the account service's answers may hold: far above what a real
// service sends, and low enough that session.bin and settings.json, which
// keep some of it, stay well within what their reader takes, even with every
// byte a control character written as a six-byte escape (the largest session
// is about 154 KB; a remembered node at most about 6 KB). An answer beyond
// them is invalid.
inline constexpr std::size_t kMaxAnswerTextBytes = 4096;  // names, texts, the token
inline constexpr std::size_t kMaxNodeIdBytes = 256;
// A host name of at most 253 bytes, brackets, a colon and a port range.
inline constexpr std::size_t kMaxServerBytes = 512;
// The longest DNS name, as a TLS server name; in every mode.
inline constexpr std::size_t kMaxServerNameBytes = 253;
inline constexpr std::size_t kMaxDirectoryNodes = 4096;

}  // namespace kiv
