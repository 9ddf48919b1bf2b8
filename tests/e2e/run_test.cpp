// The program end to end: banner, every start-up failure with its exact message and status 1,
// the progress line per nickname, lookup failures in the loop and the exit status they give.
#include "e2e/program_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using e2e::banner;

class Run : public ::testing::Test {
  protected:
    e2e::program_result run(std::vector<std::string> args, std::vector<std::string> env = {}) {
        return e2e::run_program(KVD_PROGRAM, {std::move(args), std::move(env), dir.path(), "", 60});
    }
    e2e::scratch_dir dir;
};

TEST_F(Run, StartUpFailures) {
    struct failure_case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string out;
    };
    const std::string msg127(127, '1');
    const std::string msg128(128, '1');
    dir.write("one.grp", "nobody\r\n");
    dir.write("bad/kvd.cfg", "init=atz\r\nspeed=2400\r\n");
    std::string hundred;
    for (int i = 1; i <= 100; ++i) {
        hundred += "n" + std::to_string(i) + "\r\n";
    }
    dir.write("100.grp", hundred);
    const std::string bad_cfg = "KVDDIR=" + dir.path() + "/bad";
    // Reading a process's memory at address 0 fails with an I/O error: a broken file.
    std::filesystem::create_directories(dir / "broken");
    std::filesystem::create_symlink("/proc/self/mem", dir / "broken/kvd.cfg");
    const std::string broken_cfg = "KVDDIR=" + dir.path() + "/broken";
    const failure_case cases[] = {
        {"no argument", {}, {}, "Set group file name.\a\n"},
        {"three arguments", {"a", "b", "c"}, {}, "Too many options.\a\n"},
        {"message too long", {"one.grp", msg128}, {}, "Message is too long.\a\n"},
        {"KVDDIR too long",
         {"one.grp"},
         {"KVDDIR=" + std::string(127, 'k')},
         "KVDDIR is too long.\a\n"},
        {"group not found", {"Staff.GRP"}, {}, "\"Staff.GRP\" not found.\a\n"},
        {"group broken", {"/proc/self/mem"}, {}, "\"/proc/self/mem\" broken.\a\n"},
        {"too many names", {"100.grp"}, {}, "Too many names in \"100.grp\".\a\n"},
        {"configuration error", {"one.grp"}, {bad_cfg}, "\"kvd.cfg\" error in line 2.\a\n"},
        {"configuration broken", {"one.grp"}, {broken_cfg}, "\"kvd.cfg\" broken.\a\n"},
    };
    for (const failure_case& c : cases) {
        const e2e::program_result r = run(c.args, c.env);
        EXPECT_EQ(r.out, banner + c.out) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
    }
    // The longest accepted message and KVDDIR get past start-up.
    EXPECT_NE(run({"one.grp", msg127}).status, 1);
    EXPECT_NE(run({"one.grp"}, {"KVDDIR=" + std::string(126, 'k')}).status, 1);
}

// A group of comments only: the console is the program's own, and the account says that
// nobody was paged, with the status of a run that did not page everyone.
TEST_F(Run, EmptyGroupPagesNobody) {
    dir.write("empty.grp", "; nobody yet\r\n\r\n");
    const e2e::program_result r = run({"empty.grp"});
    EXPECT_EQ(r.out, banner);
    EXPECT_NE(r.err.find("\n0 nicknames: nobody was paged\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 2);
}

TEST_F(Run, LookupFailuresSkipTheNicknameAndGiveStatusTwo) {
    dir.write("g.grp", "ghost\r\nnonum\r\nspook\r\n");
    dir.write("names.kvd", "nonum,*,*,0,1\r\n");
    const e2e::program_result r = run({"g.grp"});
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 3]\nNickname \"ghost\" not defined.\a\n"
                              "\rAccess [ 2/ 3]\nBell number not defined.\a\n"
                              "\rAccess [ 3/ 3]\nNickname \"spook\" not defined.\a\n");
    EXPECT_EQ(r.status, 2);
}

// A lookup that fails after its dictionary decision has released the loaded dictionary and
// named its own, which is not loaded for it; the next nickname naming the same file loads
// it. With the file missing it is looked for once, for that next nickname.
TEST_F(Run, DictionaryOfAFailedLookupIsLoadedByTheNextNamingIt) {
    dir.write("g.grp", "a\r\nb\r\nc\r\n");
    dir.write("names.kvd", "a,one.dic,0311,10,A\r\n"
                           "b,two.dic,*,0,A\r\n"
                           "c,two.dic,0333,10,A\r\n");
    dir.write("one.dic", "A=11\r\n");
    dir.write("two.dic", "A=22\r\n");
    const std::string head = banner +
                             "\rAccess [ 1/ 3]\rAccess [ 2/ 3]\nBell number not defined.\a\n"
                             "\rAccess [ 3/ 3]";
    e2e::program_result r = run({"g.grp"});
    EXPECT_EQ(r.out, head);
    EXPECT_NE(r.err.find("kvdsim: a 0311 shows \"11\" received \"11\""), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("kvdsim: c 0333 shows \"22\" received \"22\""), std::string::npos)
        << r.err;
    EXPECT_EQ(r.status, 2);

    std::filesystem::remove(dir / "two.dic");
    r = run({"g.grp"});
    EXPECT_EQ(r.out, head + "\n\"two.dic\" not found.\a\n\nMessage can't translate.\a\n");
    EXPECT_EQ(r.status, 2);
}

TEST_F(Run, MissingDirectoryEndsTheLoopAfterTheFirstNickname) {
    dir.write("five.grp", "a\r\nb\r\nc\r\nd\r\ne\r\n");
    const e2e::program_result r = run({"five.grp"});
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 5]\n\"names.kvd\" not found.\a\n");
    EXPECT_EQ(r.status, 2);
}

TEST_F(Run, StartUpWarningsDoNotCountAsLoopErrors) {
    dir.write("one.grp", "taro\r\n");
    dir.write("names.kvd", "taro,*,123,12,1122\r\n");
    dir.write("kvd.cfg", "vendor=ibm\r\n");
    const e2e::program_result r = run({"one.grp"});
    EXPECT_EQ(r.out, banner + "Unsupport vendor \"ibm\".\a\n\rAccess [ 1/ 1]");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Run, DataFilesFoundThroughKvddirAsDosWroteThem) {
    dir.write("Kvd/STAFF.GRP", "; written on DOS\r\n\x8E\x52\x93\x63\r\nnobody\r\n\x1a");
    dir.write("Kvd/Names.Kvd", "nobody,*,*,0,1\r\n");
    const e2e::program_result r = run({"staff.grp"}, {"KVDDIR=KVD\\"});
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 2]\nNickname \"\x8E\x52\x93\x63\" not defined.\a\n"
                              "\rAccess [ 2/ 2]\nBell number not defined.\a\n");
    EXPECT_EQ(r.status, 2);
}

// On DOS a name matches in any case, so the NAMES.KVD of the current directory is the
// directory of the run, not the names.kvd under KVDDIR.
TEST_F(Run, DataFileHereInAnyCaseBeforeKvddir) {
    dir.write("one.grp", "x\r\n");
    dir.write("NAMES.KVD", "x,*,*,0,1\r\n");
    dir.write("kvd/names.kvd", "y,*,*,0,1\r\n");
    const e2e::program_result r = run({"one.grp"}, {"KVDDIR=" + dir.path() + "/kvd"});
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]\nBell number not defined.\a\n");
    EXPECT_EQ(r.status, 2);
}

TEST_F(Run, ProgressLinesOfTheBundledExamples) {
    const e2e::program_result r = e2e::run_program(
        KVD_PROGRAM, {{"staff.grp"}, {}, std::string(KVD_SOURCE_DIR) + "/examples", "", 600});
    EXPECT_EQ(r.out.substr(0, banner.size()), banner);
    // One progress line per nickname of the group, in order, and no error line.
    int count = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + banner.size(), "\rAccess [ 1/%d]", &count), 1) << r.out;
    std::size_t at = banner.size();
    for (int i = 1; i <= count; ++i) {
        char progress[32];
        std::snprintf(progress, sizeof progress, "\rAccess [%2d/%2d]", i, count);
        at = r.out.find(progress, at);
        ASSERT_NE(at, std::string::npos) << progress << " in " << r.out;
    }
    EXPECT_EQ(r.out.find('\a'), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
}

} // namespace
