// The nickname directory: matching entries, the fields and their limits, the dictionary
// decision, carried-over messages, and the failures that skip a nickname or end the loop.
#include "message/dictionary.h"
#include "run/nickname.h"
#include "run_fixture.h"

#include <string>

namespace {

class Nickname : public RunFixture {
  protected:
    // Puts `names` into group_names as the group file would.
    void group(std::initializer_list<const char*> names) {
        int i = 0;
        for (const char* n : names) {
            rs.group_names[i++] = state_copy(n);
        }
        rs.group_count = static_cast<std::int16_t>(i);
    }
    bool dictionary_held() const { return rs.dict_keys[0] != nullptr; }
};

TEST_F(Nickname, FieldsOfTheMatchingEntry) {
    write("names.kvd", "hanako,*,111,1,wrong\r\n"
                       "taro x,Dict.dic ,0312345678 tail,40 s,hello world\r\n"
                       "taro,*,999,0,second\r\n");
    group({"taro"});
    EXPECT_EQ(lookup_nickname(1), 0);
    EXPECT_STREQ(rs.pager_number, "0312345678");
    EXPECT_EQ(rs.wait_s, 40);
    EXPECT_STREQ(rs.message, "hello world");
    EXPECT_STREQ(rs.dict_file, "Dict.dic");
    EXPECT_STREQ(rs.loaded_dict, "");
    EXPECT_EQ(console(), "");
}

TEST_F(Nickname, EntryCases) {
    struct entry_case {
        const char* what;
        std::string line;
        int result;
        std::string number, message, out;
        int wait;
    };
    const std::string n15(15, '5');
    const std::string n16(16, '6');
    const std::string m126(126, 'm');
    const std::string m127(127, 'm');
    const entry_case cases[] = {
        {"no final line end", "nick,*,123,2,12", 0, "123", "12", "", 2},
        {"LF line end", "nick,*,123,2,12\n", 0, "123", "12", "", 2},
        {"runs of commas are one", ",nick,,*,,,123,,,7,,,99,ignored\r\n", 0, "123", "99", "", 7},
        {"wait not a number", "nick,*,123,soon,1\r\n", 0, "123", "1", "", 0},
        {"no wait, no message", "nick,*,123\r\n", 0, "123", "prev", "", 0},
        {"15-byte number", "nick,*," + n15 + ",0,1\r\n", 0, n15, "1", "", 0},
        {"16-byte number", "nick,*," + n16 + ",0,1\r\n", 1, "", "prev",
         "\nBell number is too long.\a\n", 0},
        {"number *", "nick,*,*,0,1\r\n", 1, "", "prev", "\nBell number not defined.\a\n", 0},
        {"no number", "nick,*\r\n", 1, "", "prev", "\nBell number not defined.\a\n", 0},
        {"number cut to nothing", "nick,*, 123,0,1\r\n", 1, "", "prev",
         "\nBell number not defined.\a\n", 0},
        // The line end counts: 126 bytes and LF fit the 128-byte buffer, 127 and LF do not.
        {"message of 126 and line end", "nick,*,1,0," + m126 + "\r\n", 0, "1", m126, "", 0},
        {"message of 127 and line end", "nick,*,1,0," + m127 + "\r\n", 1, "1", "prev",
         "\nMessage is too long.\a\n", 0},
        {"message of 127 at the end", "nick,*,1,0," + m127, 0, "1", m127, "", 0},
        {"Shift-JIS message", "nick,*,1,0,\x82\xA0 \x82\xA2\r\n", 0, "1", "\x82\xA0 \x82\xA2", "",
         0},
    };
    for (const entry_case& c : cases) {
        ASSERT_EQ(alloc_run_state(), 0);
        std::strcpy(rs.message, "prev");
        write("names.kvd", c.line);
        group({"nick"});
        EXPECT_EQ(lookup_nickname(1), c.result) << c.what;
        EXPECT_EQ(std::string(rs.pager_number), c.number) << c.what;
        EXPECT_EQ(std::string(rs.message), c.message) << c.what;
        EXPECT_EQ(rs.wait_s, c.wait) << c.what;
        EXPECT_EQ(console(), c.out) << c.what;
    }
}

TEST_F(Nickname, NotDefinedAndTheNextIsTried) {
    write("names.kvd", "Taro,*,1,0,1\r\n\x82\xA0,*,2,0,2\r\nhana,*,3,0,3\x1ajiro,*,4,0,4\r\n");
    group({"taro", "\x82\xA0", "jiro", "hana"});
    EXPECT_EQ(lookup_nickname(1), 1); // case matters
    EXPECT_EQ(lookup_nickname(2), 0);
    EXPECT_EQ(lookup_nickname(3), 1); // after the Ctrl-Z
    EXPECT_EQ(lookup_nickname(4), 0);
    EXPECT_EQ(console(),
              "\nNickname \"taro\" not defined.\a\n\nNickname \"jiro\" not defined.\a\n");
    EXPECT_EQ(rs.group_count, 4);
}

TEST_F(Nickname, MissingDirectoryEndsTheLoop) {
    group({"a", "b", "c", "d", "e"});
    EXPECT_EQ(lookup_nickname(1), 1);
    EXPECT_EQ(console(), "\n\"names.kvd\" not found.\a\n");
    EXPECT_EQ(rs.group_count, 0);
}

TEST_F(Nickname, DirectoryUnderThePrefix) {
    write("kvd/NAMES.KVD", "a,*,42,0,1\r\n");
    std::strcpy(rs.dir_prefix, (path("kvd") + "/").c_str());
    group({"a"});
    EXPECT_EQ(lookup_nickname(1), 0);
    EXPECT_STREQ(rs.pager_number, "42");
}

TEST_F(Nickname, DictionaryDecisions) {
    write("one.dic", "A=11 B=12\r\n");
    write("two.dic", "A=21\r\n");
    write("names.kvd", "a,one.dic,1,0,A\r\n"
                       "b,ONE.DIC,2,0,B\r\n"
                       "c,two.dic,3,0,A\r\n"
                       "d,*,4,0,1\r\n"
                       "e,*,5,0,1\r\n"
                       "f,one.dic,*,0,1\r\n"
                       "g,one.dic,7,0,1\r\n");
    group({"a", "b", "c", "d", "e", "f", "g"});
    struct step {
        int i;
        int result;
        const char* dict_file;
        const char* loaded_after_load;
    };
    // After each lookup that succeeds the driver loads dict_file when it is not empty; after
    // one that fails it goes on with the next nickname. So f, whose number is missing, leaves
    // one.dic unloaded, and g, naming it too, loads it.
    const step steps[] = {
        {1, 0, "one.dic", "one.dic"},
        {2, 0, "", "one.dic"},
        {3, 0, "two.dic", "two.dic"},
        {4, 0, "", ""},
        {5, 0, "", ""},
        {6, 1, "one.dic", ""},
        {7, 0, "one.dic", "one.dic"},
    };
    for (const step& s : steps) {
        EXPECT_EQ(lookup_nickname(s.i), s.result) << s.i;
        EXPECT_STREQ(rs.dict_file, s.dict_file) << s.i;
        if (s.result == 0 && rs.dict_file[0] != '\0') {
            EXPECT_FALSE(dictionary_held()) << s.i;
            load_dictionary();
        }
        EXPECT_STREQ(rs.loaded_dict, s.loaded_after_load) << s.i;
    }
    EXPECT_TRUE(dictionary_held());
    EXPECT_EQ(console(), "\nBell number not defined.\a\n");
}

TEST_F(Nickname, DictionaryNameLengthLimit) {
    const std::string fits(127, 'd');
    const std::string too_long(128, 'd');
    write("names.kvd", "a," + fits + ",1,0,1\r\nb," + too_long + ",2,0,2\r\n");
    group({"a", "b"});
    EXPECT_EQ(lookup_nickname(1), 0);
    EXPECT_EQ(std::string(rs.dict_file), fits);
    std::strcpy(rs.loaded_dict, "keep.dic");
    rs.dict_file[0] = '\0';
    EXPECT_EQ(lookup_nickname(2), 1);
    EXPECT_EQ(console(), "\nDictionary name is too long.\a\n");
    EXPECT_STREQ(rs.loaded_dict, "keep.dic");
    EXPECT_STREQ(rs.pager_number, "1");
}

} // namespace
