/*
 * Answers page requests from the packed files built into the program. serve_asset drives the rest:
 * it resolves the request path to a table entry, unpacks it, picks a content type from the entry's
 * path and unpacked bytes, and adds a policy for HTML documents. Nothing is cached here, so each
 * request unpacks its file again.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "shell/policy.h"

namespace kiv::shell {
namespace {

// Binary search by byte order: in a table not sorted by path, existing entries would seem missing.
const AssetEntry* find(const AssetTable& table, std::string_view path) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  return it != table.entries.end() && it->path == path ? &*it : nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.ends_with(suffix);
}

}  // namespace

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view path = request_path;
  if (path.ends_with('/'))
    path.remove_suffix(1);
  if (path.starts_with('/'))
    path.remove_prefix(1);
  if (path.empty())
    path = "index.html";
  std::string key(1, '/');
  key += path;
  // Goes from exact to loose: "/docs/" is looked up as "/docs", then "/docs.html", then
  // "/docs/index.html".
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const AssetEntry* entry = find(table, candidate))
      return entry;
  }
  return find(table, "/index.html");
}

std::string_view content_type_for(std::string_view path, std::string_view body) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kByExtension{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The comparison is case-sensitive, so "A.PNG" gets past the table and is typed by its leading
  // bytes.
  for (const auto& [extension, type] : kByExtension) {
    if (ends_with(path, extension))
      return type;
  }
  if (body.starts_with("\x89PNG"))
    return "image/png";
  if (body.starts_with("wOF2"))
    return "font/woff2";
  if (body.starts_with("<!doctype html") || body.starts_with("<!DOCTYPE html")) {
    return "text/html; charset=utf-8";
  }
  return "application/octet-stream";
}

Result<std::string> unpack_asset(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  std::size_t out_size = out.size();
  // An empty file packs to a stream that still needs a non-null buffer.
  std::uint8_t spare = 0;
  auto* buffer = out.empty() ? &spare : reinterpret_cast<std::uint8_t*>(out.data());
  // out_size goes in as the room available and comes back as the bytes written. A stream longer
  // than the recorded size fails in the decoder; a shorter one decodes and is caught by the length
  // check.
  if (BrotliDecoderDecompress(entry.packed.size(), entry.packed.data(), &out_size, buffer) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != entry.size) {
    return fail("page asset " + std::string(entry.path) + " is damaged");
  }
  return out;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view stored_policy,
                                std::string_view request_path) {
  const AssetEntry* entry = resolve_asset(table, request_path);
  if (!entry)
    return fail("no page document");
  auto body = unpack_asset(*entry);
  if (!body)
    return fail(body.error());
  // Designated initialisers run in order, so content_type reads the body before it is moved into
  // the result.
  ServedAsset served{.path = std::string(entry->path),
                     .content_type = std::string(content_type_for(entry->path, *body)),
                     .body = std::move(*body),
                     .policy = std::nullopt};
  if (entry->path.ends_with(".html")) {
    // Takes the path of the entry found, not the one asked for, so a request that fell back to
    // "/index.html" is handled as that document.
    served.policy = document_policy(table, stored_policy, entry->path);
  }
  return served;
}

}  // namespace kiv::shell
