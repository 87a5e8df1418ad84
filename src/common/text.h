#pragma once

#include <string_view>

namespace kiv {

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
// (iswspace differs: it leaves out U+0085, U+00A0, U+2007 and U+202F.)
bool is_unicode_whitespace(char32_t cp);

// Trims White_Space at both ends. Invalid UTF-8 is kept as it is.
std::string_view trim_whitespace(std::string_view text);

bool contains_whitespace(std::string_view text);

}  // namespace kiv
