#pragma once
// The keystroke filters of the program's text entries. Each filter is handed
// the whole text its entry would hold after the edit in progress (a typed
// character, a paste or a deletion) and answers true when every byte of it
// belongs to the filter's character set. The empty text always passes, so an
// entry can always be emptied. The texts are UTF-8: any byte outside ASCII is
// outside every set, so letters such as an accented e are refused whole.
// None of the filters limits the length of the text.

#include <string_view>

namespace qz {

// Names, file names and track information: the ASCII letters, the digits, the
// blank and - ' ( ) $ # ! ? , @ & = % ^ _
bool limitentry(std::string_view inputtext);
// The manual WAV header length and the year: the ten digits only.
bool limitoverride(std::string_view inputtext2);
// The track number: the digits, the blank, the ASCII letters and
// ! @ # $ % ^ & * ( ) - = _ + / , . ; :
bool limitoverride2(std::string_view inputtext3);

// The character sets themselves, as the filters use them.
inline constexpr std::string_view kLimitEntryChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-'()$#!?,@&=%^_ ";
inline constexpr std::string_view kLimitOverrideChars = "0123456789";
inline constexpr std::string_view kLimitOverride2Chars =
    "0123456789 abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!@#$%^&*()-=_+/,.;:";

}  // namespace qz
