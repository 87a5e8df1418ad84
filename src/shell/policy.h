#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"

namespace kiv::shell {

struct PolicySources {
  std::vector<std::string> script_nonces = {};
  std::vector<std::string> script_hashes = {};
  std::vector<std::string> style_nonces = {};
  std::vector<std::string> style_hashes = {};
};

// Adds 'self', the nonces and the hashes to script-src (and style-src),
// creating the directive when missing; directives without sources to add
// stay as stored.
std::string extend_policy(std::string_view stored, const PolicySources& sources);

// The policy sent with one HTML document of the table.
std::string document_policy(const AssetTable& table, std::string_view stored,
                            std::string_view document_path);

}  // namespace kiv::shell
