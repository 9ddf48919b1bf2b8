// The account tells the truth end to end, with the built program: a page whose message was lost
// before the call is never "paged", a number written with hyphens or parentheses is paged, and
// every loss a setting mends has its fix, which the test applies to the files (or KVDSIM) and
// runs again: the nickname is then paged, and with one second less of a wait it is not. A
// fix of the whole run is said once, under the totals, for a group of 24.
#include "e2e/program_run.h"
#include "e2e/report_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// One line of names.kvd, the message in UTF-8 as written here.
struct person {
    std::string nickname;
    std::string dictionary;
    std::string number;
    int wait;
    std::string message;
};

// The files of a run and its KVDSIM.
struct files {
    strings group;
    std::vector<person> people;
    std::string config; // kvd.cfg lines besides the header and the delay
    int delay = 10;     // kvd.cfg's delay
    std::string sim;    // KVDSIM
    bool utf8 = false;  // the files left in UTF-8, as a Linux editor writes them
};

// What the template line of a fix for a nickname not defined is filled with.
const std::string added_number = "0311119999";
const std::string added_message = "アイ";

// The first `n` characters of a UTF-8 text.
std::string utf8_head(const std::string& text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == n) {
            return text.substr(0, i);
        }
    }
    return text;
}

int number_after(const std::string& text, const std::string& lead) {
    return std::stoi(text.substr(lead.size()));
}

person* find_person(files& f, const std::string& nickname) {
    for (person& p : f.people) {
        if (p.nickname == nickname) {
            return &p;
        }
    }
    return nullptr;
}

// Applies one fix as its words say, to the files of `nickname` or of the whole run; false
// for a fix the test does not know how to apply.
bool apply_fix(const std::string& fix, const std::string& nickname, files& f) {
    person* p = find_person(f, nickname);
    if (fix.starts_with("wait ") && fix.ends_with(" in names.kvd") && p != nullptr) {
        p->wait = number_after(fix, "wait ");
        return true;
    }
    if (fix.starts_with("delay=") && fix.ends_with(" in kvd.cfg")) {
        f.delay = number_after(fix, "delay=");
        return true;
    }
    if (fix.starts_with("s11=") && fix.find(" in KVDSIM") != std::string::npos) {
        f.sim = "s11=" + std::to_string(number_after(fix, "s11="));
        return true;
    }
    const std::string shorter = "a message of at most ";
    if (fix.starts_with(shorter) && p != nullptr) {
        p->message = utf8_head(p->message, static_cast<std::size_t>(number_after(fix, shorter)));
        return true;
    }
    const std::string add = "add " + nickname + ",DICTIONARY,NUMBER,WAIT,MESSAGE to names.kvd";
    if (fix == add && p == nullptr) {
        f.people.push_back({nickname, "freeword.dic", added_number, 12, added_message});
        return true;
    }
    return false;
}

// The fixes of a row's why ("REASON; fix: A; B" or "fix: A").
strings row_fixes(const std::string& why) {
    const std::string mark = "fix: ";
    std::size_t at = why.starts_with(mark) ? 0 : why.find("; " + mark);
    if (at == std::string::npos) {
        return {};
    }
    std::string rest = why.substr(at + (at == 0 ? mark.size() : mark.size() + 2));
    strings fixes;
    for (std::size_t semi; (semi = rest.find("; ")) != std::string::npos;) {
        fixes.push_back(rest.substr(0, semi));
        rest.erase(0, semi + 2);
    }
    fixes.push_back(rest);
    return fixes;
}

class AccountTruth : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.write("freeword.dic",
                  e2e::read_file(std::string(KVD_SOURCE_DIR) + "/examples/freeword.dic"));
    }

    e2e::program_result run(const files& f) {
        std::string group;
        for (const std::string& g : f.group) {
            group += g + "\r\n";
        }
        std::string names;
        for (const person& p : f.people) {
            names += p.nickname + "," + p.dictionary + "," + p.number + "," +
                     std::to_string(p.wait) + "," + p.message + "\r\n";
        }
        const std::string config =
            "header=*2*2\r\ndelay=" + std::to_string(f.delay) + "\r\n" + f.config;
        dir.write("g.grp", group);
        dir.write("names.kvd", f.utf8 ? names : e2e::convert_text(names, "CP932", "UTF-8"));
        dir.write("kvd.cfg", config);
        strings env{"PATH=/usr/bin:/bin"};
        if (!f.sim.empty()) {
            env.push_back("KVDSIM=" + f.sim);
        }
        return e2e::run_program(KVD_PROGRAM, {{"g.grp"}, env, dir.path(), "", 120});
    }

    // Applies every fix of the run's summary to `f`: each row's own, and each of the whole
    // run to the nicknames it names.
    void apply_all(const e2e::run_summary& s, files& f) {
        for (const e2e::summary_row& row : s.rows) {
            for (const std::string& fix : row_fixes(row.why)) {
                EXPECT_TRUE(apply_fix(fix, row.nickname, f)) << "a fix not understood: " << fix;
            }
        }
        for (const std::string& line : s.fixes) {
            const std::size_t colon = line.find(": ");
            ASSERT_NE(colon, std::string::npos) << line;
            EXPECT_TRUE(apply_fix(line.substr(colon + 2), "", f)) << "not understood: " << line;
        }
    }

    e2e::scratch_dir dir;
};

// One nickname, its file line and what its row must say.
files one(const person& p, const std::string& config = "", const std::string& sim = "") {
    files f;
    f.group = {p.nickname};
    f.people = {p};
    f.config = config;
    f.sim = sim;
    return f;
}

// The message part lost before the call: the pager got the header and the footer only. The
// console printed why, and the row says it; never "paged", never status 0.
TEST_F(AccountTruth, APageWhoseMessageWasLostIsNeverPaged) {
    const struct {
        const char* name;
        files f;
        const char* why;
    } cases[] = {
        {"misspelt dictionary", one({"taro", "freewrd.dic", "0311110001", 12, "アイ"}),
         "\"freewrd.dic\" not found"},
        {"untranslatable message", one({"taro", "freeword.dic", "0311110001", 12, "アイ漢"}),
         "Message can't translate"},
        {"UTF-8 without KVDCHARSET",
         [] {
             files f = one({"taro", "freeword.dic", "0311110001", 12, "アイ"});
             f.utf8 = true;
             return f;
         }(),
         "Message can't translate"},
        {"no message at all", one({"taro", "*", "0311110001", 12, " "}),
         "no message: only the header and footer were keyed"},
    };
    for (const auto& c : cases) {
        const e2e::program_result r = run(c.f);
        const e2e::run_summary s = e2e::read_summary(r.err);
        ASSERT_EQ(s.rows.size(), 1u) << c.name << "\n" << r.err;
        EXPECT_EQ(s.rows[0].outcome, "paged, message lost") << c.name;
        EXPECT_EQ(s.rows[0].shows, "\"\"") << c.name;
        EXPECT_EQ(s.rows[0].why, c.why) << c.name;
        EXPECT_EQ(s.totals, "1 nickname: 1 paged, message lost") << c.name;
        EXPECT_NE(r.err.find("kvdsim: taro 0311110001 shows \"\" received \"*2*2\"\n"),
                  std::string::npos)
            << c.name << "\n"
            << r.err;
        EXPECT_EQ(r.status, 2) << c.name;
    }
}

// The modem skips blanks, hyphens and parentheses in a dial string: such a number reaches its
// pager, and the report shows it as the file writes it. A character the modem refuses still
// pages nobody.
TEST_F(AccountTruth, ANumberIsComparedAsTheModemDialsIt) {
    for (const char* number : {"03-1111-0006", "(03)1111-0006"}) {
        const e2e::program_result r = run(one({"taro", "freeword.dic", number, 12, "アイ"}));
        const e2e::run_summary s = e2e::read_summary(r.err);
        ASSERT_EQ(s.rows.size(), 1u) << number << "\n" << r.err;
        EXPECT_EQ(s.rows[0].number, number);
        EXPECT_EQ(s.rows[0].outcome, "paged") << number << ": " << s.rows[0].why;
        EXPECT_EQ(s.rows[0].why, "") << number;
        EXPECT_NE(r.err.find(std::string("kvdsim: taro ") + number + " shows \"ｱｲ\""),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.status, 0) << number;
    }
    const e2e::program_result refused =
        run(one({"taro", "freeword.dic", "03.1111.0006", 12, "アイ"}));
    const e2e::run_summary s = e2e::read_summary(refused.err);
    ASSERT_EQ(s.rows.size(), 1u) << refused.err;
    EXPECT_EQ(s.rows[0].outcome, "not paged");
    EXPECT_EQ(s.rows[0].why, "the modem refused the dial command");
    EXPECT_EQ(refused.status, 2);
}

// Every loss a setting mends has its fix, in its row or once under the totals; applied, it
// pages the nickname. A wait is the least that does: one second less still loses.
TEST_F(AccountTruth, EveryFixAppliedPagesTheNickname) {
    const std::string ten_kana = "アイウエオカキクケコ";
    const struct {
        const char* name;
        files f;
        const char* outcome;
        const char* why; // the row's reason, before "; fix: "
        strings row_fixes;
        strings run_fixes;
    } cases[] = {
        // The message command's first character aborts a dial not done yet.
        {"wait 3",
         one({"taro", "freeword.dic", "0311110001", 3, "アイ"}),
         "not paged",
         "dial aborted by the next command",
         {"wait 10 in names.kvd"},
         {}},
        {"wait 5",
         one({"taro", "freeword.dic", "0311110001", 5, "アイ"}),
         "not paged",
         "no digit of a message reached the centre",
         {"wait 10 in names.kvd"},
         {}},
        {"wait 7",
         one({"taro", "freeword.dic", "0311110001", 7, ten_kana}),
         "paged, part lost",
         "keyed before the centre was ready (\"*2*21112131\")",
         {"wait 10 in names.kvd"},
         {}},
        // The head lost, the rest reads as numbers and is cut at 16: the display is not what
        // needs to change, the twelve characters fit it. Its first tone starts late enough
        // that two seconds more get 50 ms of it heard.
        {"wait 7, the numbers cut",
         one({"taro", "freeword.dic", "0311110001", 7, ten_kana + "サシ"}),
         "paged, part lost",
         "keyed before the centre was ready (\"*2*21112131\")",
         {"wait 9 in names.kvd"},
         {}},
        // Pulses take 13.8 s for this number after S6: the wait of 12 cuts the dial.
        {"pulse dial cut by the wait",
         one({"taro", "freeword.dic", "0311110001", 12, "アイ"}, "type=p\r\n"),
         "not paged",
         "dial aborted by the next command",
         {"wait 20 in names.kvd"},
         {}},
        {"tones of 40 ms",
         one({"taro", "freeword.dic", "0311110001", 12, "アイ"}, "", "s11=40"),
         "not paged",
         "number not heard whole (tones too short or too close)",
         {},
         {"fix for taro: s11=50 in KVDSIM; on a real modem ATS11=50&W once"}},
        {"a message longer than the display",
         one({"taro", "freeword.dic", "0311110001", 12, ten_kana + ten_kana}),
         "paged, part lost",
         "cut on the display (\"ｷｸｹｺ\")",
         {"a message of at most 16 display characters"},
         {}},
        {"a delay too short for the message",
         [&] {
             files f = one({"taro", "freeword.dic", "0311110001", 12, ten_kana + "サシスセ"});
             f.delay = 5;
             return f;
         }(),
         "paged, part lost",
         "message cut by the hang-up (\"334##\")",
         {},
         {"fix for taro: delay=6 in kvd.cfg"}},
        {"nickname not defined",
         [] {
             files f = one({"taro", "freeword.dic", "0311110001", 12, "アイ"});
             f.group = {"taro", "miss"};
             return f;
         }(),
         "",
         "",
         {},
         {}},
    };
    for (const auto& c : cases) {
        files f = c.f;
        const e2e::program_result r = run(f);
        const e2e::run_summary s = e2e::read_summary(r.err);
        ASSERT_EQ(s.rows.size(), f.group.size()) << c.name << "\n" << r.err;
        const e2e::summary_row& row = s.rows.back();
        if (std::string(c.outcome).empty()) {
            EXPECT_EQ(row.outcome, "not called") << c.name;
            EXPECT_EQ(row.why, "Nickname \"miss\" not defined; fix: add "
                               "miss,DICTIONARY,NUMBER,WAIT,MESSAGE to names.kvd");
        } else {
            EXPECT_EQ(row.outcome, c.outcome) << c.name << "\n" << r.err;
            EXPECT_EQ(row.why.substr(0, row.why.find("; fix: ")), c.why) << c.name;
            EXPECT_EQ(row_fixes(row.why), c.row_fixes) << c.name << ": " << row.why;
            EXPECT_EQ(s.fixes, c.run_fixes) << c.name << "\n" << r.err;
        }
        EXPECT_EQ(r.status, 2) << c.name;

        apply_all(s, f);
        const e2e::program_result fixed = run(f);
        const e2e::run_summary after = e2e::read_summary(fixed.err);
        ASSERT_EQ(after.rows.size(), f.group.size()) << c.name << "\n" << fixed.err;
        for (const e2e::summary_row& again : after.rows) {
            EXPECT_EQ(again.outcome, "paged") << c.name << ", fixed: " << again.why << "\n"
                                              << fixed.err;
        }
        EXPECT_TRUE(after.fixes.empty()) << c.name;
        EXPECT_EQ(fixed.status, 0) << c.name << "\n" << fixed.out;

        // The wait named is the least that pages.
        if (!c.row_fixes.empty() && c.row_fixes.front().starts_with("wait ")) {
            files less = f;
            --less.people.back().wait;
            const e2e::run_summary short_by_one = e2e::read_summary(run(less).err);
            ASSERT_EQ(short_by_one.rows.size(), 1u) << c.name;
            EXPECT_NE(short_by_one.rows[0].outcome, "paged") << c.name << ": one second less";
        }
    }
}

// Twenty-four nicknames whose messages the delay cuts: the delay is said once, under the
// totals, for all of them, and none of their rows repeats it. Applied, it pages all 24.
TEST_F(AccountTruth, AFixOfTheWholeRunIsSaidOnceForAGroupOf24) {
    files f;
    f.delay = 5;
    for (int k = 1; k <= 24; ++k) {
        const std::string nickname = "p" + std::to_string(k);
        f.group.push_back(nickname);
        f.people.push_back({nickname, "freeword.dic", "03111100" + std::to_string(10 + k), 12,
                            "アイウエオカキクケコサシスセソタ"});
    }
    const e2e::program_result r = run(f);
    const e2e::run_summary s = e2e::read_summary(r.err);
    ASSERT_EQ(s.rows.size(), 24u) << r.err;
    for (const e2e::summary_row& row : s.rows) {
        EXPECT_EQ(row.outcome, "paged, part lost") << row.nickname;
        EXPECT_TRUE(row.why.starts_with("message cut by the hang-up")) << row.why;
        EXPECT_EQ(row.why.find("fix"), std::string::npos) << row.nickname << ": " << row.why;
    }
    EXPECT_EQ(s.totals, "24 nicknames: 24 paged, part lost");
    ASSERT_EQ(s.fixes.size(), 1u) << r.err;
    EXPECT_TRUE(s.fixes[0].starts_with("fix for all 24 nicknames: delay=")) << s.fixes[0];
    EXPECT_TRUE(s.fixes[0].ends_with(" in kvd.cfg")) << s.fixes[0];
    EXPECT_EQ(r.err.find("delay="), r.err.rfind("delay=")) << "said more than once";
    EXPECT_EQ(r.status, 2);

    apply_all(s, f);
    const e2e::program_result fixed = run(f);
    const e2e::run_summary after = e2e::read_summary(fixed.err);
    EXPECT_EQ(after.totals, "24 nicknames: 24 paged") << fixed.err;
    EXPECT_TRUE(after.fixes.empty());
    EXPECT_EQ(fixed.status, 0);
    // One second less leaves every message cut again.
    --f.delay;
    EXPECT_EQ(e2e::read_summary(run(f).err).totals, "24 nicknames: 24 paged, part lost");
}

} // namespace
