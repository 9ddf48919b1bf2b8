// The example free-word dictionary against the pager: every entry keys one character of the
// table (a kana with its voiced mark as two), the entries cover the whole table, and the file
// is DOS text.
#include "e2e/program_run.h"
#include "report/report_stream.h"
#include "sim/pager_display.h"
#include "sim/phone_network.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t wide_display = 255;
const std::string voiced_marks = "\xDE\xDF";

// Text of the data files in UTF-8, read as DOS reads it (CP932: 0x5C is the backslash key).
std::string utf8_of_cp932(const std::string& text) {
    return e2e::convert_text(text, "UTF-8", "CP932");
}

using e2e::read_file;

// KEY=VALUE entries by key, as the dictionary reader splits them (blanks between entries,
// ";" lines are comments).
std::map<std::string, std::string> entries_of(const std::string& text) {
    std::map<std::string, std::string> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() <= 1 || line[0] == ';') {
            continue;
        }
        std::istringstream words(line);
        std::string entry;
        while (words >> entry) {
            const std::size_t eq = entry.find('=');
            EXPECT_NE(eq, std::string::npos) << entry;
            entries[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    return entries;
}

class ExampleDictionary : public ::testing::Test {
  protected:
    void SetUp() override {
        text = read_file(std::string(KVD_SOURCE_DIR) + "/examples/freeword.dic");
        ASSERT_FALSE(text.empty());
        entries = entries_of(text);
    }
    std::string shown(const std::string& value) const {
        return pager_show(std::string(free_word_header) + value, wide_display).shown;
    }
    std::string text;
    std::map<std::string, std::string> entries;
};

TEST_F(ExampleDictionary, IsDosTextInShiftJis) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
        }
    }
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // ア and あ as Shift-JIS writes them.
    EXPECT_NE(text.find("\x83\x41=11"), std::string::npos);
    EXPECT_NE(text.find("\x82\xA0=11"), std::string::npos);
}

TEST_F(ExampleDictionary, EveryEntryShowsOneCharacterOfTheTable) {
    for (const auto& [key, value] : entries) {
        const std::string cells = shown(value);
        EXPECT_EQ(cells.find(unassigned_cell), std::string::npos) << key;
        const bool one = cells.size() == 1 && voiced_marks.find(cells[0]) == std::string::npos;
        const bool marked = cells.size() == 2 && voiced_marks.find(cells[1]) != std::string::npos;
        EXPECT_TRUE(one || marked) << utf8_of_cp932(key) << "=" << value;
    }
}

TEST_F(ExampleDictionary, CoversEveryCharacterOfTheTable) {
    std::set<char> reached;
    for (const auto& [key, value] : entries) {
        for (const char cell : shown(value)) {
            reached.insert(cell);
        }
    }
    for (const char row : std::string("1234567890")) {
        for (const char column : std::string("1234567890")) {
            const std::optional<char> cell = free_word_cell(row, column);
            if (cell) {
                EXPECT_TRUE(reached.count(*cell)) << row << column;
            }
        }
    }
}

TEST_F(ExampleDictionary, KeysShowAsTheyRead) {
    // Written in UTF-8 here; the file holds them in Shift-JIS.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ア", "ｱ"}, {"ガ", "ｶﾞ"}, {"パ", "ﾊﾟ"}, {"ヴ", "ｳﾞ"}, {"ッ", "ﾂ"}, {"ー", "-"},
        {"を", "ｦ"}, {"ん", "ﾝ"},  {"ぽ", "ﾎﾟ"}, {"A", "A"},   {"ｚ", "Z"}, {"Ｑ", "Q"},
        {"１", "1"}, {"０", "0"},  {"￥", "¥"},  {"\\", "¥"},  {"　", " "}, {"（", "("},
        {"＃", "#"}, {"？", "?"},  {"／", "/"},  {"＆", "&"},  {"ゃ", "ﾔ"}, {"ヮ", "ﾜ"},
    };
    for (const auto& [key_utf8, expected] : cases) {
        std::string key;
        for (const auto& [k, v] : entries) {
            if (utf8_of_cp932(k) == key_utf8) {
                key = k;
            }
        }
        ASSERT_FALSE(key.empty()) << key_utf8 << " has no entry";
        EXPECT_EQ(report_text_in(shown(entries.at(key)), "UTF-8"), expected) << key_utf8;
    }
}

} // namespace
