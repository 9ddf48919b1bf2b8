// kvd-check end to end: the listing of a group (numbers, waits, dictionaries, messages and
// their digits, every message a random message file can give), each error shown as the very
// line that kelvadin prints for the same files, a kvd.cfg that cannot be read, a group given
// through a FIFO, and the help and version of both programs.
#include "e2e/program_run.h"
#include "e2e/unprivileged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class Check : public ::testing::Test {
  protected:
    e2e::program_result check(std::vector<std::string> args, std::vector<std::string> env = {}) {
        return e2e::run_program(KVD_CHECKER, {std::move(args), std::move(env), dir.path(), "", 60});
    }
    e2e::program_result run(std::vector<std::string> args, std::vector<std::string> env = {}) {
        return e2e::run_program(KVD_PROGRAM,
                                {std::move(args), std::move(env), dir.path(), "", 120});
    }
    e2e::scratch_dir dir;
};

// The texts after "error: " in a listing.
std::vector<std::string> errors_in(const std::string& listing) {
    std::vector<std::string> out;
    const std::string mark = "error: ";
    for (std::size_t at = listing.find(mark); at != std::string::npos;
         at = listing.find(mark, at + 1)) {
        const std::size_t from = at + mark.size();
        out.push_back(listing.substr(from, listing.find('\n', from) - from));
    }
    return out;
}

// The listing before the dry run's summary (DryRunSummaryShowsWhatEachPagerWillShow).
std::string before_dry_run(const std::string& out) {
    return out.substr(0, out.find("dry run on the simulated line"));
}

// The listing without kvd-check's warnings (each a "  warning:" line and its "    fix:"
// line), which check_warnings_test.cpp looks at, and without the dry run's summary.
std::string without_warnings(const std::string& listing) {
    std::istringstream lines(before_dry_run(listing));
    std::string out;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("  warning: ", 0) != 0 && line.rfind("    fix: ", 0) != 0) {
            out += line + "\n";
        }
    }
    return out;
}

TEST_F(Check, ListsWhatEveryNicknameIsSent) {
    dir.write("kvd.cfg", "header=*2*2\r\ntype=p\r\n");
    dir.write("conv.dic", "A=11 B=12 HELLO=444\r\n");
    dir.write("team.grp", "ann\r\nbob\r\ncat\r\n");
    dir.write("names.kvd", "ann,conv.dic,0311,4,A2 HELLO B\r\n"
                           "bob,CONV.DIC,0322,0\r\n"
                           "cat,*,0333,12,12 34#\r\n");
    const e2e::program_result r = check({"team.grp"});
    EXPECT_EQ(without_warnings(r.out),
              "kvd.cfg: init \"atz\", pulse dialling, header \"*2*2\", footer \"##\", "
              "delay 5 s, channel 0\n"
              "group \"team.grp\": 3 nicknames\n"
              "[ 1/ 3] ann\n"
              "  number 0311, wait 4 s, dictionary conv.dic\n"
              "  message A2 HELLO B\n"
              "  digits  11244412\n"
              "  keyed   *2*211244412##\n"
              // No message field: the one before is kept; the dictionary stays loaded.
              "[ 2/ 3] bob\n"
              "  number 0322, wait 0 s, dictionary conv.dic\n"
              "  message A2 HELLO B\n"
              "  digits  11244412\n"
              "  keyed   *2*211244412##\n"
              "[ 3/ 3] cat\n"
              "  number 0333, wait 12 s, no dictionary\n"
              "  message 12 34#\n"
              "  digits  1234#\n"
              "  keyed   *2*21234###\n");
    EXPECT_EQ(r.err, "");
    // Waits too short for the centre, a missing message and digits under a free-word header.
    EXPECT_EQ(r.status, 2);

    // The command line's message replaces every nickname's, as in a run: without a
    // dictionary the letters cannot be keyed.
    const e2e::program_result m = check({"team.grp", "BA"});
    EXPECT_EQ(errors_in(m.out), std::vector<std::string>{"Message can't translate."});
    EXPECT_EQ(m.status, 2);
    std::size_t count = 0;
    for (std::size_t at = m.out.find("  digits  1211\n"); at != std::string::npos;
         at = m.out.find("  digits  1211\n", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u) << m.out;
}

// Comments, empty lines and what follows a blank are never sent; the same text on two lines
// is listed once, in the order of the file.
TEST_F(Check, RandomMessageFileListsEveryMessageTheDrawGives) {
    dir.write("g.grp", "ann\r\nbob\r\n");
    dir.write("names.kvd", "ann,*,0311,0,/r=nums.msg\r\nbob,*,0322,0,/R=nums.msg\r\n");
    dir.write("nums.msg", "; numbers\r\n11\r\n\r\n22\r\n;33\r\n11\r\n44 55\r\n6#\r\n\x1a");
    const e2e::program_result r = check({"g.grp"});
    const std::string ann = "[ 1/ 2] ann\n"
                            "  number 0311, wait 0 s, no dictionary\n"
                            "  message /r=nums.msg draws one of 4:\n"
                            "  message 11\n  digits  11\n  keyed   11##\n"
                            "  message 22\n  digits  22\n  keyed   22##\n"
                            "  message 44\n  digits  44\n  keyed   44##\n"
                            "  message 6#\n  digits  6#\n  keyed   6###\n";
    EXPECT_NE(without_warnings(r.out).find(ann), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  message /R=nums.msg draws one of 4:\n"), std::string::npos);
    // A wait of 0: the message reaches the modem while it dials.
    EXPECT_EQ(r.status, 2);

    // A line too long for a message: the draws that meet it leave "/r=..." untranslatable.
    dir.write("nums.msg", "11\r\n" + std::string(130, '3') + "\r\n22\r\n");
    const e2e::program_result bad = check({"g.grp"});
    EXPECT_NE(bad.out.find("  message /r=nums.msg draws one of 3:\n"
                           "  message 11\n  digits  11\n  keyed   11##\n"
                           "  error: Message is too long.\n"
                           "  message /r=nums.msg\n"
                           "  error: Message can't translate.\n"
                           "  digits  (none)\n  keyed   ##\n"
                           "  message 22\n"),
              std::string::npos)
        << bad.out;
    EXPECT_EQ(bad.status, 2);
}

// Every failure of the data files: the checker's status is the run's, and each error it shows
// is an error line of kelvadin's console for the same files and command line.
TEST_F(Check, ErrorsAreTheLinesTheRunPrints) {
    struct error_case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        std::vector<std::string> errors;
        int status;
    };
    const std::string names = "ann,conv.dic,0311,12,A\r\n"
                              "bob,*,*,0,1\r\n"
                              "cat,*,0333,0,/r=one.msg\r\n"
                              "dan,gone.dic,0344,0,1\r\n"
                              "eve,*,0355,0,hello\r\n";
    const std::vector<std::pair<std::string, std::string>> data = {
        {"names.kvd", names}, {"conv.dic", "A=11\r\n"}, {"one.msg", "12\r\n; one only\r\n"}};
    auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
        more.insert(more.end(), data.begin(), data.end());
        return more;
    };
    const error_case cases[] = {
        {"no argument", {}, {}, {"Set group file name."}, 1},
        {"three arguments", {}, {"a", "b", "c"}, {"Too many options."}, 1},
        {"group not found", {}, {"none.grp"}, {"\"none.grp\" not found."}, 1},
        {"configuration error",
         {{"g.grp", "ann\r\n"}, {"kvd.cfg", "; cfg\r\nspeed=2400\r\n"}},
         {"g.grp"},
         {"\"kvd.cfg\" error in line 2."},
         1},
        {"directory missing",
         {{"g.grp", "ann\r\nbob\r\n"}},
         {"g.grp"},
         {"\"names.kvd\" not found."},
         2},
        {"every nickname failure",
         with({{"g.grp", "zed\r\nbob\r\ncat\r\ndan\r\neve\r\nann\r\n"}}),
         {"g.grp"},
         {"Nickname \"zed\" not defined.", "Bell number not defined.",
          "Not enough messages in \"one.msg\".", "Message can't translate.",
          "\"gone.dic\" not found.", "Message can't translate."},
         2},
        {"a clean group", with({{"g.grp", "ann\r\n"}}), {"g.grp"}, {}, 0},
    };
    for (const error_case& c : cases) {
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        for (const auto& [name, bytes] : c.files) {
            dir.write(name, bytes);
        }
        const e2e::program_result checked = check(c.args);
        EXPECT_EQ(errors_in(checked.out), c.errors) << c.what << "\n" << checked.out;
        EXPECT_EQ(checked.status, c.status) << c.what;
        const e2e::program_result ran = run(c.args);
        EXPECT_EQ(ran.status, c.status) << c.what << "\n" << ran.out;
        std::size_t from = 0;
        for (const std::string& e : c.errors) {
            const std::size_t at = ran.out.find(e + "\a\n", from);
            EXPECT_NE(at, std::string::npos) << c.what << ": " << e << "\n" << ran.out;
            from = at == std::string::npos ? from : at + e.size();
        }
    }
}

TEST_F(Check, ConfigurationWarningsAndTheBoard) {
    dir.write("g.grp", "");
    // An empty group, and no names.kvd to take an example nickname from.
    const std::string nobody_paged =
        "  warning: g.grp: the group holds no nickname: the run pages nobody, and its summary "
        "says \"0 nicknames: nobody was paged\" with the exit status 2\n"
        "    fix: one nickname a line: NICKNAME\n";
    dir.write("kvd.cfg",
              "vendor=nec\r\nchannel=2\r\naddress=208\r\ninit=" + std::string(64, 'a') + "\r\n");
    EXPECT_EQ(before_dry_run(check({"g.grp"}).out),
              "  warning: `init' command is too long.\n"
              "kvd.cfg: init \"atz\", tone dialling, header \"\", footer \"##\", delay 5 s, "
              "channel 2 (nec board, address 208)\n"
              "group \"g.grp\": 0 nicknames\n" +
                  nobody_paged);
    dir.write("kvd.cfg", "vendor=ibm\r\nchannel=1\r\n");
    const e2e::program_result r = check({"g.grp"});
    EXPECT_EQ(before_dry_run(r.out),
              "  warning: Unsupport vendor \"ibm\".\n"
              "kvd.cfg: init \"atz\", tone dialling, header \"\", footer \"##\", delay 5 "
              "s, channel 0\n"
              "group \"g.grp\": 0 nicknames\n" +
                  nobody_paged);
    // A warning, as any of kvd-check's own.
    EXPECT_EQ(r.status, 2);
    std::filesystem::remove(dir / "kvd.cfg");
    EXPECT_EQ(check({"g.grp"}).out.substr(0, 23), "no kvd.cfg, defaults: i");
}

// A kvd.cfg that is there but cannot be read stops the run as a broken file (status 1, not
// the defaults): the checker shows that error, names the file's path and why it cannot be
// read, and ends with the run's status. Root reads a mode-000 file: those runs are an
// unprivileged user's.
TEST_F(Check, UnreadableConfigStopsAsTheRunDoes) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    dir.write("g.grp", "ann\r\n");
    dir.write("names.kvd", "ann,*,0311,12,12\r\n");
    const std::string etc = dir / "etc";
    auto unreadable = [&](const std::string& path) {
        dir.write(path.substr(dir.path().size() + 1), "type=p\r\n");
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    };
    auto broken = [](const std::string& path, const std::string& why, const std::string& fix) {
        return "1\n  error: \"kvd.cfg\" broken.\n  warning: " + path +
               ": the file is there but cannot be read (" + why +
               "): the run stops at start-up with \"kvd.cfg\" broken., not with the defaults\n"
               "    fix: " +
               fix + "\n";
    };
    const std::string denied = "let the run's user read it: chmod a+r ";
    struct {
        const char* what;
        std::function<void()> files;
        bool unprivileged;
        std::string outcome; // kvd-check's status and listing up to its dry run
    } const cases[] = {
        {"at neither place", [] {}, false,
         "0\nno kvd.cfg, defaults: init \"atz\", tone dialling, header \"\", footer \"##\", "
         "delay 5 s, channel 0\ngroup \"g.grp\": 1 nickname\n[ 1/ 1] ann\n"
         "  number 0311, wait 12 s, no dictionary\n  message 12\n  digits  12\n  keyed   12##\n"},
        {"mode 000", [&] { unreadable(dir / "kvd.cfg"); }, true,
         broken("kvd.cfg", "Permission denied",
                denied + "kvd.cfg (or remove it for the defaults)")},
        {"mode 000 under KVDDIR", [&] { unreadable(etc + "/kvd.cfg"); }, true,
         broken(etc + "/kvd.cfg", "Permission denied",
                denied + etc + "/kvd.cfg (or remove it for the defaults)")},
        {"a directory", [&] { std::filesystem::create_directories(dir / "kvd.cfg"); }, false,
         broken("kvd.cfg", "Is a directory",
                "kvd.cfg is a file of settings: move the directory away, mv kvd.cfg kvd.cfg.dir "
                "(with no kvd.cfg the defaults apply)")},
        {"a loop of symbolic links",
         [&] { std::filesystem::create_symlink("kvd.cfg", dir / "kvd.cfg"); }, false,
         broken("kvd.cfg", "Too many levels of symbolic links",
                "point the link at the file of settings: ln -sfn FILE kvd.cfg (or rm kvd.cfg for "
                "the defaults)")},
    };
    const std::vector<std::string> env = {"KVDDIR=" + etc, "LC_ALL=C"};
    for (const auto& c : cases) {
        std::filesystem::create_directories(etc);
        ASSERT_EQ(::chmod(etc.c_str(), 0777), 0);
        c.files();
        const std::string checker =
            c.unprivileged ? e2e::reachable_program(KVD_CHECKER) : KVD_CHECKER;
        const std::string program =
            c.unprivileged ? e2e::reachable_program(KVD_PROGRAM) : KVD_PROGRAM;
        auto outcomes = [&] {
            const e2e::program_result checked =
                e2e::run_program(checker, {{"g.grp"}, env, dir.path(), "", 60});
            const e2e::program_result ran =
                e2e::run_program(program, {{"g.grp"}, env, dir.path(), "", 60});
            return std::to_string(checked.status) + "\n" + before_dry_run(checked.out) +
                   "run: " + std::to_string(ran.status) + " " +
                   std::to_string(ran.out.find("\"kvd.cfg\" broken.\a\n") != std::string::npos);
        };
        const std::string outcome = c.unprivileged ? e2e::as_unprivileged(outcomes) : outcomes();
        const bool stops = c.outcome.starts_with("1");
        EXPECT_EQ(outcome, c.outcome + "run: " + (stops ? "1 1" : "0 0")) << c.what;
        std::filesystem::remove_all(dir / "kvd.cfg");
        std::filesystem::remove_all(etc);
    }
}

// A group given through a pipe (kvd-check <(printf ...), a FIFO) gives its bytes once: the
// listing, its warnings and the dry run all see the nicknames the run reads, exactly as from
// a regular file of the same bytes, and every message names the group as given.
TEST_F(Check, GroupThroughAFifoIsReadOnceAsTheRunReadsIt) {
    dir.write("names.kvd", "ann,*,0311,12,12\r\n");
    struct {
        const char* what;
        std::string group;
        std::vector<std::string> env;
        int status;
    } const cases[] = {
        {"one nickname", "ann\n", {}, 0},
        {"a nickname not defined, on line 2", "ann\r\nzed\r\n", {}, 2},
        {"a byte that is no UTF-8: the group reads as broken",
         "ann\xFF\r\n",
         {"KVDCHARSET=UTF-8"},
         1},
    };
    const std::string fifo = dir / "p.grp";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& c : cases) {
        dir.write("g.grp", c.group);
        const e2e::program_result regular =
            e2e::run_program(KVD_CHECKER, {{"g.grp"}, c.env, dir.path(), "", 60});
        // The writer opens the FIFO once kvd-check has it open for reading, writes the group and
        // closes it: a second reading would wait for a writer that never comes.
        std::thread writer([&] {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            int fd = -1;
            while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
                   std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (fd >= 0) {
                ::fcntl(fd, F_SETFL, 0);
                EXPECT_EQ(::write(fd, c.group.data(), c.group.size()),
                          static_cast<ssize_t>(c.group.size()));
                ::close(fd);
            }
        });
        const e2e::program_result piped =
            e2e::run_program(KVD_CHECKER, {{"p.grp"}, c.env, dir.path(), "", 20});
        writer.join();
        std::string expected = regular.out;
        const std::string file = "g.grp";
        for (std::size_t at = expected.find(file); at != std::string::npos;
             at = expected.find(file, at + 1)) {
            expected.replace(at, file.size(), "p.grp");
        }
        EXPECT_EQ(piped.out, expected) << c.what;
        EXPECT_EQ(piped.status, c.status) << c.what << "\n" << piped.out;
        EXPECT_EQ(regular.status, c.status) << c.what << "\n" << regular.out;
    }
}

TEST_F(Check, BundledExamplesListCleanly) {
    const e2e::program_result r = e2e::run_program(
        KVD_CHECKER, {{"staff.grp"}, {}, std::string(KVD_SOURCE_DIR) + "/examples", "", 60});
    EXPECT_EQ(errors_in(r.out), std::vector<std::string>{}) << r.out;
    EXPECT_NE(r.out.find("group \"staff.grp\": 5 nicknames\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/r=greeting.msg draws one of 5:\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
}

// After the listing, the dry run of the group on the simulated line, whatever KVDLINE names,
// and the summary of its account; its outcome counts in the status.
TEST_F(Check, DryRunSummaryShowsWhatEachPagerWillShow) {
    const std::string examples = std::string(KVD_SOURCE_DIR) + "/examples";
    struct dry_case {
        std::vector<std::string> env;
        std::string shows; // a line of the summary, or the error
        int status;
    };
    const dry_case cases[] = {
        {{}, "5 nicknames: 5 paged", 0},
        {{"KVDLINE=/dev/kvd-no-modem"}, "5 nicknames: 5 paged", 0},
        {{"KVDSIM=0398765432=busy"}, "5 nicknames: 4 paged; 1 not paged", 2},
        {{"KVDSIM=modem=off"}, "  error: RS-232C or MODEM not ready (Channel 0).", 1},
        {{"KVDSIM=ring=soon"}, "  error: Bad KVDSIM setting `ring=soon'", 1},
    };
    for (const dry_case& c : cases) {
        const e2e::program_result r =
            e2e::run_program(KVD_CHECKER, {{"staff.grp"}, c.env, examples, "", 60});
        EXPECT_NE(r.out.find(c.shows), std::string::npos) << c.shows << "\n" << r.out;
        EXPECT_EQ(r.status, c.status) << c.shows;
        EXPECT_EQ(r.err, "") << c.shows;
    }
    const e2e::program_result r =
        e2e::run_program(KVD_CHECKER, {{"staff.grp"}, {}, examples, "", 60});
    const std::size_t summary = r.out.find("dry run on the simulated line (nothing dialled):\n");
    ASSERT_NE(summary, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1  taro      0312345678  paged    \"ｵﾊﾖｳ ｺﾞｻﾞｲﾏｽ\"", summary),
              std::string::npos)
        << r.out;
}

// "--help" and "--version" alone answer at once, read no file and open no line; with anything
// beside them, or any other word, the command line is a run's.
TEST_F(Check, HelpAndVersionOfBothPrograms) {
    const std::string trace = dir / "trace.txt";
    const std::vector<std::string> env = {"KVDTRACE=" + trace, "KVDDIR=" + dir.path()};
    struct info_case {
        const char* program;
        const char* word;
        std::string starts;
    };
    const info_case cases[] = {
        {KVD_PROGRAM, "--version", "Kelvadin  Ver.1.00\n"},
        {KVD_PROGRAM, "--help", "Kelvadin  Ver.1.00\n\nUsage: kelvadin GROUPFILE [MESSAGE]\n"},
        {KVD_CHECKER, "--version", "kvd-check of Kelvadin  Ver.1.00\n"},
        {KVD_CHECKER, "--help", "Kelvadin  Ver.1.00\n\nUsage: kvd-check GROUPFILE [MESSAGE]\n"},
    };
    for (const info_case& c : cases) {
        const e2e::program_result r =
            e2e::run_program(c.program, {{c.word}, env, dir.path(), "", 60});
        EXPECT_EQ(r.out.substr(0, c.starts.size()), c.starts) << c.program << " " << c.word;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // The usage names everything a user sets and what the status means.
    const std::string help = run({"--help"}).out;
    for (const char* word : {"GROUPFILE [MESSAGE]", "kvd.cfg", "names.kvd", "KVDDIR", "KVDLINE",
                             "KVDTRACE", "KVDSIM", "Exit status", "  2  ", "kvd-check"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word;
    }
    // The version is the banner of a run.
    EXPECT_EQ(run({"--version"}).out.substr(0, 19), "Kelvadin  Ver.1.00\n");
    const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
        {{"-h"}, "\"-h\" not found.\a\n"},
        {{"--HELP"}, "\"--HELP\" not found.\a\n"},
        {{"--help", "--version"}, "\"--help\" not found.\a\n"},
        {{"--version", "--help", "x"}, "Too many options.\a\n"},
    };
    for (const auto& [args, out] : runs) {
        const e2e::program_result r = run(args);
        EXPECT_EQ(r.out, "Kelvadin  Ver.1.00\n\n" + out) << args[0];
        EXPECT_EQ(r.status, 1);
    }
}

} // namespace
