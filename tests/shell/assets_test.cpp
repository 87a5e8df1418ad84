/*
 * Compresses a handful of small texts in memory and checks how the shell finds, unpacks and labels
 * them. The fixture turns each text into Brotli data, then into a table entry, then into one
 * table. The lookup tests send request paths through serve_asset and compare the path, type, body
 * and policy with the source texts. The remaining tests call the unpacking, type-guessing and
 * policy-merging functions directly.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/policy.h"

namespace kiv::shell {
namespace {

// Sizes the buffer from Brotli's own upper bound for the input, compresses into it and cuts it
// down to the bytes written, so the result carries no padding.
std::vector<std::uint8_t> pack(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Brotli reads this as the room in the buffer and overwrites it with the length it produced.
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

// It has no script-src and no closing semicolon, so the document test can expect the new directive
// right after "; ".
constexpr std::string_view kStored =
    "default-src 'self'; img-src 'self' data: asset:; style-src 'self' 'unsafe-inline'; "
    "connect-src ipc:";
constexpr std::string_view kHash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

// A small table shaped like the built page: sorted keys with a leading "/".
class ServingTest : public ::testing::Test {
 protected:
  // files_ is already filled by its initializer when this body runs. packed_ and entries_ follow
  // in the same order, so index i means the same file in all three.
  ServingTest() {
    for (const auto& [path, body] : files_) {
      packed_.push_back(pack(body));
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
      entries_.push_back({files_[i].first, packed_[i], files_[i].second.size()});
    }
    table_ = {.entries = entries_, .script_hash = kHash, .document_script_hashes = {}};
  }

  // Keep the keys in byte order when adding a file: 'G' (0x47) comes before 'a' (0x61), so Geist
  // stands ahead of avatar. /index.html has to stay last, because the damaged-entry test takes its
  // data with packed_.back().
  std::vector<std::pair<std::string, std::string>> files_{
      {"/assets/Geist-Variable-Bj2R_7yk.woff2", "wOF2font"},
      {"/assets/avatar-BjuxkyTw.png", "\x89PNG-image"},
      {"/assets/index-3t8FhyCX.js", "console.log(1)"},
      {"/assets/index-D6J9ADSR.css", "body{}"},
      {"/guide.html", "<!doctype html><p>guide"},
      {"/index.html", "<!doctype html><div id=app></div>"},
  };
  std::vector<std::vector<std::uint8_t>> packed_;
  std::vector<AssetEntry> entries_;
  AssetTable table_;
};

TEST_F(ServingTest, PathsResolveToTheirFileOrTheDocument) {
  struct Case {
    std::string_view request;
    std::string_view file;
    std::string_view type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/assets/index-D6J9ADSR.css", "/assets/index-D6J9ADSR.css", "text/css; charset=utf-8"},
      {"/assets/index-3t8FhyCX.js", "/assets/index-3t8FhyCX.js", "text/javascript; charset=utf-8"},
      {"/assets/avatar-BjuxkyTw.png", "/assets/avatar-BjuxkyTw.png", "image/png"},
      {"/assets/Geist-Variable-Bj2R_7yk.woff2", "/assets/Geist-Variable-Bj2R_7yk.woff2",
       "font/woff2"},
      // One trailing slash is dropped; ".html" is tried after the bare path.
      {"/assets/index-D6J9ADSR.css/", "/assets/index-D6J9ADSR.css", "text/css; charset=utf-8"},
      {"/guide", "/guide.html", "text/html; charset=utf-8"},
      {"/guide/", "/guide.html", "text/html; charset=utf-8"},
      // Unknown paths, including missing assets, yield the document.
      {"/assets/missing.js", "/index.html", "text/html; charset=utf-8"},
      {"/settings/profile", "/index.html", "text/html; charset=utf-8"},
      {"/INDEX.HTML", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = serve_asset(table_, kStored, c.request);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->path, c.file);
    EXPECT_EQ(served->content_type, c.type);
    // Every file named in the cases must be a key of files_, since the iterator is dereferenced at
    // once.
    const auto& original = std::find_if(files_.begin(), files_.end(), [&](auto& f) {
                             return f.first == c.file;
                           })->second;
    EXPECT_EQ(served->body, original);
    // Only documents carry a policy: /guide yields /guide.html and has one, the stylesheet has
    // none.
    EXPECT_EQ(served->policy.has_value(), c.file.ends_with(".html"));
  }
}

TEST_F(ServingTest, DocumentCarriesTheExtendedPolicy) {
  auto served = serve_asset(table_, kStored, "/");
  ASSERT_TRUE(served);
  EXPECT_EQ(*served->policy, std::string(kStored) + "; script-src 'self' " + std::string(kHash));
}

TEST_F(ServingTest, DamagedEntryIsAnError) {
  std::vector<std::uint8_t> junk{1, 2, 3, 4};
  const AssetEntry entry{"/index.html", junk, 10};
  EXPECT_FALSE(unpack_asset(entry));
  // This data unpacks properly, but to the 33 bytes of the document and not the 3 declared, so the
  // size alone must get it refused.
  const AssetEntry wrong_size{"/index.html", packed_.back(), 3};
  EXPECT_FALSE(unpack_asset(wrong_size));
}

TEST(ContentType, FallsBackToLeadingBytes) {
  // An unknown extension and a missing one both lead to the signature at the start of the body;
  // without a known signature the generic binary type is the answer.
  EXPECT_EQ(content_type_for("/x.bin", "\x89PNG...."), "image/png");
  EXPECT_EQ(content_type_for("/x", "wOF2...."), "font/woff2");
  EXPECT_EQ(content_type_for("/x", "????"), "application/octet-stream");
}

TEST(ExtendPolicy, Table) {
  struct Case {
    std::string_view name;
    std::string_view stored;
    PolicySources sources;
    std::string_view expected;
  };
  // Nonces are given bare and wrapped on the way, so "42" becomes 'nonce-42', while hashes arrive
  // with their quotes on. Stored directives keep their order, and a newly made script-src gets
  // 'self' ahead of the hashes.
  const Case cases[] = {
      {"no sources leave the policy as stored",
       "default-src 'self'; style-src 'self'",
       {},
       "default-src 'self'; style-src 'self'"},
      {"script-src is created at the end",
       "default-src 'self'",
       {.script_hashes = {"'sha256-A'"}},
       "default-src 'self'; script-src 'self' 'sha256-A'"},
      {"'self' is not repeated; nonces come before hashes",
       "script-src 'self' https:",
       {.script_nonces = {"42"}, .script_hashes = {"'sha256-A'", "'sha256-B'"}},
       "script-src 'self' https: 'nonce-42' 'sha256-A' 'sha256-B'"},
      {"style-src is extended only with style sources",
       "style-src 'self' 'unsafe-inline'",
       {.script_hashes = {"'sha256-A'"}, .style_hashes = {"'sha256-S'"}},
       "style-src 'self' 'unsafe-inline' 'sha256-S'; script-src 'self' 'sha256-A'"},
      {"stray separators and blanks are tidied",
       " default-src  'self' ;; img-src data: ",
       {},
       "default-src 'self'; img-src data:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extend_policy(c.stored, c.sources), c.expected);
  }
}

}  // namespace
}  // namespace kiv::shell
