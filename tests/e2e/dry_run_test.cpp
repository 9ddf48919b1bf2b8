// The built program's dry run on the simulated network: the report on standard error of what
// each pager shows, the head of a message lost to a short wait, the tail cut by a short delay,
// bad KVDSIM settings, and a dead or failing modem never losing a nickname silently.
#include "e2e/program_run.h"
#include "e2e/report_summary.h"
#include "e2e/terminal_screen.h"
#include "report/report_stream.h"
#include "sim/phone_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using strings = std::vector<std::string>;
using e2e::banner;
const std::string report_prefix = "kvdsim: ";

using e2e::read_file;

// One report line, split after the nickname and after the number.
struct report_line {
    std::string nickname;
    std::string number;
    std::string rest;
};

// The report's lines of the calls, before the summary.
std::vector<report_line> report_of(const std::string& err) {
    std::vector<report_line> out;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line) && line.starts_with(report_prefix)) {
        const std::string body = line.substr(report_prefix.size());
        const std::size_t space = body.find(' ');
        const std::size_t second = body.find(' ', space + 1);
        out.push_back({body.substr(0, space), body.substr(space + 1, second - space - 1),
                       body.substr(second + 1)});
    }
    return out;
}

// The calls' lines of standard error, each with its line end.
std::string report_lines_of(const std::string& err) {
    std::string out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line) && line.starts_with(report_prefix);) {
        out += line + "\n";
    }
    return out;
}

// The lines of standard error that are not the calls' lines: the summary.
strings summary_of(const std::string& err) {
    strings out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(report_prefix)) {
            out.push_back(line);
        }
    }
    return out;
}

// The text between the quotes after `word` in `rest` ("received \"...\"" or "lost \"...\"").
std::string quoted_after(const std::string& rest, const std::string& word) {
    const std::size_t at = rest.find(word + " \"");
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + word.size() + 2;
    return rest.substr(from, rest.find('"', from) - from);
}

// Fixture text written here in UTF-8, as the data files hold it: Shift-JIS (CP932).
std::string sjis(const std::string& text) {
    return e2e::convert_text(text, "CP932", "UTF-8");
}

class DryRun : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.write("freeword.dic",
                  read_file(std::string(KVD_SOURCE_DIR) + "/examples/freeword.dic"));
        config("delay=10");
    }

    void config(const std::string& lines) { dir.write("kvd.cfg", "header=*2*2\r\n" + lines); }

    e2e::program_result run(const strings& args, strings env = {}) {
        return e2e::run_program(KVD_PROGRAM, {args, std::move(env), dir.path(), "", 120});
    }

    e2e::scratch_dir dir;
};

TEST_F(DryRun, ExampleGroupReportsWhatEachPagerShows) {
    const e2e::program_result r = e2e::run_program(
        KVD_PROGRAM, {{"staff.grp"}, {}, std::string(KVD_SOURCE_DIR) + "/examples", "", 120});
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 5]\rAccess [ 2/ 5]\rAccess [ 3/ 5]\rAccess [ 4/ 5]"
                              "\rAccess [ 5/ 5]");
    EXPECT_EQ(r.status, 0);
    // Standard error is a pipe here, the locale C: the report is in UTF-8 all the same.
    std::istringstream lines(r.err);
    strings report;
    for (std::string line; std::getline(lines, line);) {
        report.push_back(line);
    }
    ASSERT_EQ(report.size(), 12u) << r.err;
    EXPECT_EQ(report[0], "kvdsim: taro 0312345678 shows \"ｵﾊﾖｳ ｺﾞｻﾞｲﾏｽ\" received "
                         "\"*2*2156185138825043104127133\"");
    EXPECT_EQ(report[1], "kvdsim: hanako 0398765432 shows \"ｺﾞｺﾞ3ｼﾞ ｶｲｷﾞｼﾂﾍ\" received "
                         "\"*2*2250425049832048821122204324364\"");
    EXPECT_EQ(report[2],
              "kvdsim: 山田 0355550000 shows \"TEL PLEASE\" received \"*2*240103788463710164910\"");
    EXPECT_EQ(report[3],
              "kvdsim: jiro 0344445555 shows \"TEL 1234\" received \"*2*24010378896979899\"");
    // One line of the random message file.
    const strings greetings{"ｵﾊﾖｳ", "ｺﾝﾆﾁﾊ", "ｵﾂｶﾚｻﾏ", "ｹﾞﾝｷﾃﾞｽｶ?", "ﾏﾀｱｼﾀ!"};
    const auto greeting = [&](const std::string& line, const std::string& before) {
        return std::any_of(greetings.begin(), greetings.end(), [&](const std::string& g) {
            return line.starts_with(before + "\"" + g + "\"");
        });
    };
    EXPECT_TRUE(greeting(report[4], "kvdsim: yuki 0366667777 shows ")) << report[4];
    // The summary: a row for each nickname in group order, columns aligned by display width
    // (a kanji takes two columns), and the totals.
    EXPECT_EQ(report[5], "#  nickname  number      outcome  shows              why");
    EXPECT_EQ(report[6], "1  taro      0312345678  paged    \"ｵﾊﾖｳ ｺﾞｻﾞｲﾏｽ\"");
    EXPECT_EQ(report[7], "2  hanako    0398765432  paged    \"ｺﾞｺﾞ3ｼﾞ ｶｲｷﾞｼﾂﾍ\"");
    EXPECT_EQ(report[8], "3  山田      0355550000  paged    \"TEL PLEASE\"");
    EXPECT_EQ(report[9], "4  jiro      0344445555  paged    \"TEL 1234\"");
    EXPECT_TRUE(greeting(report[10], "5  yuki      0366667777  paged    ")) << report[10];
    EXPECT_EQ(report[11], "5 nicknames: 5 paged");
}

// The example files with taro's entry alone, waiting `wait` seconds.
void write_example_taro(const e2e::scratch_dir& dir, const std::string& wait) {
    const std::string examples = std::string(KVD_SOURCE_DIR) + "/examples/";
    for (const char* name : {"kvd.cfg", "freeword.dic"}) {
        dir.write(name, read_file(examples + name));
    }
    const std::string names = read_file(examples + "names.kvd");
    const std::string taro = names.substr(0, names.find("\r\n") + 2);
    const std::string head = "taro,freeword.dic,0312345678,";
    const std::string wait_field = "10,";
    ASSERT_TRUE(taro.starts_with(head + wait_field)) << taro;
    dir.write("names.kvd", head + wait + "," + taro.substr(head.size() + wait_field.size()));
    dir.write("taro.grp", "taro\r\n");
}

TEST_F(DryRun, ReadmeExamples) {
    write_example_taro(dir, "7");
    const e2e::program_result early = run({"taro.grp"});
    EXPECT_EQ(
        report_lines_of(early.err),
        "kvdsim: taro 0312345678 shows \"3882504310412713\" received \"38825043104127133\"\n"
        "kvdsim: taro 0312345678 lost \"*2*21561851\": keyed before the centre was ready (2 s "
        "too early)\n"
        "kvdsim: taro 0312345678 lost \"3\": cut on the display\n");
    EXPECT_EQ(early.status, 2);
    // The fix the summary names pages taro whole: two seconds later the first tone sounds
    // 50 ms once the centre is ready.
    const strings summary = summary_of(early.err);
    ASSERT_EQ(summary.size(), 3u) << early.err;
    EXPECT_NE(summary[1].find("fix: wait 9 in names.kvd"), std::string::npos) << summary[1];
    write_example_taro(dir, "9");
    const e2e::program_result fixed = run({"taro.grp"});
    EXPECT_EQ(summary_of(fixed.err).back(), "1 nickname: 1 paged") << fixed.err;
    EXPECT_EQ(fixed.status, 0);

    const e2e::program_result r =
        e2e::run_program(KVD_PROGRAM, {{"staff.grp"},
                                       {"KVDSIM=0398765432=busy,display=8"},
                                       std::string(KVD_SOURCE_DIR) + "/examples",
                                       "",
                                       120});
    EXPECT_TRUE(r.err.starts_with(
        "kvdsim: taro 0312345678 shows \"ｵﾊﾖｳ ｺﾞｻ\" received \"*2*2156185138825043104127133\"\n"
        "kvdsim: taro 0312345678 lost \"ﾞｲﾏｽ\": cut on the display\n"
        "kvdsim: hanako 0398765432 not paged: busy\n"
        "kvdsim: 山田 0355550000 shows \"TEL PLEA\" received \"*2*240103788463710164910\"\n"
        "kvdsim: 山田 0355550000 lost \"SE\": cut on the display\n"))
        << r.err;
    EXPECT_EQ(r.status, 2);
}

// A message's digits, header and footer included, split into what the report says was lost
// for `reason` and what the centre took.
struct split_page {
    std::string lost;
    std::string received;
    bool free_word_shown = false;
};

split_page split(const std::vector<report_line>& report, const std::string& reason) {
    split_page p;
    for (const report_line& l : report) {
        if (l.rest.starts_with("shows ")) {
            p.received = quoted_after(l.rest, "received");
            p.free_word_shown = p.received.starts_with("*2*2");
        } else if (l.rest.find(": " + reason) != std::string::npos) {
            p.lost = quoted_after(l.rest, "lost");
        } else {
            ADD_FAILURE() << "unexpected line: " << l.rest;
        }
    }
    return p;
}

TEST_F(DryRun, WaitShorterThanTheCentresReadinessLosesTheHeadOfTheMessage) {
    // The centre takes digits 6 s after dialling ends; dialling "123" takes 2.57 s after the
    // command, the message command comes 1 s + the wait after it.
    dir.write("g.grp", "taro\r\n");
    dir.write("names.kvd", sjis("taro,freeword.dic,123,7,アイウエオ\r\n"));
    const e2e::program_result r = run({"g.grp"}, {"KVDSIM=announce=3"});
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    EXPECT_EQ(r.status, 2);
    const std::vector<report_line> report = report_of(r.err);
    ASSERT_EQ(report.size(), 2u) << r.err;
    const split_page p = split(report, "keyed before the centre was ready");
    EXPECT_EQ(p.lost + p.received + "##", "*2*21112131415##");
    // The header went first, so the pager shows the rest as numbers.
    EXPECT_GE(p.lost.size(), 4u);
    EXPECT_FALSE(p.free_word_shown);
    EXPECT_EQ(report.front().number, "123");
    // How much longer the wait should have been, in whole seconds of the file's wait (1.7 s
    // is 2 of 0.9666 s): the wait written that much longer gets the whole page through.
    EXPECT_NE(r.err.find("keyed before the centre was ready (2 s too early)"), std::string::npos)
        << r.err;
    dir.write("names.kvd", sjis("taro,freeword.dic,123,9,アイウエオ\r\n"));
    const e2e::program_result longer = run({"g.grp"}, {"KVDSIM=announce=3"});
    EXPECT_EQ(report_lines_of(longer.err),
              "kvdsim: taro 123 shows \"ｱｲｳｴｵ\" received \"*2*21112131415\"\n");
    EXPECT_EQ(longer.status, 0);
}

TEST_F(DryRun, DelayTooShortForALongMessageCutsItsTail) {
    // 30 kana: 66 digits at 190 ms are 12.5 s of tones, and the hang-up comes after about 6 s.
    config("delay=5");
    const std::string kana = "アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホ";
    dir.write("g.grp", "taro\r\n");
    dir.write("names.kvd", sjis("taro,freeword.dic,123,10," + kana + "\r\n"));
    const e2e::program_result r = run({"g.grp"});
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    EXPECT_EQ(r.status, 2);
    const std::vector<report_line> report = report_of(r.err);
    ASSERT_EQ(report.size(), 2u) << r.err;
    const split_page p = split(report, "message cut by the hang-up");
    std::string digits = "*2*2";
    for (const char* row : {"1", "2", "3", "4", "5", "6"}) {
        for (const char* column : {"1", "2", "3", "4", "5"}) {
            digits += std::string(row) + column;
        }
    }
    EXPECT_EQ(p.received + p.lost, digits + "##");
    EXPECT_TRUE(p.free_word_shown);
    EXPECT_TRUE(p.lost.ends_with("##"));
    EXPECT_GT(p.lost.size(), 20u);
    // The lost digits at 190 ms each, in whole seconds of the file's delay (0.9666 s) rounded
    // up: a delay that much longer keys them all.
    const std::size_t more = (p.lost.size() * 190'000'000 + 966'572'693) / 966'572'694;
    const std::string hint =
        "message cut by the hang-up (" + std::to_string(more) + " s more needed)";
    EXPECT_NE(r.err.find(hint), std::string::npos) << r.err;
    // The summary names the delay to write, the one that keys it whole, under the table (a
    // setting of the whole run); and, in the row, the message the display holds, since 30
    // characters keyed whole do not fit it.
    EXPECT_NE(r.err.find("\nfix for taro: delay=" + std::to_string(5 + more) + " in kvd.cfg\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; fix: a message of at most 16 display characters\n"), std::string::npos)
        << r.err;
    // A delay of 5 or less counts as 5: the hint counts from there.
    config("delay=3");
    EXPECT_NE(run({"g.grp"}).err.find(hint), std::string::npos);
    config("delay=" + std::to_string(5 + more));
    const e2e::program_result longer = run({"g.grp"});
    ASSERT_EQ(report_of(longer.err).size(), 2u) << longer.err;
    EXPECT_EQ(quoted_after(report_of(longer.err).front().rest, "received"), digits);
}

TEST_F(DryRun, DisplayCutAndRefusingNumbers) {
    dir.write("g.grp", "taro\r\nhanako\r\njiro\r\n");
    dir.write("names.kvd", sjis("taro,freeword.dic,111,10,アイウエオカキクケコ\r\n"
                                "hanako,freeword.dic,222,10,アイ\r\n"
                                "jiro,freeword.dic,333,10,アイ\r\n"));
    const e2e::program_result r = run({"g.grp"}, {"KVDSIM=display=8,222=busy,333=noanswer"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(report_lines_of(r.err),
              "kvdsim: taro 111 shows \"ｱｲｳｴｵｶｷｸ\" received \"*2*211121314152122232425\"\n"
              "kvdsim: taro 111 lost \"ｹｺ\": cut on the display\n"
              "kvdsim: hanako 222 not paged: busy\n"
              "kvdsim: jiro 333 not paged: no answer\n");
}

TEST_F(DryRun, BadSettingIsAStartUpError) {
    dir.write("g.grp", "taro\r\n");
    dir.write("names.kvd", sjis("taro,freeword.dic,123,10,アイ\r\n"));
    for (const auto& [setting, message] : std::vector<std::pair<std::string, std::string>>{
             {"ring=soon",
              "Bad KVDSIM setting `ring=soon': seconds expected (at most 600, up to three "
              "decimals).\a\n"},
             {"display=16,colour=red", "Bad KVDSIM setting `colour=red': no such setting.\a\n"},
         }) {
        const e2e::program_result r = run({"g.grp"}, {"KVDSIM=" + setting});
        EXPECT_EQ(r.out, banner + message) << setting;
        EXPECT_EQ(r.err, "") << setting;
        EXPECT_EQ(r.status, 1) << setting;
    }
}

// Runs the program in `cwd` with standard error (and, if `both`, standard output) on a fresh
// terminal in raw mode and standard output otherwise discarded; returns what the terminal got.
std::string run_on_terminal(const strings& args, const strings& env, const std::string& cwd,
                            bool both) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return "no terminal";
    }
    const std::string slave = ptsname(master);
    const pid_t pid = fork();
    if (pid == 0) {
        const int tty = open(slave.c_str(), O_RDWR | O_NOCTTY);
        termios mode{};
        tcgetattr(tty, &mode);
        cfmakeraw(&mode);
        tcsetattr(tty, TCSANOW, &mode);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(both ? tty : null, STDOUT_FILENO);
        dup2(tty, STDERR_FILENO);
        close(tty);
        close(null);
        close(master);
        if (chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        strings argv_s{KVD_PROGRAM};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        strings env_s = e2e::console_env(env, true);
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (std::string& a : argv_s) {
            argv.push_back(a.data());
        }
        for (std::string& e : env_s) {
            envp.push_back(e.data());
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        execve(KVD_PROGRAM, argv.data(), envp.data());
        _exit(127);
    }
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 30'000) <= 0) {
            break;
        }
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            break; // EIO once the program has closed the terminal
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    waitpid(pid, nullptr, 0);
    close(master);
    return got;
}

TEST_F(DryRun, OnATerminalTheReportIsInItsCharacterSet) {
    dir.write("g.grp", "taro\r\n");
    dir.write("names.kvd", sjis("taro,freeword.dic,123,10,ガイド\r\n"));
    const std::string line = "kvdsim: taro 123 shows \"ｶﾞｲﾄﾞ\" received \"*2*22104124504\"\n"
                             "#  nickname  number  outcome  shows    why\n"
                             "1  taro      123     paged    \"ｶﾞｲﾄﾞ\"\n"
                             "1 nickname: 1 paged\n";
    EXPECT_EQ(run_on_terminal({"g.grp"}, {"LANG=C.UTF-8"}, dir.path(), false), line);
    // The C locale names no character set: UTF-8, as terminals are today.
    EXPECT_EQ(run_on_terminal({"g.grp"}, {}, dir.path(), false), line);
    EXPECT_EQ(run_on_terminal({"g.grp"}, {"LC_ALL=C.UTF-8"}, dir.path(), false), line);
    // Sharing the terminal with the console, the report starts on a line of its own after
    // the progress line; the live phase beside it is gone from the screen by then.
    const std::string shared = run_on_terminal({"g.grp"}, {"LANG=C.UTF-8"}, dir.path(), true);
    EXPECT_EQ(e2e::screen_of(shared), e2e::screen_of(banner + "\rAccess [ 1/ 1]\n" + line))
        << shared;
}

TEST_F(DryRun, LivePhaseBesideTheProgressLineOnlyOnASharedTerminal) {
    dir.write("g.grp", "taro\r\nhanako\r\n");
    dir.write("names.kvd",
              sjis("taro,freeword.dic,123,10,アイ\r\nhanako,freeword.dic,456,10,ウエ\r\n"));
    const std::string shared = run_on_terminal({"g.grp"}, {"LANG=C.UTF-8"}, dir.path(), true);
    // The nickname, the phase and a countdown of the wait and of the delay, each taken off
    // again (back over it, blanked, back again) before anything else is written.
    for (const char* phase : {"  taro: resetting the modem", "  taro: waiting for the centre, 10 s",
                              "  taro: waiting for the centre, 1 s",
                              "  hanako: keying the message, on the line, 5 s"}) {
        EXPECT_NE(shared.find(phase + std::string("\b")), std::string::npos) << phase;
    }
    const strings screen = e2e::screen_of(shared);
    ASSERT_GE(screen.size(), 4u);
    EXPECT_EQ(screen[2], "Access [ 1/ 2]");
    EXPECT_EQ(screen[3], "kvdsim: taro 123 shows \"ｱｲ\" received \"*2*21112\"");
    EXPECT_EQ(screen[4], "Access [ 2/ 2]");
    // Standard error on the terminal alone, or into a pipe: no phase at all.
    const std::string alone = run_on_terminal({"g.grp"}, {"LANG=C.UTF-8"}, dir.path(), false);
    EXPECT_EQ(alone.find("waiting for the centre"), std::string::npos) << alone;
    const e2e::program_result piped = run({"g.grp"});
    EXPECT_EQ(piped.err.find("waiting for the centre"), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.find('\b'), std::string::npos);
    EXPECT_EQ(piped.out, banner + "\rAccess [ 1/ 2]\rAccess [ 2/ 2]");
}

// Each nickname's lines stand between its own progress line and the next, after its error
// lines, with no empty line: a nickname not defined, one paged, one whose message did not
// translate.
TEST_F(DryRun, OnASharedTerminalEachNicknamesLinesStandUnderItsOwnProgressLine) {
    dir.write("g.grp", "miss\r\ntaro\r\nhanako\r\n");
    dir.write("names.kvd",
              sjis("taro,freeword.dic,123,10,アイ\r\nhanako,freeword.dic,456,10,ウエ漢\r\n"));
    const std::string shared = run_on_terminal({"g.grp"}, {"LANG=C.UTF-8"}, dir.path(), true);
    const strings screen = e2e::screen_of(shared);
    EXPECT_EQ(e2e::lines_out_of_place(screen, {"miss", "taro", "hanako"}, report_prefix), "")
        << shared;
    ASSERT_GE(screen.size(), 9u) << shared;
    EXPECT_EQ(screen[2], "Access [ 1/ 3]");
    EXPECT_EQ(screen[3], "Nickname \"miss\" not defined.\a");
    EXPECT_EQ(screen[4], "kvdsim: miss not called: Nickname \"miss\" not defined");
    EXPECT_EQ(screen[5], "Access [ 2/ 3]");
    EXPECT_EQ(screen[6], "kvdsim: taro 123 shows \"ｱｲ\" received \"*2*21112\"");
    EXPECT_EQ(screen[7], "Access [ 3/ 3]");
    EXPECT_EQ(screen[8], "Message can't translate.\a");
}

struct person {
    std::string number;
    std::string shown; // UTF-8
};

// Every nickname of a run has its row in the summary, in group order: paged, showing its
// message whole, or another outcome with its reason; and the status is 2 unless all are
// paged without an error line.
void expect_no_silent_loss(const e2e::program_result& r,
                           const std::vector<std::pair<std::string, person>>& people,
                           const std::string& what) {
    const e2e::run_summary summary = e2e::read_summary(r.err);
    ASSERT_TRUE(summary.found) << what << "\n" << r.err;
    ASSERT_EQ(summary.rows.size(), people.size()) << what << "\n" << r.err;
    bool all_paged = true;
    for (std::size_t k = 0; k < people.size(); ++k) {
        const e2e::summary_row& row = summary.rows[k];
        const auto& [nick, p] = people[k];
        EXPECT_EQ(row.nickname, nick) << what;
        const bool paged = row.outcome == "paged";
        all_paged = all_paged && paged;
        if (paged) {
            EXPECT_EQ(row.shows, "\"" + p.shown + "\"") << what << ": " << nick;
        } else {
            EXPECT_FALSE(row.why.empty()) << what << ": " << nick << "\n" << r.err;
        }
    }
    // An error line of the console (a hang-up unanswered after a whole page) is a 2 too.
    const bool error_lines = r.out.find("\a\n") != std::string::npos;
    EXPECT_EQ(r.status, all_paged && !error_lines ? 0 : 2) << what << "\n" << r.err;
}

TEST_F(DryRun, FailingModemNeverLosesANicknameSilently) {
    dir.write("g.grp", "taro\r\nhanako\r\njiro\r\n");
    dir.write("names.kvd", sjis("taro,freeword.dic,111,10,アイ\r\n"
                                "hanako,freeword.dic,222,10,ウエ\r\n"
                                "jiro,freeword.dic,333,10,オカ\r\n"));
    const std::vector<std::pair<std::string, person>> people{
        {"taro", {"111", "ｱｲ"}}, {"hanako", {"222", "ｳｴ"}}, {"jiro", {"333", "ｵｶ"}}};

    const e2e::program_result dead = run({"g.grp"}, {"KVDSIM=modem=dead"});
    for (const e2e::summary_row& row : e2e::read_summary(dead.err).rows) {
        EXPECT_EQ(row.outcome, "not called") << row.nickname;
        EXPECT_EQ(row.why, "MODEM command error") << row.nickname;
    }
    for (const auto& [nick, p] : people) {
        EXPECT_NE(dead.out.find("MODEM command error.\a\n\nBell call false @ `" + nick + "'."),
                  std::string::npos)
            << nick;
    }
    expect_no_silent_loss(dead, people, "dead");

    // A modem switched off stops the run before the first nickname.
    const e2e::program_result off = run({"g.grp"}, {"KVDSIM=modem=off"});
    EXPECT_EQ(off.out, banner + "RS-232C or MODEM not ready (Channel 0).\a\n");
    EXPECT_EQ(off.err, "");
    EXPECT_EQ(off.status, 1);

    // Faults the console cannot show, because results are never read: the report does.
    for (const char* setting : {"modem=error", "cmdline=10", "noise=3", "noise=5", "noise=7",
                                "noise=11", "noise=13", "noise=17", "noise=23"}) {
        const e2e::program_result r = run({"g.grp"}, {std::string("KVDSIM=") + setting});
        expect_no_silent_loss(r, people, setting);
    }
    const e2e::program_result error = run({"g.grp"}, {"KVDSIM=modem=error"});
    EXPECT_NE(error.err.find("kvdsim: taro 111 not paged: the modem refused the dial command\n"),
              std::string::npos)
        << error.err;

    // Four commands a nickname: the modem falls silent before each of them in turn.
    for (int stop = 0; stop <= 12; ++stop) {
        const std::string setting = "KVDSIM=stop=" + std::to_string(stop);
        const e2e::program_result r = run({"g.grp"}, {setting});
        expect_no_silent_loss(r, people, setting);
        EXPECT_EQ(r.status, stop == 12 ? 0 : 2) << setting;
    }
}

} // namespace
