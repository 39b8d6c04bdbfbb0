// The three keystroke filters: whole proposed texts, table by table.

#include "creator/key_filters.h"

#include <gtest/gtest.h>

#include <string>

namespace qz {
namespace {

using Filter = bool (*)(std::string_view);

struct FilterCase {
    const char* name;
    Filter filter;
    std::string text;
    bool accepted;
};

// Lets gtest print only the row name when it reports a failing parameter, instead of the raw text,
// which may hold a NUL byte, control characters or bytes above 127.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class KeyFilterTest : public ::testing::TestWithParam<FilterCase> {};

// Each row hands the whole text to the filter in one call, so a single bad byte anywhere in a
// pasted string must refuse all of it; the message quotes the text.
TEST_P(KeyFilterTest, JudgesTheWholeProposedText) {
    const FilterCase& c = GetParam();
    EXPECT_EQ(c.filter(c.text), c.accepted) << "text: \"" << c.text << "\"";
}

const FilterCase kCases[] = {
    // The empty text always passes: an entry can always be emptied.
    {"entry_empty", limitentry, "", true},
    {"override_empty", limitoverride, "", true},
    {"override2_empty", limitoverride2, "", true},
    // limitentry: names of files and track information.
    {"entry_name_with_signs", limitentry, "My Song (live) - take #2, 100% & more!?", true},
    {"entry_apostrophe", limitentry, "Don't Stop", true},
    {"entry_all_signs", limitentry, "-'()$#!?,@&=%^_ ", true},
    {"entry_trailing_blanks", limitentry, "abc   ", true},
    {"entry_dot_refused", limitentry, "song.qolm", false},
    {"entry_slash_refused", limitentry, "dir/song", false},
    {"entry_star_refused", limitentry, "a*b", false},
    {"entry_plus_refused", limitentry, "a+b", false},
    {"entry_colon_refused", limitentry, "a:b", false},
    {"entry_semicolon_refused", limitentry, "a;b", false},
    {"entry_double_quote_refused", limitentry, "say \"hi\"", false},
    {"entry_backslash_refused", limitentry, "a\\b", false},
    {"entry_tab_refused", limitentry, "a\tb", false},
    {"entry_newline_refused", limitentry, "a\nb", false},
    {"entry_nul_refused", limitentry, std::string("a\0b", 3), false},
    {"entry_accented_e_refused", limitentry, "caf\xc3\xa9", false},
    {"entry_paste_one_bad_char_refused", limitentry, "a long pasted title.", false},
    // limitoverride: digits only, any number of them.
    {"override_digits", limitoverride, "0123456789", true},
    {"override_many_digits", limitoverride, std::string(200, '7'), true},
    {"override_blank_refused", limitoverride, "12 3", false},
    {"override_minus_refused", limitoverride, "-44", false},
    {"override_letter_refused", limitoverride, "44a", false},
    {"override_plus_refused", limitoverride, "+44", false},
    {"override_arabic_digit_refused", limitoverride, "\xd9\xa3", false},
    // limitoverride2: the track number.
    {"override2_dot_accepted", limitoverride2, "1.2", true},
    {"override2_signs", limitoverride2, "!@#$%^&*()-=_+/,.;:", true},
    {"override2_fraction", limitoverride2, "3/12 Disc 1: Side A", true},
    {"override2_apostrophe_refused", limitoverride2, "Don't", false},
    {"override2_question_refused", limitoverride2, "1?", false},
    {"override2_double_quote_refused", limitoverride2, "\"1\"", false},
    {"override2_backslash_refused", limitoverride2, "1\\2", false},
    {"override2_accented_refused", limitoverride2, "\xc3\xa9", false},
};

INSTANTIATE_TEST_SUITE_P(Texts, KeyFilterTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Every single byte, checked against the sets described in words: which of the
// 256 possible characters each filter lets through.
struct SetCase {
    // The filter under test, a predicate that states its allowed set in plain code, and the size
    // that set must have.
    const char* name;
    Filter filter;
    bool (*member)(unsigned char);
    // Counts the bytes the filter admits, as a check on the predicate itself: limitentry is 62
    // letters and digits plus 16 signs (space included), giving 78; limitoverride2 is 62 plus 20,
    // giving 82; limitoverride is the 10 digits.
    int size;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

// ASCII ranges only, so bytes 128 to 255 (every byte of a UTF-8 accented letter) count as outside
// the set.
bool is_letter_or_digit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
// The set is a string_view over a literal, so it never contains NUL and byte 0 is always outside
// it.
bool in(unsigned char c, std::string_view set) { return set.find(char(c)) != set.npos; }

class KeyFilterSetTest : public ::testing::TestWithParam<SetCase> {};

// Tries each of the 256 byte values as a one-byte text and requires the filter and the predicate
// to agree. A filter that matches the predicate but lets through the wrong number of bytes still
// fails on the count at the end.
TEST_P(KeyFilterSetTest, AdmitsExactlyItsCharacters) {
    const SetCase& c = GetParam();
    int admitted = 0;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(c.filter(one), c.member(byte)) << "byte " << b;
        if (c.filter(one)) ++admitted;
    }
    EXPECT_EQ(admitted, c.size);
}

const SetCase kSets[] = {
    {"limitentry", limitentry,
     [](unsigned char c) { return is_letter_or_digit(c) || in(c, " -'()$#!?,@&=%^_"); }, 78},
    {"limitoverride", limitoverride, [](unsigned char c) { return c >= '0' && c <= '9'; }, 10},
    {"limitoverride2", limitoverride2,
     [](unsigned char c) { return is_letter_or_digit(c) || in(c, " !@#$%^&*()-=_+/,.;:"); }, 82},
};

INSTANTIATE_TEST_SUITE_P(Sets, KeyFilterSetTest, ::testing::ValuesIn(kSets),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qz
