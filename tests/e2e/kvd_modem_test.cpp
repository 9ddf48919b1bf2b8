// kvd-modem, the simulated modem behind a pty: it prints the terminal's name, a real-line run
// of the program pages through it twice in a row, and it reports what each pager shows; a
// bad command line or KVDSIM item stops it at start-up; killed after a hang-up's OK, it ends
// the run there.
#include "e2e/modem_process.h"
#include "e2e/program_run.h"
#include "e2e/session_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using e2e::banner;
using e2e::modem_process;
using e2e::program_run;
using e2e::run_result;
using e2e::strings;

TEST(KvdModem, PrintsItsPtyPagesTwoRunsThroughItAndReportsEachPager) {
    e2e::scratch_dir dir;
    dir.write("taro.grp", "taro\r\n");
    dir.write("hanako.grp", "hanako\r\n");
    dir.write("names.kvd", "taro,*,123,0,1122\r\nhanako,*,456,0,3344\r\n");
    dir.write("kvd.cfg", "delay=5\r\n");
    ASSERT_EQ(::mkdir((dir / "locks").c_str(), 0755), 0);
    // The centre answers at once, so that a wait of 0 s finds it ready.
    modem_process modem(dir, "s6=0,ring=0,announce=0,456=busy");
    const std::string pty = modem.pty();
    ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;

    const strings env{"KVDLINE=" + pty, "KVDLOCKDIR=" + dir / "locks"};
    for (const char* group : {"taro.grp", "hanako.grp"}) {
        program_run paging(dir, {group}, env);
        const run_result r = paging.finish(90);
        EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]") << group;
        EXPECT_EQ(r.status, 0) << group;
    }
    EXPECT_EQ(modem.stop(), 0);
    EXPECT_EQ(modem.report(), "kvdsim: 123 shows \"1122\" received \"1122\"\n"
                              "kvdsim: 456 not paged: busy\n");
}

// kvd-modem killed after it answered the first nickname's hang-up: that call was over, so the
// nickname stays keyed, not confirmed; the run ends there without another command into the
// dead line (no "MODEM command error", no break message for a call that never began), the
// second nickname not called and the status 2.
TEST(KvdModem, KilledAfterTheHangUpsOkEndsTheRunKeepingTheCallsOutcome) {
    e2e::scratch_dir dir;
    dir.write("two.grp", "taro\r\nhanako\r\n");
    dir.write("names.kvd", "taro,*,123,0,1122\r\nhanako,*,456,0,3344\r\n");
    dir.write("kvd.cfg", "delay=1\r\n");
    ASSERT_EQ(::mkdir((dir / "locks").c_str(), 0755), 0);
    modem_process modem(dir, "s6=0,ring=0,announce=0");
    const std::string pty = modem.pty();
    ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;

    program_run paging(dir, {"two.grp"}, {"KVDLINE=" + pty, "KVDLOCKDIR=" + dir / "locks"});
    // The modem reports the call as the hang-up ends it and answers OK at once (six characters,
    // 50 ms at 1200 bit/s); the program's pause after the hang-up lasts a second.
    constexpr useconds_t after_report_us = 300'000;
    bool reported = false;
    for (int tries = 0; tries < 3000 && !reported; ++tries) {
        reported = modem.report().find("kvdsim: 123 ") != std::string::npos;
        ::usleep(10'000);
    }
    ASSERT_TRUE(reported) << modem.report();
    ::usleep(after_report_us);
    EXPECT_EQ(modem.stop(SIGKILL), 128 + SIGKILL);

    const run_result r = paging.finish(30);
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 2]\nLine " + pty + " lost: Input/output error.\a\n");
    EXPECT_EQ(r.status, 2);
    const std::string report = e2e::read_file(dir / "stderr");
    EXPECT_NE(report.find("kvdline: taro 123 keyed, not confirmed\n"), std::string::npos) << report;
    EXPECT_NE(report.find("kvdline: hanako not called: the line was lost\n"), std::string::npos)
        << report;
}

TEST(KvdModem, RefusesABadCommandLineOrSetting) {
    e2e::program_options opt;
    opt.args = {"extra"};
    const e2e::program_result extra = e2e::run_program(KVD_MODEM, opt);
    EXPECT_EQ(extra.status, 1);
    EXPECT_EQ(extra.out, "");
    EXPECT_NE(extra.err.find("Usage: kvd-modem"), std::string::npos);

    opt.args = {};
    opt.env = {"KVDSIM=ring=soon"};
    const e2e::program_result bad = e2e::run_program(KVD_MODEM, opt);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "Bad KVDSIM setting `ring=soon': seconds expected (at most 600, up to "
                       "three decimals).\a\n");

    opt.env = {};
    opt.args = {"--version"};
    const e2e::program_result version = e2e::run_program(KVD_MODEM, opt);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kvd-modem of Kelvadin  Ver.1.00\n");
}

} // namespace
