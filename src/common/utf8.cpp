/*
 * Decodes, checks and writes UTF-8. Decoding rests on decode_at, which judges one sequence and
 * reports how many bytes to step over; is_valid stops at its first invalid step, while
 * decode_lossy goes on and writes U+FFFD there. An invalid step still has a length of at least 1,
 * so these loops end on any input.
 */
#include "common/utf8.h"

namespace kiv::utf8 {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bounds of the second byte for each lead byte (Unicode Table 3-7); the
// remaining continuation bytes are always 80..BF.
struct Lead {
  std::size_t length;
  unsigned char second_lo;
  unsigned char second_hi;
};

std::optional<Lead> classify(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return Lead{2, 0x80, 0xBF};
  // Narrower second-byte bounds refuse overlong forms after E0 and F0, surrogates after ED, and
  // values above U+10FFFF after F4.
  if (b == 0xE0) return Lead{3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return Lead{3, 0x80, 0xBF};
  if (b == 0xED) return Lead{3, 0x80, 0x9F};
  if (b == 0xF0) return Lead{4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return Lead{4, 0x80, 0xBF};
  if (b == 0xF4) return Lead{4, 0x80, 0x8F};
  return std::nullopt;
}

}  // namespace

// `pos` must be below bytes.size(), as the first byte is read unchecked.
Step decode_at(std::string_view bytes, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(bytes[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  const auto lead = classify(b0);
  if (!lead) return {kReplacement, 1, false};

  const unsigned char mask = lead->length == 2 ? 0x1F : lead->length == 3 ? 0x0F : 0x07;
  char32_t cp = b0 & mask;
  for (std::size_t i = 1; i < lead->length; ++i) {
    // `i` bytes have fitted so far and the failing one is left for the next step: E2 82 41 gives
    // an invalid step of length 2, then "A".
    if (pos + i >= bytes.size()) return {kReplacement, i, false};
    const auto b = static_cast<unsigned char>(bytes[pos + i]);
    const bool in_range =
        i == 1 ? (b >= lead->second_lo && b <= lead->second_hi) : is_continuation(b);
    if (!in_range) return {kReplacement, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, lead->length, true};
}

bool is_valid(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    Step s = decode_at(bytes, pos);
    if (!s.valid) return false;
    pos += s.length;
  }
  return true;
}

// The range of `cp` is not checked, so callers pass a Unicode scalar value. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    Step s = decode_at(bytes, pos);
    if (s.valid) {
      out.append(bytes.substr(pos, s.length));
    } else {
      append(out, kReplacement);
    }
    pos += s.length;
  }
  return out;
}

}  // namespace kiv::utf8
