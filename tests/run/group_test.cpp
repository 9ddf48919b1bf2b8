// The group file: comments, blank lines, first tokens, the 99-name limit, long lines, the
// search order, and its failure messages.
#include "run/group.h"
#include "run_fixture.h"

#include <string>
#include <vector>

namespace {

class Group : public RunFixture {
  protected:
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (int i = 0; i < rs.group_count; ++i) {
            out.emplace_back(rs.group_names[i]);
        }
        EXPECT_EQ(rs.group_names[rs.group_count], nullptr);
        return out;
    }
};

TEST_F(Group, NamesCases) {
    struct group_case {
        const char* what;
        std::string file;
        std::vector<std::string> names;
    };
    const std::string long_line = std::string(250, 'a') + " " + std::string(10, 'b') + "\r\n";
    const group_case cases[] = {
        {"comments and blanks only", "; staff\r\n\r\n \t \r\n;x\n", {}},
        {"empty file", "", {}},
        {"first token only", "taro hanako\tjiro\r\n  \tsaburo  rest\r\n", {"taro", "saburo"}},
        {"comment needs ; first", ";gone\r\n ;kept\r\n", {";kept"}},
        {"Shift-JIS, lead byte before a blank",
         "\x8E\x52\x93\x63\r\n\x82 x\r\n",
         {"\x8E\x52\x93\x63", "\x82 x"}},
        {"LF and no final line end", "a\nb", {"a", "b"}},
        {"Ctrl-Z ends the file",
         "a\r\n\x1a"
         "b\r\n",
         {"a"}},
        // Bytes 255 on of a line are read as a line of their own.
        {"long line", long_line, {std::string(250, 'a'), std::string(7, 'b')}},
    };
    for (const group_case& c : cases) {
        ASSERT_EQ(alloc_run_state(), 0);
        write("g.grp", c.file);
        EXPECT_EQ(load_group("g.grp"), 0) << c.what;
        EXPECT_EQ(names(), c.names) << c.what;
        EXPECT_EQ(console(), "") << c.what;
    }
}

TEST_F(Group, NinetyNineNamesFitAHundredthFails) {
    std::string file;
    for (int i = 1; i <= 99; ++i) {
        file += "n" + std::to_string(i) + "\r\n";
    }
    write("99.grp", file);
    EXPECT_EQ(load_group("99.grp"), 0);
    EXPECT_EQ(rs.group_count, 99);
    EXPECT_STREQ(rs.group_names[98], "n99");

    ASSERT_EQ(alloc_run_state(), 0);
    write("100.grp", file + "; comment\r\nn100\r\n");
    EXPECT_EQ(load_group("100.grp"), 1);
    EXPECT_EQ(console(), "Too many names in \"100.grp\".\a\n");
    EXPECT_EQ(rs.group_names[99], nullptr);
}

TEST_F(Group, AsTypedThenUnderThePrefix) {
    write("staff.grp", "here\n");
    write("kvd/staff.grp", "there\n");
    write("kvd/other.grp", "other\n");
    std::strcpy(rs.dir_prefix, (path("kvd") + "/").c_str());
    EXPECT_EQ(load_group("staff.grp"), 0);
    EXPECT_EQ(names(), std::vector<std::string>{"here"});
    ASSERT_EQ(alloc_run_state(), 0);
    std::strcpy(rs.dir_prefix, (path("kvd") + "/").c_str());
    EXPECT_EQ(load_group("OTHER.GRP"), 0);
    EXPECT_EQ(names(), std::vector<std::string>{"other"});
}

TEST_F(Group, NotFoundShowsTheNameAsTyped) {
    EXPECT_EQ(load_group("Missing\\Staff.grp"), 1);
    EXPECT_EQ(console(), "\"Missing\\Staff.grp\" not found.\a\n");
}

TEST_F(Group, BrokenFile) {
    ASSERT_EQ(symlink("/proc/self/mem", path("bad.grp").c_str()), 0);
    EXPECT_EQ(load_group("bad.grp"), 1);
    EXPECT_EQ(console(), "\"bad.grp\" broken.\a\n");
}

} // namespace
