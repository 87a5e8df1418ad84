/*
 * Rebuilds a stored content security policy with extra sources. The text is split into directives
 * in their order, script and style sources are added to theirs, and the list is joined again, so
 * spacing is normalised and empty directives vanish. document_policy gathers the script hashes for
 * one document and takes the same path; it supplies no style sources, so style-src gains nothing
 * there.
 */
#include "shell/policy.h"

#include <algorithm>

#include <iterator>

namespace kiv::shell {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
      ++pos;
    std::size_t end = pos;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t')
      ++end;
    if (end > pos)
      words.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

std::vector<Directive> parse(std::string_view policy) {
  std::vector<Directive> directives;
  std::size_t pos = 0;
  // For "a b;;c" pos goes 0, 4, 5, 7: the empty middle piece yields no words and is dropped, and
  // the last piece sets pos to size() + 1, which ends the loop.
  while (pos <= policy.size()) {
    std::size_t end = policy.find(';', pos);
    if (end == std::string_view::npos)
      end = policy.size();
    auto words = split_words(policy.substr(pos, end - pos));
    if (!words.empty()) {
      Directive d{.name = words.front(), .sources = {}};
      d.sources.assign(words.begin() + 1, words.end());
      directives.push_back(std::move(d));
    }
    pos = end + 1;
  }
  return directives;
}

void add_sources(std::vector<Directive>& directives, std::string_view name,
                 const std::vector<std::string>& nonces, const std::vector<std::string>& hashes) {
  // Returning before the lookup keeps a missing directive from being created with 'self' alone.
  if (nonces.empty() && hashes.empty())
    return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back({.name = std::string(name), .sources = {}});
    // push_back may reallocate, so the iterator is taken afresh.
    it = std::prev(directives.end());
  }
  auto& sources = it->sources;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
    sources.push_back("'self'");
  }
  for (const auto& nonce : nonces)
    sources.push_back("'nonce-" + nonce + "'");
  // Nonces are wrapped in quotes above, but hashes go in verbatim and must arrive already quoted.
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

std::string extend_policy(std::string_view stored, const PolicySources& sources) {
  auto directives = parse(stored);
  add_sources(directives, "script-src", sources.script_nonces, sources.script_hashes);
  add_sources(directives, "style-src", sources.style_nonces, sources.style_hashes);
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty())
      out += "; ";
    out += d.name;
    for (const auto& s : d.sources)
      out += " " + s;
  }
  return out;
}

std::string document_policy(const AssetTable& table, std::string_view stored,
                            std::string_view document_path) {
  PolicySources sources;
  if (!table.script_hash.empty())
    sources.script_hashes.emplace_back(table.script_hash);
  for (const auto& doc : table.document_script_hashes) {
    // The loop goes on after a match, so several entries with the same path all contribute.
    if (doc.path != document_path)
      continue;
    for (auto hash : doc.script_hashes)
      sources.script_hashes.emplace_back(hash);
  }
  return extend_policy(stored, sources);
}

}  // namespace kiv::shell
