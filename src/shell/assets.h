#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kiv::shell {

// One file of the built page; `packed` is Brotli, `size` the unpacked length.
struct AssetEntry {
  std::string_view path;  // begins with "/"
  std::span<const std::uint8_t> packed;
  std::size_t size;
};

// Script hashes of one HTML document's own inline scripts.
struct DocumentHashes {
  std::string_view path;
  std::span<const std::string_view> script_hashes;
};

// Entries sorted by path, plus the policy hashes computed by the page build.
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::string_view script_hash;  // 'sha256-...' of the page script
  std::span<const DocumentHashes> document_script_hashes;
};

// Every path that names no asset falls back to the document.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path);

// From the extension; where that names nothing, from the leading bytes.
std::string_view content_type_for(std::string_view path, std::string_view body);

Result<std::string> unpack_asset(const AssetEntry& entry);

struct ServedAsset {
  std::string path;
  std::string content_type;
  std::string body;
  std::optional<std::string> policy;  // only for .html answers
};

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view stored_policy,
                                std::string_view request_path);

}  // namespace kiv::shell
