// A data file read through KVDCHARSET reads as broken from the start of a line holding a
// character without a Shift-JIS form: that line is never used in part. A command-line message
// with such a character is refused after the banner, as every fault of the command line.
#include "e2e/program_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// UTF-8 files with LF line ends: three nicknames, a dictionary for the kana they are paged
// with, a random message file.
const std::map<std::string, std::string> base_files = {
    {"g.grp", "taro\n山田\njiro\n"},
    {"kana.dic", "ア=11 イ=12\n"},
    {"names.kvd",
     "taro,kana.dic,0311,10,アイ\n山田,kana.dic,0312,10,イア\njiro,kana.dic,0313,10,アア\n"},
    {"greet.msg", "アイ\nイア\n"},
};

std::string sjis(const std::string& utf8) {
    return e2e::convert_text(utf8, "CP932", "UTF-8");
}

std::string progress(int i) {
    return "\rAccess [ " + std::to_string(i) + "/ 3]";
}

std::string not_defined(const std::string& nickname) {
    return "\nNickname \"" + sjis(nickname) + "\" not defined.\a\n";
}

const std::string cannot_translate = "\nMessage can't translate.\a\n";

class BrokenRead : public ::testing::Test {
  protected:
    // Runs `program` in a directory of the base files with `changed` written over them; the
    // digit strings keyed, from the line trace.
    std::vector<std::string> run(const std::map<std::string, std::string>& changed,
                                 std::vector<std::string> args, const char* program = KVD_PROGRAM) {
        e2e::scratch_dir dir;
        std::map<std::string, std::string> files = changed;
        files.insert(base_files.begin(), base_files.end()); // a changed file keeps its text
        for (const auto& [name, text] : files) {
            dir.write(name, text);
        }
        const std::string trace = dir / "trace.txt";
        const std::vector<std::string> env = {"LC_ALL=C.UTF-8", "KVDCHARSET=UTF-8",
                                              "KVDTRACE=" + trace};
        last = e2e::run_program(program, {std::move(args), env, dir.path(), "", 120});
        std::vector<std::string> keyed;
        for (const std::string& t : e2e::marked_texts(e2e::read_trace(trace), '=')) {
            if (t.rfind("keyed ", 0) == 0) {
                keyed.push_back(t);
            }
        }
        return keyed;
    }
    e2e::program_result last;
};

TEST_F(BrokenRead, LineWithoutShiftJisFormIsNotReadAtAll) {
    struct broken_case {
        const char* what;
        std::map<std::string, std::string> files;
        std::string console; // standard output, byte for byte
        int status;
        std::string told; // on standard error; empty: no KVDCHARSET line at all
        std::vector<std::string> keyed;
        std::string fix = {}; // the summary's fix for the nicknames the stop left undefined
    };
    const std::string taro = "taro,kana.dic,0311,10,アイ\n";
    const std::string yamada = "山田,kana.dic,0312,10,イア\n";
    const std::string jiro = "jiro,kana.dic,0313,10,アア\n";
    const broken_case cases[] = {
        // Read up to the character, 山田's line would page "11##" whole; its lookup instead
        // stops before the line, and so does every lookup after it.
        {"names.kvd, a message",
         {{"names.kvd", taro + "山田,kana.dic,0312,10,ア€イイイ\n" + jiro}},
         e2e::banner + progress(1) + progress(2) + not_defined("山田") + progress(3) +
             not_defined("jiro"),
         2,
         "KVDCHARSET: \"names.kvd\" line 2: \"€\" (U+20AC) has no Shift-JIS form; the file "
         "reads as broken there.\n",
         {"keyed 1112##"},
         "fix: line 2 of names.kvd without its character that has no Shift-JIS form"},
        {"names.kvd, the first line's nickname",
         {{"names.kvd", "ta€ro,kana.dic,0311,10,アイ\n" + yamada + jiro}},
         e2e::banner + progress(1) + not_defined("taro") + progress(2) + not_defined("山田") +
             progress(3) + not_defined("jiro"),
         2,
         "\"names.kvd\" line 1: \"€\" (U+20AC)",
         {}},
        {"names.kvd, a byte that is not UTF-8",
         {{"names.kvd", taro + yamada + "jiro,kana.dic,0313,10,\xFF\n"}},
         e2e::banner + progress(1) + progress(2) + progress(3) + not_defined("jiro"),
         2,
         "\"names.kvd\" line 3: byte 0xFF is not UTF-8",
         {"keyed 1112##", "keyed 1211##"}},
        // DOS text mode reads nothing after a Ctrl-Z: what follows it breaks nothing.
        {"names.kvd, the character after a Ctrl-Z",
         {{"names.kvd", taro + yamada + jiro + "\x1A" + "€\n"}},
         e2e::banner + progress(1) + progress(2) + progress(3),
         0,
         "",
         {"keyed 1112##", "keyed 1211##", "keyed 1111##"}},
        // The group file and kvd.cfg broken: the start-up fails, nothing is dialled.
        {"the group file",
         {{"g.grp", "taro\n山田 €\njiro\n"}},
         e2e::banner + "\"g.grp\" broken.\a\n",
         1,
         "\"g.grp\" line 2: \"€\"",
         {}},
        {"kvd.cfg",
         {{"kvd.cfg", "delay=10\n; €uro\n"}},
         e2e::banner + "\"kvd.cfg\" broken.\a\n",
         1,
         "\"kvd.cfg\" line 2: \"€\"",
         {}},
        // A broken dictionary holds no entry and is not tried again: every message then
        // fails to translate and the pagers get the footer alone.
        {"a dictionary",
         {{"kana.dic", "ア=11\nイ=12 €=99\n"}},
         e2e::banner + progress(1) + "\n\"kana.dic\" broken.\a\n" + cannot_translate + progress(2) +
             cannot_translate + progress(3) + cannot_translate,
         2,
         "\"kana.dic\" line 2: \"€\"",
         {"keyed ##", "keyed ##", "keyed ##"}},
        // A broken message file leaves "/r=greet.msg" as the message, which translates to
        // nothing.
        {"a random message file",
         {{"names.kvd", "taro,kana.dic,0311,10,/r=greet.msg\n" + yamada + jiro},
          {"greet.msg", "アイ\n€\nイア\n"}},
         e2e::banner + progress(1) + "\n\"greet.msg\" broken.\a\n" + cannot_translate +
             progress(2) + progress(3),
         2,
         "\"greet.msg\" line 2: \"€\"",
         {"keyed ##", "keyed 1211##", "keyed 1111##"}},
    };
    for (const broken_case& c : cases) {
        const std::vector<std::string> keyed = run(c.files, {"g.grp"});
        EXPECT_EQ(last.out, c.console) << c.what;
        EXPECT_EQ(last.status, c.status) << c.what << "\n" << last.err;
        if (c.told.empty()) {
            EXPECT_EQ(last.err.find("KVDCHARSET"), std::string::npos) << c.what << "\n" << last.err;
        } else {
            EXPECT_NE(last.err.find(c.told), std::string::npos) << c.what << "\n" << last.err;
            // Once for the file, however many lookups meet the broken line.
            EXPECT_EQ(last.err.find("KVDCHARSET", last.err.find("KVDCHARSET") + 1),
                      std::string::npos)
                << c.what << "\n"
                << last.err;
        }
        EXPECT_EQ(keyed, c.keyed) << c.what;
        if (!c.fix.empty()) {
            // The line is there: adding the nickname to names.kvd would not help.
            EXPECT_NE(last.err.find(c.fix), std::string::npos) << c.what << "\n" << last.err;
            EXPECT_EQ(last.err.find("DICTIONARY,NUMBER"), std::string::npos) << last.err;
        }
    }
}

// A message typed on the command line with a character that Shift-JIS has not: kelvadin's
// banner comes first, as for every fault of the command line, then the refusal; nothing is
// read or dialled. kvd-check prints no banner: its refusal is all it says.
TEST_F(BrokenRead, CommandLineMessageRefusedAfterTheBanner) {
    struct refusal_case {
        const char* program;
        std::string out;
        std::string err;
    };
    const refusal_case cases[] = {
        {KVD_PROGRAM, e2e::banner,
         "kelvadin: the message's \"€\" (U+20AC) has no Shift-JIS form.\n"},
        {KVD_CHECKER, "", "kvd-check: the message's \"€\" (U+20AC) has no Shift-JIS form.\n"},
    };
    for (const refusal_case& c : cases) {
        const std::vector<std::string> keyed = run({}, {"g.grp", "ア€"}, c.program);
        EXPECT_EQ(last.out, c.out) << c.program;
        EXPECT_EQ(last.err, c.err) << c.program;
        EXPECT_EQ(last.status, 1) << c.program;
        EXPECT_TRUE(keyed.empty()) << c.program;
    }
}

} // namespace
