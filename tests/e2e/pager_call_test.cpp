// The built program paging on the simulated modem: exact console bytes, exit status and the
// line trace for each kind of call, the modem's faults, the line selection, and the bundled
// example group in virtual time.
#include "e2e/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using e2e::banner;
using strings = std::vector<std::string>;

using e2e::trace_line;

class PagerCall : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.write("one.grp", "taro\r\n");
        dir.write("two.grp", "taro\r\nhanako\r\n");
        // Waits of 9 s leave the centre time to be ready (6 s after the end of dialling).
        dir.write("names.kvd", "taro,*,123,9,1122\r\nhanako,*,456,9,3344\r\n");
    }

    e2e::program_result run(strings args, strings env = {}) {
        env.push_back("KVDTRACE=" + dir / "trace.txt");
        return e2e::run_program(KVD_PROGRAM,
                                {std::move(args), std::move(env), dir.path(), "", 120});
    }

    std::vector<trace_line> trace() const { return e2e::read_trace(dir / "trace.txt"); }
    strings marked(char mark) const { return e2e::marked_texts(trace(), mark); }
    // Command lines are marked '>'.
    double time_of(const std::string& command) const {
        return e2e::trace_time(trace(), '>', command);
    }

    e2e::scratch_dir dir;
};

TEST_F(PagerCall, WorkedCase) {
    const e2e::program_result r = run({"one.grp"});
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(marked('>'), (strings{"atz", "atdt123;", "atdt1122##;", "ath0"}));
    EXPECT_EQ(marked('='), (strings{"off hook", "dialled 123 (tone)", "keyed 1122##", "on hook"}));
    EXPECT_EQ(marked('<'), (strings{"OK", "OK", "OK", "OK"}));
}

TEST_F(PagerCall, KindsOfCall) {
    struct row {
        const char* name;
        const char* config;
        const char* names;
        strings args;
        strings commands;
        strings events;
        const char* console;
    };
    const std::vector<row> rows = {
        // Pulse dialling takes 2.7 s for "123" after the blind-dial wait: a longer wait.
        {"pulse dialling",
         "type=p\r\n",
         "taro,*,123,10,1122\r\n",
         {"one.grp"},
         {"atz", "atdp123;", "atdt1122##;", "ath0"},
         {"off hook", "dialled 123 (pulse)", "keyed 1122##", "on hook"},
         "\rAccess [ 1/ 1]"},
        {"empty translation",
         "header=*2*2\r\n",
         "taro,*,123,9\r\n",
         {"one.grp"},
         {"atz", "atdt123;", "atdt*2*2##;", "ath0"},
         {"off hook", "dialled 123 (tone)", "keyed *2*2##", "on hook"},
         "\rAccess [ 1/ 1]"},
        {"untranslatable message",
         nullptr,
         "taro,*,123,9,abc\r\n",
         {"one.grp"},
         {"atz", "atdt123;", "atdt##;", "ath0"},
         {"off hook", "dialled 123 (tone)", "keyed ##", "on hook"},
         "\rAccess [ 1/ 1]\nMessage can't translate.\a\n"},
        {"command-line message",
         nullptr,
         nullptr,
         {"two.grp", "5566"},
         {"atz", "atdt123;", "atdt5566##;", "ath0", "atz", "atdt456;", "atdt5566##;", "ath0"},
         {"off hook", "dialled 123 (tone)", "keyed 5566##", "on hook", "off hook",
          "dialled 456 (tone)", "keyed 5566##", "on hook"},
         "\rAccess [ 1/ 2]\rAccess [ 2/ 2]"},
        // A message sent while the modem still waits to dial aborts the dial: the modem
        // takes the message command's first character as the abort and ignores the rest.
        {"wait 0",
         nullptr,
         "taro,*,123,0,1122\r\n",
         {"one.grp"},
         {"atz", "atdt123;", "ath0"},
         {"off hook", "dial aborted after \"\", not keyed \"123\"", "on hook"},
         "\rAccess [ 1/ 1]"},
        {"channel 1",
         "channel=1\r\n",
         nullptr,
         {"one.grp"},
         {"atz", "atdt123;", "atdt1122##;", "ath0"},
         {"off hook", "dialled 123 (tone)", "keyed 1122##", "on hook"},
         "\rAccess [ 1/ 1]"},
        {"channel 2 on an NEC board",
         "channel=2\r\nvendor=nec\r\naddress=1\r\n",
         nullptr,
         {"one.grp"},
         {"atz", "atdt123;", "atdt1122##;", "ath0"},
         {"off hook", "dialled 123 (tone)", "keyed 1122##", "on hook"},
         "\rAccess [ 1/ 1]"},
    };
    for (const row& r : rows) {
        std::remove((dir / "kvd.cfg").c_str());
        SetUp();
        if (r.config != nullptr) {
            dir.write("kvd.cfg", r.config);
        }
        if (r.names != nullptr) {
            dir.write("names.kvd", r.names);
        }
        std::remove((dir / "trace.txt").c_str());
        const e2e::program_result result = run(r.args);
        const bool error_line = std::string(r.console).find('\a') != std::string::npos;
        EXPECT_EQ(result.out, banner + r.console) << r.name;
        // A dial aborted pages nobody, nor does a page of only the header and footer: the
        // account says so in the status too.
        const bool paged = !error_line && std::string(r.name) != "wait 0" &&
                           std::string(r.name) != "empty translation";
        EXPECT_EQ(result.status, paged ? 0 : 2) << r.name;
        EXPECT_EQ(marked('>'), r.commands) << r.name;
        EXPECT_EQ(marked('='), r.events) << r.name;
    }
}

TEST_F(PagerCall, WaitAfterDiallingOnTheLine) {
    struct row {
        const char* names;
        double from_dial; // seconds from the dial command to the message command
    };
    // One second of pause after each command, then the wait.
    for (const row& r :
         std::vector<row>{{"taro,*,123,3,1122\r\n", 4.0}, {"taro,*,123,40,1122\r\n", 41.0}}) {
        dir.write("names.kvd", r.names);
        std::remove((dir / "trace.txt").c_str());
        const e2e::program_result result = run({"one.grp"});
        // After 3 s the centre is not ready yet: the head of the message is lost.
        EXPECT_EQ(result.status, r.from_dial < 5 ? 2 : 0);
        EXPECT_EQ(marked('>'), (strings{"atz", "atdt123;", "atdt1122##;", "ath0"}));
        const double gap = time_of("atdt1122##;") - time_of("atdt123;");
        EXPECT_NEAR(gap, r.from_dial, 0.05 * r.from_dial) << r.names;
    }
}

TEST_F(PagerCall, LongMessageCommandArrivesWhole) {
    // 4 + 31 + 126 + 27 + 2 = 190 bytes with its ";" and CR.
    const std::string header(31, '*');
    const std::string message(126, '7');
    const std::string footer = std::string(25, '1') + "##";
    dir.write("kvd.cfg", "header=" + header + "\r\nfooter=" + footer + "\r\ndelay=40\r\n");
    dir.write("names.kvd", "taro,*,123,9," + message + "\r\n");
    const e2e::program_result r = run({"one.grp"});
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    // The numeric page is longer than the display: cut there, so not paged whole.
    EXPECT_EQ(r.status, 2);
    const std::string command = "atdt" + header + message + footer + ";";
    ASSERT_EQ(command.size(), 189u);
    EXPECT_EQ(marked('>'), (strings{"atz", "atdt123;", command, "ath0"}));
    EXPECT_EQ(marked('='), (strings{"off hook", "dialled 123 (tone)",
                                    "keyed " + header + message + footer, "on hook"}));
}

TEST_F(PagerCall, ModemFaults) {
    struct row {
        const char* name;
        const char* sim;
        const char* console;
        int status;
        strings commands;
    };
    const std::vector<row> rows = {
        {"dead modem",
         "KVDSIM=modem=dead",
         "\rAccess [ 1/ 2]MODEM command error.\a\n\nBell call false @ `taro'.\a\n"
         "\rAccess [ 2/ 2]MODEM command error.\a\n\nBell call false @ `hanako'.\a\n",
         2,
         {}},
        {"modem answering ERROR",
         "KVDSIM=modem=error",
         "\rAccess [ 1/ 2]\rAccess [ 2/ 2]",
         2,
         {"atz", "atdt123;", "atdt3344##;", "ath0", "atz", "atdt456;", "atdt3344##;", "ath0"}},
        {"modem switched off",
         "KVDSIM=modem=off",
         "RS-232C or MODEM not ready (Channel 0).\a\n",
         1,
         {}},
    };
    dir.write("names.kvd", "taro,*,123,9,3344\r\nhanako,*,456,9,3344\r\n");
    for (const row& r : rows) {
        std::remove((dir / "trace.txt").c_str());
        const e2e::program_result result = run({"two.grp"}, {r.sim});
        EXPECT_EQ(result.out, banner + r.console) << r.name;
        EXPECT_EQ(result.status, r.status) << r.name;
        EXPECT_EQ(marked('>'), r.commands) << r.name;
    }
    // Every answer of the ERROR modem is ERROR alone.
    run({"one.grp"}, {"KVDSIM=modem=error"});
    EXPECT_EQ(marked('<'), (strings{"ERROR", "ERROR", "ERROR", "ERROR"}));
}

TEST_F(PagerCall, MissingDirectoryEndsTheLoopWithTheLineClosed) {
    std::remove((dir / "names.kvd").c_str());
    const e2e::program_result r = run({"two.grp"});
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 2]\n\"names.kvd\" not found.\a\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(trace().empty());
}

TEST_F(PagerCall, LineSelection) {
    struct row {
        strings env;
        const char* console;
        int status;
    };
    const std::vector<row> rows = {
        {{"KVDLINE=sim"}, "\rAccess [ 1/ 1]", 0},
        {{"KVDLINE="}, "\rAccess [ 1/ 1]", 0},
        {{"KVDLINE=modem"},
         "Unknown line `modem' in KVDLINE (use \"sim\", a device path, tcp:HOST:PORT or "
         "sip:[USER@]HOST[:PORT]).\a\n",
         1},
    };
    for (const row& r : rows) {
        const e2e::program_result result = run({"one.grp"}, r.env);
        EXPECT_EQ(result.out, banner + r.console) << r.env[0];
        EXPECT_EQ(result.status, r.status) << r.env[0];
    }
    const e2e::program_result result = e2e::run_program(
        KVD_PROGRAM, {{"one.grp"}, {"KVDTRACE=/nonexistent/trace"}, dir.path(), "", 60});
    EXPECT_EQ(result.out, banner + "Cannot open trace file `/nonexistent/trace'.\a\n");
    EXPECT_EQ(result.status, 1);
}

TEST_F(PagerCall, BundledExamplesPageEveryNicknameInVirtualTime) {
    const auto start = std::chrono::steady_clock::now();
    const e2e::program_result r =
        e2e::run_program(KVD_PROGRAM, {{"staff.grp"},
                                       {"KVDTRACE=" + dir / "trace.txt"},
                                       std::string(KVD_SOURCE_DIR) + "/examples",
                                       "",
                                       60});
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 0) << r.out;
    // Every nickname of the group is called.
    std::size_t nicknames = 0;
    for (std::size_t at = r.out.find("\rAccess ["); at != std::string::npos;
         at = r.out.find("\rAccess [", at + 1)) {
        ++nicknames;
    }
    const strings events = marked('=');
    EXPECT_GE(nicknames, 3u);
    EXPECT_EQ(std::count(events.begin(), events.end(), "off hook"),
              static_cast<std::ptrdiff_t>(nicknames));
    // About fifty seconds of calls on the line, in a fraction of the time.
    EXPECT_GT(trace().back().t, 30.0);
    EXPECT_LT(took, 5.0);
}

} // namespace
