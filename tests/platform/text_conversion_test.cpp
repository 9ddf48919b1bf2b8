// The iconv loop behind every conversion of text: output longer than its buffer, where it
// stops on a byte that starts no character, whole or nothing, and a replacement per bad byte.
#include "platform/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Half-width katakana: one byte of code page 932, three of UTF-8.
const std::string kana = "\xB1";
const std::string kana_utf8 = "\xEF\xBD\xB1";

TEST(TextConversion, OutputLongerThanOneBufferIsWhole) {
    std::string in;
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        in += kana;
        expected += kana_utf8;
    }
    std::string out;
    EXPECT_EQ(text_conversion("UTF-8", "CP932").append(in, out), in.size());
    EXPECT_EQ(out, expected);
}

TEST(TextConversion, StopsBeforeAByteThatStartsNoCharacter) {
    struct case_ {
        std::string in;
        std::size_t taken;
        std::string out;
    };
    const case_ cases[] = {
        {"AB\x80"
         "C",
         2, "AB"},         // 0x80 is no character of code page 932
        {"A\x82", 1, "A"}, // a lead byte with nothing after it
        {"\x82\xA0"
         "A",
         3,
         "\xE3\x81\x82"
         "A"}, // a double-byte character, then ASCII
        {"", 0, ""},
    };
    for (const case_& c : cases) {
        text_conversion conversion("UTF-8", "CP932");
        std::string out = "x";
        EXPECT_EQ(conversion.append(c.in, out), c.taken) << c.in;
        EXPECT_EQ(out, "x" + c.out) << c.in;
        // The conversion goes on after a stop.
        EXPECT_EQ(conversion.append("Z", out), 1U);
    }
}

TEST(TextConversion, WholeOrNothing) {
    text_conversion conversion("UTF-8", "CP932");
    std::string out = "x";
    EXPECT_FALSE(conversion.append_whole("AB\x80", out));
    EXPECT_EQ(out, "x");
    EXPECT_TRUE(conversion.append_whole("AB" + kana, out));
    EXPECT_EQ(out, "xAB" + kana_utf8);
}

TEST(TextConversion, EachBadByteReplaced) {
    std::string out;
    text_conversion("UTF-8", "CP932")
        .append_replacing("A\x80\x80"
                          "B\x82",
                          "_", out);
    EXPECT_EQ(out, "A__B_");
}

TEST(TextConversion, ASetIconvDoesNotKnowConvertsNothing) {
    text_conversion conversion("NO-SUCH-SET", "CP932");
    EXPECT_FALSE(conversion.is_open());
    std::string out;
    EXPECT_EQ(conversion.append("AB", out), 0U);
    EXPECT_FALSE(conversion.append_whole("", out));
    conversion.append_replacing("AB", "_", out);
    EXPECT_EQ(out, "__");
}

} // namespace
