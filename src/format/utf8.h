#pragma once
// UTF-8 checks shared by the header parser (tag values), the Player (file name
// lengths) and the command-line tool (tag options, safe display).

#include <cstddef>
#include <string_view>

namespace qz {

// True when `bytes` is valid UTF-8 (no overlong forms, no surrogates, nothing
// beyond U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Number of characters (code points) of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

}  // namespace qz
