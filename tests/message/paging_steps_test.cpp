// A nickname's message preparation as the paging loop runs it (lookup, dictionary load when
// one is due, choice, translation), over a small directory and over the bundled examples.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "message/dictionary.h"
#include "message/message_choice.h"
#include "message/translate.h"
#include "message_fixture.h"
#include "run/group.h"
#include "run/nickname.h"

namespace message_test {
namespace {

class PagingSteps : public MessageTest {
  protected:
    // The group is released by the run state with free().
    static void set_group(const std::vector<const char*>& names) {
        for (std::size_t n = 0; n < names.size(); ++n) {
            rs.group_names[n] = state_copy(names[n]);
        }
        rs.group_names[names.size()] = nullptr;
        rs.group_count = static_cast<std::int16_t>(names.size());
    }

    // Steps 2 to 5 of the paging loop for the i-th nickname; the digits it would be paged with.
    static std::string prepare(int i) {
        if (lookup_nickname(i) != 0) {
            return "(not looked up)";
        }
        if (rs.dict_file[0] != '\0') {
            load_dictionary();
        }
        choose_message();
        translate_message();
        return rs.translated;
    }
};

// The second nickname names the loaded dictionary in other case, so it is not read again:
// the file changed in between, and the old entries still translate. Another dictionary in
// between makes the next naming read the file afresh.
TEST_F(PagingSteps, SameDictionaryInOtherCaseIsReadOnce) {
    dir.write("names.kvd", "taro,conv.dic,0311,0,A1\n"
                           "hana,CONV.Dic,0322,0,B2\n"
                           "jiro,other.dic,0333,0,A\n");
    dir.write("conv.dic", "A=11 B=12\n");
    dir.write("other.dic", "A=99\n");
    set_group({"taro", "hana", "jiro", "taro"});

    EXPECT_EQ(prepare(1), "111");
    dir.write("conv.dic", "A=55 B=56\n");
    EXPECT_EQ(prepare(2), "122");
    EXPECT_STREQ(rs.loaded_dict, "conv.dic");
    EXPECT_EQ(prepare(3), "99");
    EXPECT_EQ(prepare(4), "551");
    EXPECT_EQ(console(), "");
}

// A dictionary that could not be found is tried again by the next nickname naming it.
TEST_F(PagingSteps, MissingDictionaryIsTriedAgain) {
    dir.write("names.kvd", "taro,conv.dic,0311,0,12\nhana,conv.dic,0322,0,A\n");
    set_group({"taro", "hana"});

    EXPECT_EQ(prepare(1), "12");
    EXPECT_EQ(console(), "\n\"conv.dic\" not found.\a\n");
    dir.write("conv.dic", "A=11\n");
    EXPECT_EQ(prepare(2), "11");
    EXPECT_EQ(console(), "");
}

TEST_F(PagingSteps, CommandLineRandomFileForEveryNickname) {
    dir.write("names.kvd", "taro,conv.dic,0311,0,1\nhana,*,0322,0,2\n");
    dir.write("conv.dic", "HI=44\n");
    dir.write("words.msg", "; greetings\nHI\n12#\n");
    rs.cmd_message = state_copy("/r=words.msg");
    set_group({"taro", "hana"});

    // Clock 0 draws the first message line; clock 1 (draw 16838) the second of two.
    set_message_clock([]() -> std::uint32_t { return 0; });
    EXPECT_EQ(prepare(1), "44");
    set_message_clock([]() -> std::uint32_t { return 1; });
    EXPECT_EQ(prepare(2), "12#");
    set_message_clock(nullptr);
    EXPECT_EQ(console(), "");
}

// Every nickname of the bundled example group gets its directory message as pager digits.
TEST_F(PagingSteps, ExampleGroupIsTranslated) {
    set_text(rs.dir_prefix, dir_prefix_capacity, KVD_SOURCE_DIR "/examples/");
    ASSERT_EQ(load_group("staff.grp"), 0);

    // Clock 0 draws the first message of the random message file.
    set_message_clock([]() -> std::uint32_t { return 0; });
    std::vector<std::string> digits;
    for (int i = 1; i <= rs.group_count; ++i) {
        digits.push_back(prepare(i));
    }
    set_message_clock(nullptr);
    EXPECT_EQ(digits, (std::vector<std::string>{
                          "156185138825043104127133", "250425049832048821122204324364",
                          "40103788463710164910", "4010378896979899", "15618513"}));
    EXPECT_EQ(console(), "");
}

} // namespace
} // namespace message_test
