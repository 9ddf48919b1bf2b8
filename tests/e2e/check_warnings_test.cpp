// kvd-check's warnings end to end: each mistake a user makes in the data files, which the
// program takes without a word and pages wrongly, is named by file, line and nickname with
// what the run will do and the fix, and makes the status 2; the example files give none.
#include "e2e/program_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

// One warning of a listing: "  warning: FILE[ line N][ (NICKNAME)]: WHAT" and below it
// "    fix: FIX".
struct warning {
    std::string file;
    int line = 0;
    std::string nickname;
    std::string what;
    std::string fix;
};

std::vector<warning> warnings_in(const std::string& listing) {
    static const std::regex head(R"(^  warning: (\S+)(?: line (\d+))?(?: \(([^)]*)\))?: (.*)$)");
    static const std::regex fix(R"(^    fix: (.*)$)");
    std::vector<warning> out;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, head)) {
            out.push_back({m[1], m[2].matched ? std::stoi(m[2]) : 0, m[3], m[4], ""});
        } else if (std::regex_match(line, m, fix) && !out.empty()) {
            out.back().fix = m[1];
        }
    }
    return out;
}

// A clean set: one nickname with a free-word pager, a wait and a delay that cover its call.
const std::vector<std::pair<std::string, std::string>> clean_files = {
    {"g.grp", "ann\r\n"},
    {"kvd.cfg", "header=*2*2\r\ndelay=10\r\n"},
    {"names.kvd", "ann,conv.dic,0311112222,12,CALL\r\n"},
    {"conv.dic", "A=16 C=18 E=10 L=37 M=38\r\n"},
};

std::string utf8_to_sjis(const std::string& s) {
    return e2e::convert_text(s, "CP932", "UTF-8");
}

struct warning_case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files; // replacing the clean ones
    std::vector<std::string> args;
    // The warning expected: its file, line, nickname, and a part of its fix.
    std::string file;
    int line;
    std::string nickname;
    std::string fix;
    int status = 2;
};

class CheckWarnings : public ::testing::Test {
  protected:
    e2e::program_result check(const std::vector<std::pair<std::string, std::string>>& files,
                              std::vector<std::string> args) {
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        for (const auto& [name, bytes] : clean_files) {
            dir.write(name, bytes);
        }
        for (const auto& [name, bytes] : files) {
            if (bytes.empty()) {
                std::filesystem::remove(dir / name);
            } else {
                dir.write(name, bytes);
            }
        }
        return e2e::run_program(KVD_CHECKER, {std::move(args), {}, dir.path(), "", 60});
    }
    e2e::scratch_dir dir;
};

TEST_F(CheckWarnings, CleanFilesGiveNoWarning) {
    const e2e::program_result r = check({}, {"g.grp"});
    EXPECT_EQ(warnings_in(r.out).size(), 0u) << r.out;
    EXPECT_EQ(r.out.find("error:"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(CheckWarnings, EveryMistakeIsNamedWithItsFix) {
    const std::string names = "names.kvd";
    const warning_case cases[] = {
        // names.kvd: blanks in fields, as after a comma in CSV.
        {"blank before the wait",
         {{names, "ann,conv.dic,0311112222, 12,CALL\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "ann,conv.dic,0311112222,12,CALL"},
        {"blank before the dictionary",
         {{names, "ann, conv.dic,0311112222,12,CALL\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "ann,conv.dic,0311112222,12,CALL"},
        {"a blank before the number: the number is not defined",
         {{names, "ann,conv.dic, 0311112222,12,CALL\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "ann,conv.dic,0311112222,12,CALL"},
        {"blanks inside the number",
         {{names, "ann,conv.dic,03 1111 2222,12,CALL\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "ann,conv.dic,0311112222,12,CALL"},
        {"blank before the message",
         {{names, "ann,conv.dic,0311112222,12, CALL\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "ann,conv.dic,0311112222,12,CALL"},
        {"an empty field between two commas",
         {{names, "ann,,0311112222,12,CALL\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "ann,*,0311112222,12,CALL"},
        // names.kvd: fields missing.
        {"no fifth field, first nickname",
         {{names, "ann,conv.dic,0311112222,12\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "ann,conv.dic,0311112222,12,MESSAGE"},
        {"no fifth field: the message of the nickname paged before",
         {{"g.grp", "bob\r\nann\r\n"},
          {names, "ann,conv.dic,0311112222,12\r\nbob,conv.dic,0322223333,12,ACE\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "ann,conv.dic,0311112222,12,MESSAGE"},
        {"no fourth field",
         {{names, "ann,conv.dic,0311112222\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "ann,conv.dic,0311112222,10,MESSAGE"},
        {"a wait that is not a number",
         {{names, "ann,conv.dic,0311112222,12s,CALL\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "ann,conv.dic,0311112222,12,CALL"},
        {"a comma inside the message",
         {{names, "ann,conv.dic,0311112222,12,CALL,ME\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "CALL ME"},
        // names.kvd: fields separated by something else than commas.
        {"semicolons between the fields",
         {{names, "ann;conv.dic;0311112222;12;CALL\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "ann,conv.dic,0311112222,12,CALL"},
        {"ideographic commas between the fields",
         {{names, utf8_to_sjis("ann、conv.dic、0311112222、12、CALL\r\n")}},
         {"g.grp"},
         names,
         1,
         "ann",
         "ann,conv.dic,0311112222,12,CALL"},
        {"a nickname the directory spells in another case",
         {{names, "Ann,conv.dic,0311112222,12,CALL\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "spell"},
        {"a nickname not in the directory",
         {{"g.grp", "ann\r\nzed\r\n"}},
         {"g.grp"},
         "g.grp",
         2,
         "zed",
         "add zed to names.kvd"},
        {"the same number for two nicknames",
         {{"g.grp", "ann\r\nbob\r\n"},
          {names, "ann,conv.dic,0311112222,12,CALL\r\nbob,conv.dic,0311112222,12,ACE\r\n"}},
         {"g.grp"},
         names,
         2,
         "bob",
         "number"},
        // kvd.cfg lines the program skips or cuts.
        {"a colon between key and value",
         {{"kvd.cfg", "header=*2*2\r\ndelay:10\r\n"}},
         {"g.grp"},
         "kvd.cfg",
         2,
         "",
         "delay=10"},
        {"a delay that is not a number",
         {{"kvd.cfg", "header=*2*2\r\ndelay=ten\r\n"}},
         {"g.grp"},
         "kvd.cfg",
         2,
         "",
         "delay=10"},
        {"a dial type that is not p or t",
         {{"kvd.cfg", "header=*2*2\r\ndelay=10\r\ntype=pulse\r\n"}},
         {"g.grp"},
         "kvd.cfg",
         3,
         "",
         "type=p"},
        {"a value cut at a blank",
         {{"kvd.cfg", "init=atz &D2\r\nheader=*2*2\r\ndelay=10\r\n"}},
         {"g.grp"},
         "kvd.cfg",
         1,
         "",
         "init=atz&D2"},
        {"a key misspelt",
         {{"kvd.cfg", "header=*2*2\r\ndealy=10\r\n"}},
         {"g.grp"},
         "kvd.cfg",
         2,
         "",
         "delay=10",
         1},
        // Messages.
        {"a word after a blank without a whole-word entry",
         {{names, "ann,conv.dic,0311112222,12,CALL ME\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "ME="},
        {"a character without an entry",
         {{names, "ann,conv.dic,0311112222,12,CAB\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "B="},
        {"the command line's message without an entry",
         {},
         {"g.grp", "CAB"},
         "command-line",
         0,
         "ann",
         "B="},
        {"a free-word header before digits meant as numbers",
         {{names, "ann,*,0311112222,12,1234\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "96979899"},
        {"a message longer than the display",
         {{names, "ann,conv.dic,0311112222,12,CALLCALLCALLCALLME\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "16 characters"},
        // Timing against the centre's and the modem's settings.
        {"a wait too short for the dial and the centre",
         {{names, "ann,conv.dic,0311112222,3,CALL\r\n"}},
         {"g.grp"},
         names,
         1,
         "ann",
         "ann,conv.dic,0311112222,10,CALL"},
        {"keying that runs past the delay",
         {{"kvd.cfg", "header=*2*2\r\n"},
          {names, "ann,*,0311112222,12,18161037373838101637373838101637\r\n"}},
         {"g.grp"},
         "kvd.cfg",
         0,
         "ann",
         "delay="},
        // Character sets.
        {"a UTF-8 directory",
         {{names, "ann,conv.dic,0311112222,12,CALL\r\nbob,conv.dic,0322,12,アイ\r\n"}},
         {"g.grp"},
         names,
         2,
         "",
         "KVDCHARSET=UTF-8"},
        {"a UTF-8 dictionary",
         {{"conv.dic", "A=16 C=18 E=10 L=37 M=38\r\nア=11\r\n"}},
         {"g.grp"},
         "conv.dic",
         2,
         "",
         "iconv -f UTF-8 -t CP932"},
        {"a byte order mark before the first nickname",
         {{"g.grp", "\xEF\xBB\xBF"
                    "ann\r\n"}},
         {"g.grp"},
         "g.grp",
         1,
         "",
         "KVDCHARSET=UTF-8"},
    };
    for (const warning_case& c : cases) {
        const e2e::program_result r = check(c.files, c.args);
        const std::vector<warning> found = warnings_in(r.out);
        bool matched = false;
        for (const warning& w : found) {
            matched =
                matched || (w.file == c.file && w.line == c.line && w.nickname == c.nickname &&
                            w.fix.find(c.fix) != std::string::npos);
        }
        EXPECT_TRUE(matched) << c.what << ": no warning for " << c.file << " line " << c.line
                             << " (" << c.nickname << ") with the fix " << c.fix << "\n"
                             << r.out;
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

TEST_F(CheckWarnings, BundledExamplesGiveNoWarning) {
    const e2e::program_result r = e2e::run_program(
        KVD_CHECKER, {{"staff.grp"}, {}, std::string(KVD_SOURCE_DIR) + "/examples", "", 60});
    EXPECT_EQ(warnings_in(r.out).size(), 0u) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace
