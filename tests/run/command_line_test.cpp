// The command line of a run: GROUPFILE and an optional MESSAGE, what each argument count
// prints, and the copy of the message for every nickname.
#include "run/run_driver.h"
#include "run_fixture.h"

#include <string>
#include <vector>

namespace {

class CommandLine : public RunFixture {};

TEST_F(CommandLine, ArgumentCounts) {
    struct argument_case {
        const char* what;
        std::vector<std::string> args; // the program name included
        int result;
        const char* cmd_message; // nullptr: none
        std::string out;
    };
    const std::string msg127(127, '1');
    const std::string msg128(128, '2');
    const argument_case cases[] = {
        {"empty argument vector", {}, 1, nullptr, "Set group file name.\a\n"},
        {"program name only", {"kelvadin"}, 1, nullptr, "Set group file name.\a\n"},
        {"group file", {"kelvadin", "staff.grp"}, 0, nullptr, ""},
        {"group file and message", {"kelvadin", "staff.grp", msg127}, 0, msg127.c_str(), ""},
        {"message too long",
         {"kelvadin", "staff.grp", msg128},
         1,
         nullptr,
         "Message is too long.\a\n"},
        {"three arguments", {"kelvadin", "a", "b", "c"}, 1, nullptr, "Too many options.\a\n"},
    };
    for (const argument_case& c : cases) {
        ASSERT_EQ(alloc_run_state(), 0);
        std::vector<char*> argv;
        for (const std::string& a : c.args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        EXPECT_EQ(take_command_line(static_cast<int>(c.args.size()), argv.data()), c.result)
            << c.what;
        if (c.cmd_message == nullptr) {
            EXPECT_EQ(rs.cmd_message, nullptr) << c.what;
        } else {
            EXPECT_STREQ(rs.cmd_message, c.cmd_message) << c.what;
        }
        EXPECT_EQ(console(), c.out) << c.what;
    }
}

// The program's check of its command line (kelvadin's: the message in the DOS program's text)
// runs after the banner, which the run prints whatever the command line holds, and before the
// command line's own checks: a refusal ends the start-up there, with the start-up's status.
TEST_F(CommandLine, CheckRunsAfterTheBanner) {
    struct check_case {
        const char* what;
        int check_result;
        std::string after_banner; // what the console shows after the banner
    };
    static std::vector<std::string> seen; // the arguments each check was given
    const check_case cases[] = {
        {"refused", 1, "checked\n"},
        {"passed", 0, "checked\n\"missing.grp\" not found.\a\n"},
    };
    std::string arg0 = "kelvadin";
    std::string arg1 = "missing.grp";
    std::string arg2 = "message";
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    constexpr int argc = 3;
    for (const check_case& c : cases) {
        seen.clear();
        static int result = 0;
        result = c.check_result;
        set_command_line_check([](int count, char** args) {
            seen.assign(args + 1, args + count);
            con_printf("checked\n");
            return result;
        });
        free_run_state();
        EXPECT_EQ(run_main(argc, argv), exit_startup_failure) << c.what;
        EXPECT_EQ(console(), e2e::banner + c.after_banner) << c.what;
        EXPECT_EQ(seen, (std::vector<std::string>{"missing.grp", "message"})) << c.what;
    }
    set_command_line_check(nullptr);
    ASSERT_EQ(alloc_run_state(), 0);
}

} // namespace
