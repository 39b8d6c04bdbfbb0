#include "creator/key_filters.h"

namespace qz {
namespace {

bool all_in(std::string_view text, std::string_view allowed) {
    // Byte by byte: a multi-byte UTF-8 character has bytes >= 0x80, none of
    // which is in an ASCII set, so it is refused without decoding it.
    for (char c : text) {
        if (allowed.find(c) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

bool limitentry(std::string_view inputtext) { return all_in(inputtext, kLimitEntryChars); }

bool limitoverride(std::string_view inputtext2) { return all_in(inputtext2, kLimitOverrideChars); }

bool limitoverride2(std::string_view inputtext3) {
    return all_in(inputtext3, kLimitOverride2Chars);
}

}  // namespace qz
