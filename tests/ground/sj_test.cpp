// Shift-JIS text operations: splitting, comparing, measuring, searching and advancing with a
// double-byte character always taken as one unit, and the plain byte-wise rules.
#include "ground/sj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// "\x82\xA0" is hiragana A, a double-byte character; "\x82" alone is a lead byte.
constexpr const char* hira_a = "\x82\xA0";

std::vector<std::string> split_all(char* s, const char* set) {
    std::vector<std::string> out;
    for (char* t = sj_tokenize(s, set); t != nullptr; t = sj_tokenize(nullptr, set)) {
        out.emplace_back(t);
    }
    return out;
}

TEST(SjIsLead, ExactlyTheTwoLeadRanges) {
    for (int b = 0; b < 256; ++b) {
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        EXPECT_EQ(sj_is_lead(static_cast<unsigned char>(b)), lead) << "byte " << b;
    }
}

TEST(SjTokenize, SplitsCases) {
    struct split_case {
        std::string text;
        const char* set;
        std::vector<std::string> tokens;
    };
    const split_case cases[] = {
        {",,a,,b,", ",", {"a", "b"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {std::string("A\x82,B"), ",", {std::string("A\x82,B")}},
        {std::string("x,") + hira_a + ",y", ",", {"x", hira_a, "y"}},
        {" \tname rest\r\n", " \t\n\r", {"name", "rest"}},
        {std::string("ab,\x82"), ",", {"ab", "\x82"}},
        {std::string("ab\x82"), ",", {"ab\x82"}},
    };
    for (const split_case& c : cases) {
        std::string buf = c.text;
        EXPECT_EQ(split_all(buf.data(), c.set), c.tokens) << "text " << c.text;
    }
}

TEST(SjTokenize, StaysNoneAfterTheEndAndBeforeAnyString) {
    std::string buf = ",,a,,b,";
    EXPECT_STREQ(sj_tokenize(buf.data(), ","), "a");
    EXPECT_STREQ(sj_tokenize(nullptr, ","), "b");
    EXPECT_EQ(sj_tokenize(nullptr, ","), nullptr);
    EXPECT_EQ(sj_tokenize(nullptr, ","), nullptr);
    EXPECT_EQ(sj_tokenize(nullptr, ","), nullptr);
}

TEST(SjTokenize, CutsOnlyTheDelimiterAfterTheToken) {
    std::string buf = "a,,b";
    char* const a = sj_tokenize(buf.data(), ",");
    EXPECT_EQ(a, buf.data());
    EXPECT_EQ(std::memcmp(buf.data(), "a\0,b", 4), 0);
}

TEST(SjTokenize, PlainSplitRunsBesideIt) {
    std::string sj_buf = "a b c";
    std::string plain_buf = "k=v";
    EXPECT_STREQ(sj_tokenize(sj_buf.data(), " "), "a");
    EXPECT_STREQ(plain_tokenize(plain_buf.data(), "="), "k");
    EXPECT_STREQ(sj_tokenize(nullptr, " "), "b");
    EXPECT_STREQ(plain_tokenize(nullptr, "="), "v");
    EXPECT_STREQ(sj_tokenize(nullptr, " "), "c");
    EXPECT_EQ(plain_tokenize(nullptr, "="), nullptr);
}

TEST(SjCompare, Cases) {
    struct compare_case {
        std::string a, b;
        int want;
    };
    const compare_case cases[] = {
        {"AB\x82", "AB", 0},
        {hira_a, "z", 1},
        {"abc", "abd", -1},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {"", "", 0},
        {"a", "A", 1},
        {"\xB1", "z", 1}, // half-width katakana above ASCII
        {"\x82\xA0", "\x82\xA1", -1},
        {"same", "same", 0},
    };
    for (const compare_case& c : cases) {
        EXPECT_EQ(sj_compare(c.a.c_str(), c.b.c_str()), c.want) << c.a << " vs " << c.b;
    }
}

TEST(SjNcompare, Cases) {
    struct ncompare_case {
        std::string a, b;
        std::uint16_t n;
        int want;
    };
    const ncompare_case cases[] = {
        {"abc", "xyz", 0, 0},
        {"abc", "abd", 2, 0},
        {"abc", "abd", 3, -1},
        {"ab", "ab", 5, 0},
        {"ab", "abc", 5, -1},
        {std::string(hira_a) + "x", std::string(hira_a) + "y", 1, 0},
        {std::string(hira_a) + "x", std::string(hira_a) + "y", 2, -1},
        {"\x82\xA0", "\x82\xA1", 1, -1},
    };
    for (const ncompare_case& c : cases) {
        EXPECT_EQ(sj_ncompare(c.a.c_str(), c.b.c_str(), c.n), c.want)
            << c.a << " vs " << c.b << " n " << c.n;
    }
}

TEST(SjLength, Cases) {
    EXPECT_EQ(sj_length("\x82\xA0\x82\xA2"
                        "a"),
              3);
    EXPECT_EQ(sj_length("ab\x82"), 2);
    EXPECT_EQ(sj_length(""), 0);
    EXPECT_EQ(sj_length("\xB1\xB2"), 2); // half-width katakana are single bytes
}

TEST(SjFindChar, Cases) {
    const char s[] = "\x82==";
    EXPECT_EQ(sj_find_char(s, '='), s + 2);
    EXPECT_EQ(sj_find_char("abc", 0), nullptr);
    EXPECT_EQ(sj_find_char("\x82\xA0", 0x82), nullptr);
    const char t[] = "x\x82\xA0y";
    EXPECT_EQ(sj_find_char(t, 0x82A0), t + 1);
    EXPECT_EQ(sj_find_char(t, 'y'), t + 3);
    EXPECT_EQ(sj_find_char("ab\x82", 0x82), nullptr);
}

TEST(SjFindAny, Cases) {
    const char s[] = "\x82 x y";
    EXPECT_EQ(sj_find_any(s, " "), s + 3);
    EXPECT_EQ(sj_find_any("abc", " \t"), nullptr);
    const char t[] = "ab\tc d";
    EXPECT_EQ(sj_find_any(t, " \t"), t + 2);
    EXPECT_EQ(sj_find_any("ab\x82", "\x82"), nullptr);
}

TEST(SjAdvance, Cases) {
    const char ab[] = "ab";
    EXPECT_EQ(sj_advance(ab, 5), ab + 2);
    EXPECT_EQ(sj_advance(ab, -1), nullptr);
    EXPECT_EQ(sj_advance(ab, 0), ab);
    const char lone[] = "A\x82";
    EXPECT_EQ(sj_advance(lone, 2), lone + 2);
    const char dbl[] = "\x82\xA0z";
    EXPECT_EQ(sj_advance(dbl, 1), dbl + 2);
    EXPECT_EQ(sj_advance(static_cast<const char*>(nullptr), 1), nullptr);
}

TEST(PlainTokenize, ConfigurationLineCases) {
    struct plain_case {
        std::string text;
        std::vector<std::string> tokens;
    };
    const plain_case cases[] = {
        {"init=atz\r\n", {"init", "atz"}},
        {"  delay \t = 7  extra\n", {"delay", "7", "extra"}},
        {"==\r\n", {}},
        {"key\n", {"key"}},
        // Byte-wise: the "=" after a lead byte is a delimiter here.
        {"a\x82=b", {"a\x82", "b"}},
    };
    const char* set = "= \t\n\r";
    for (const plain_case& c : cases) {
        std::string buf = c.text;
        std::vector<std::string> got;
        for (char* t = plain_tokenize(buf.data(), set); t != nullptr;
             t = plain_tokenize(nullptr, set)) {
            got.emplace_back(t);
        }
        EXPECT_EQ(got, c.tokens) << c.text;
        EXPECT_EQ(plain_tokenize(nullptr, set), nullptr);
    }
}

TEST(CaseBlind, Comparisons) {
    EXPECT_EQ(casecmp_blind("AIWA", "aiwa"), 0);
    EXPECT_EQ(casecmp_blind("Aiwa", "aiwa"), 0);
    EXPECT_EQ(casecmp_blind("aiwa", "aiwa"), 0);
    EXPECT_LT(casecmp_blind("nec", "necx"), 0);
    EXPECT_GT(casecmp_blind("\xB1", "a"), 0);
    // Folding is byte-wise and also reaches the second byte of a double-byte character.
    EXPECT_EQ(casecmp_blind("\x83\x61", "\x83\x41"), 0);
    EXPECT_EQ(ncasecmp_blind("/R=file", "/r=", 3), 0);
    EXPECT_NE(ncasecmp_blind("/x=file", "/r=", 3), 0);
    EXPECT_EQ(ncasecmp_blind("ab", "cd", 0), 0);
    EXPECT_EQ(ncasecmp_blind("ab", "AB", 10), 0);
}

TEST(IsDigitByte, OnlyAsciiDigits) {
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(is_digit_byte(static_cast<unsigned char>(b)), b >= '0' && b <= '9') << b;
    }
}

} // namespace
