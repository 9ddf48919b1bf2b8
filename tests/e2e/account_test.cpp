// The account of a run end to end: every nickname of the group gets its lines and a row of
// the summary in group order, with the outcome the simulated world gives it, whatever failed
// (the directory, the number, the display, the wait, the modem, the line, the number called),
// the totals count each outcome, and the exit status is 0 only when every page arrived whole.
#include "e2e/program_run.h"
#include "e2e/report_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::banner;
using strings = std::vector<std::string>;

// One row of the summary as expected: nickname, number, outcome, shows, why.
struct row {
    const char* nickname;
    const char* number;
    const char* outcome;
    const char* shows;
    const char* why;
};

void expect_rows(const e2e::program_result& r, const std::vector<row>& rows,
                 const std::string& totals, const std::string& what) {
    const e2e::run_summary summary = e2e::read_summary(r.err);
    ASSERT_TRUE(summary.found) << what << "\n" << r.err;
    ASSERT_EQ(summary.rows.size(), rows.size()) << what << "\n" << r.err;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const e2e::summary_row& got = summary.rows[k];
        EXPECT_EQ(got.index, std::to_string(k + 1)) << what;
        EXPECT_EQ(got.nickname, rows[k].nickname) << what;
        EXPECT_EQ(got.number, rows[k].number) << what << ": " << rows[k].nickname;
        EXPECT_EQ(got.outcome, rows[k].outcome) << what << ": " << rows[k].nickname;
        EXPECT_EQ(got.shows, rows[k].shows) << what << ": " << rows[k].nickname;
        EXPECT_EQ(got.why, rows[k].why) << what << ": " << rows[k].nickname;
    }
    EXPECT_EQ(summary.totals, totals) << what;
}

// The report's lines before the summary.
strings report_lines(const std::string& err) {
    strings out;
    std::size_t from = 0;
    while (from < err.size() && err.compare(from, 8, "kvdsim: ") == 0) {
        const std::size_t end = err.find('\n', from);
        out.push_back(err.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

class Account : public ::testing::Test {
  protected:
    e2e::program_result run(const strings& args, const std::string& sim = "") {
        strings env;
        if (!sim.empty()) {
            env.push_back("KVDSIM=" + sim);
        }
        return e2e::run_program(KVD_PROGRAM, {args, env, dir.path(), "", 120});
    }
    e2e::scratch_dir dir;
};

TEST_F(Account, EveryNicknameOfAGroupOfFiveHasItsOutcome) {
    dir.write("five.grp", "aoki\r\nbaba\r\nchiba\r\ndoi\r\nendo\r\n");
    // aoki is not in the directory, baba's number is too long, chiba's pager shows four
    // characters, doi's wait lets the head of the message go before the centre is ready.
    dir.write("names.kvd", "baba,*,01234567890123456789,12,2222\r\n"
                           "chiba,*,0311110003,12,33333333\r\n"
                           "doi,*,0311110004,7,4444444444444444\r\n"
                           "endo,*,0311110005,12,5555\r\n");
    const e2e::program_result r = run({"five.grp"}, "0311110003.display=4");
    // The console is the program's own, byte for byte.
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 5]\nNickname \"aoki\" not defined.\a\n"
                              "\rAccess [ 2/ 5]\nBell number is too long.\a\n"
                              "\rAccess [ 3/ 5]\rAccess [ 4/ 5]\rAccess [ 5/ 5]");
    EXPECT_EQ(r.status, 2);
    // Every nickname's lines name it, in group order and together.
    EXPECT_EQ(report_lines(r.err),
              (strings{"kvdsim: aoki not called: Nickname \"aoki\" not defined",
                       "kvdsim: baba not called: Bell number is too long",
                       "kvdsim: chiba 0311110003 shows \"3333\" received \"33333333\"",
                       "kvdsim: chiba 0311110003 lost \"3333\": cut on the display",
                       "kvdsim: doi 0311110004 shows \"44444\" received \"44444\"",
                       "kvdsim: doi 0311110004 lost \"44444444444\": keyed before the centre "
                       "was ready (3 s too early)",
                       "kvdsim: endo 0311110005 shows \"5555\" received \"5555\""}));
    expect_rows(r,
                {{"aoki", "-", "not called", "",
                  "Nickname \"aoki\" not defined; fix: add aoki,DICTIONARY,NUMBER,WAIT,MESSAGE "
                  "to names.kvd"},
                 {"baba", "-", "not called", "", "Bell number is too long"},
                 {"chiba", "0311110003", "paged, part lost", "\"3333\"",
                  "cut on the display (\"3333\"); fix: a message of at most 4 display "
                  "characters"},
                 {"doi", "0311110004", "paged, part lost", "\"44444\"",
                  "keyed before the centre was ready (\"44444444444\"); fix: wait 10 in "
                  "names.kvd"},
                 {"endo", "0311110005", "paged", "\"5555\"", ""}},
                "5 nicknames: 1 paged; 2 paged, part lost; 2 not called", "group of five");

    // The fix the summary names for doi pages him whole.
    dir.write("names.kvd", "doi,*,0311110004,10,4444444444444444\r\n");
    dir.write("doi.grp", "doi\r\n");
    const e2e::program_result fixed = run({"doi.grp"});
    expect_rows(fixed, {{"doi", "0311110004", "paged", "\"4444444444444444\"", ""}},
                "1 nickname: 1 paged", "doi's fix");
    EXPECT_EQ(fixed.status, 0);
}

TEST_F(Account, TheExampleGroupIsPagedWhole) {
    const e2e::program_result r = e2e::run_program(
        KVD_PROGRAM, {{"staff.grp"}, {}, std::string(KVD_SOURCE_DIR) + "/examples", "", 120});
    const e2e::run_summary summary = e2e::read_summary(r.err);
    ASSERT_EQ(summary.rows.size(), 5u) << r.err;
    const strings nicknames{"taro", "hanako", "山田", "jiro", "yuki"};
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(summary.rows[k].nickname, nicknames[k]);
        EXPECT_EQ(summary.rows[k].outcome, "paged") << nicknames[k];
    }
    EXPECT_EQ(summary.totals, "5 nicknames: 5 paged");
    EXPECT_EQ(r.status, 0);
}

// Faults of the simulated modem, line and numbers: each affected nickname's row says so.
TEST_F(Account, FaultsOfTheSimulationShowInTheRowsOfTheNicknamesTheyHit) {
    dir.write("three.grp", "taro\r\nhanako\r\njiro\r\n");
    dir.write("names.kvd", "taro,*,111,12,1111\r\nhanako,*,222,12,2222\r\njiro,*,333,12,3333\r\n");
    const row taro_paged{"taro", "111", "paged", "\"1111\"", ""};
    const row hanako_paged{"hanako", "222", "paged", "\"2222\"", ""};
    const row jiro_paged{"jiro", "333", "paged", "\"3333\"", ""};
    const char* refused = "the modem refused the dial command";
    const char* modem_error = "MODEM command error";
    const char* noise = "line noise changed its commands";
    const struct {
        const char* sim;
        std::vector<row> rows;
        const char* totals;
    } cases[] = {
        {"", {taro_paged, hanako_paged, jiro_paged}, "3 nicknames: 3 paged"},
        {"modem=error",
         {{"taro", "111", "not paged", "", refused},
          {"hanako", "222", "not paged", "", refused},
          {"jiro", "333", "not paged", "", refused}},
         "3 nicknames: 3 not paged"},
        {"modem=dead",
         {{"taro", "111", "not called", "", modem_error},
          {"hanako", "222", "not called", "", modem_error},
          {"jiro", "333", "not called", "", modem_error}},
         "3 nicknames: 3 not called"},
        // Four commands a call: the first callers are paged whole, the rest are not.
        {"stop=4",
         {taro_paged,
          {"hanako", "222", "not called", "", modem_error},
          {"jiro", "333", "not called", "", modem_error}},
         "3 nicknames: 1 paged; 2 not called"},
        // Silent after hanako's dial: the centre answered and got nothing.
        {"stop=6",
         {taro_paged,
          {"hanako", "222", "not paged", "", "no digit of a message reached the centre"},
          {"jiro", "333", "not called", "", modem_error}},
         "3 nicknames: 1 paged; 1 not paged; 1 not called"},
        // Silent after hanako's message: her page is whole, her hang-up unanswered.
        {"stop=7",
         {taro_paged,
          {"hanako", "222", "paged", "\"2222\"", modem_error},
          {"jiro", "333", "not called", "", modem_error}},
         "3 nicknames: 2 paged; 1 not called"},
        {"stop=8",
         {taro_paged, hanako_paged, {"jiro", "333", "not called", "", modem_error}},
         "3 nicknames: 2 paged; 1 not called"},
        // Every fifth byte changed: no command line reaches the modem as "AT" ever again.
        {"noise=5",
         {{"taro", "111", "not called", "", noise},
          {"hanako", "222", "not called", "", noise},
          {"jiro", "333", "not called", "", noise}},
         "3 nicknames: 3 not called"},
        // A busy number and one that rings on hit only their own nicknames.
        {"222=busy,333=noanswer",
         {taro_paged,
          {"hanako", "222", "not paged", "", "busy"},
          {"jiro", "333", "not paged", "", "no answer"}},
         "3 nicknames: 1 paged; 2 not paged"},
        {"222=unknown",
         {taro_paged,
          {"hanako", "222", "not paged", "", "no subscriber at this number"},
          jiro_paged},
         "3 nicknames: 2 paged; 1 not paged"},
    };
    for (const auto& c : cases) {
        const e2e::program_result r = run({"three.grp"}, c.sim);
        expect_rows(r, c.rows, c.totals, std::string("KVDSIM=") + c.sim);
        EXPECT_EQ(r.status, std::string(c.sim).empty() ? 0 : 2) << c.sim;
    }
}

// Line noise at other rates: whatever it does, no nickname it hit is counted paged, and the
// status says so.
TEST_F(Account, LineNoiseNeverLeavesALossUncounted) {
    dir.write("three.grp", "taro\r\nhanako\r\njiro\r\n");
    dir.write("names.kvd", "taro,*,111,12,1111\r\nhanako,*,222,12,2222\r\njiro,*,333,12,3333\r\n");
    const strings shown{"\"1111\"", "\"2222\"", "\"3333\""};
    for (const int n : {3, 7, 11, 13, 17, 23, 29}) {
        const std::string sim = "noise=" + std::to_string(n);
        const e2e::program_result r = run({"three.grp"}, sim);
        const e2e::run_summary summary = e2e::read_summary(r.err);
        ASSERT_EQ(summary.rows.size(), 3u) << sim << "\n" << r.err;
        bool all_paged = true;
        for (std::size_t k = 0; k < 3; ++k) {
            const e2e::summary_row& got = summary.rows[k];
            if (got.outcome == "paged") {
                EXPECT_EQ(got.shows, shown[k]) << sim;
            } else {
                all_paged = false;
                EXPECT_FALSE(got.why.empty()) << sim << ": " << got.nickname;
            }
        }
        const bool error_lines = r.out.find("\a\n") != std::string::npos;
        EXPECT_EQ(r.status, all_paged && !error_lines ? 0 : 2) << sim;
    }
}

} // namespace
