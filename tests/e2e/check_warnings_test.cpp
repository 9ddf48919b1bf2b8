// kvd-check's warnings end to end: each mistake a user makes in the data files, which the
// program takes without a word and pages wrongly, is named by file, line and nickname with
// what the run will do and the fix, and makes the status 2; the example files give none.
#include "e2e/program_run.h"
#include "e2e/report_summary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

// One warning of a listing: "  warning: FILE[ line N][ (NICKNAME)]: WHAT" and below it
// "    fix: FIX".
struct warning {
    // The first word after "warning: ", so it holds no blank; for a message given as an argument
    // it is "command-line" rather than a file.
    std::string file;
    // Stays 0 when the heading names no line, as for a warning about a whole file or the command
    // line.
    int line = 0;
    // Empty when the heading has no "(...)" part; the tables below compare it exactly, so an empty
    // expected nickname demands a warning without one.
    std::string nickname;
    std::string what;
    // Filled in from the line that follows the heading, so it stays empty if no fix line comes
    // before the next warning.
    std::string fix;
};

// Reads the listing line by line: a heading opens a new entry and a fix line completes the last
// one opened. Everything else is passed over, including "error:" and "note:" lines, so a test that
// cares about those has to search the listing itself.
std::vector<warning> warnings_in(const std::string& listing) {
    static const std::regex head(R"(^  warning: (\S+)(?: line (\d+))?(?: \(([^)]*)\))?: (.*)$)");
    static const std::regex fix(R"(^    fix: (.*)$)");
    std::vector<warning> out;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, head)) {
            // Group 2 is tested before it is converted, since std::stoi throws on the empty string
            // that an absent line number gives.
            out.push_back({m[1], m[2].matched ? std::stoi(m[2]) : 0, m[3], m[4], ""});
        } else if (std::regex_match(line, m, fix) && !out.empty()) {
            // A fix line belongs to the latest warning; the check for an empty list above keeps
            // back() from being called when a fix line comes first.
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

// The conversion takes the target set before the source set: UTF-8 text from this source file
// becomes CP932 bytes, which is how the data files are read unless KVDCHARSET says otherwise.
std::string utf8_to_sjis(const std::string& s) {
    return e2e::convert_text(s, "CP932", "UTF-8");
}

// One row of the mistakes table: the files that differ from the clean set, the arguments, and the
// one warning that must be among those listed.
struct warning_case {
    const char* what;
    // Each entry replaces the whole file of that name, so a kvd.cfg given here has to repeat the
    // header and delay lines it still wants.
    std::vector<std::pair<std::string, std::string>> files; // replacing the clean ones
    std::vector<std::string> args;
    // The warning expected: its file, line, nickname, and a part of its fix.
    std::string file;
    // 0 stands for a warning without a line number, as `warning::line` does.
    int line;
    std::string nickname;
    // Looked for as a substring of the fix, so a row can give just the corrected entry or the key,
    // such as "B=".
    std::string fix;
    // A row that leaves this out expects 2, the status of a listing with warnings. The misspelt
    // key sets 1, because a line of kvd.cfg with an unknown key stops the run at start-up.
    int status = 2;
};

// Gives each test a scratch directory that starts from the clean files, so that a warning can be
// put down to the one thing the test changed.
class CheckWarnings : public ::testing::Test {
  protected:
    e2e::program_result check(const std::vector<std::pair<std::string, std::string>>& files,
                              std::vector<std::string> args) {
        // The directory is rebuilt on every call, so a test cannot edit files first and then call
        // this; CheckFixes::check_in runs on the files as they stand.
        prepare(files);
        return e2e::run_program(KVD_CHECKER, {std::move(args), {}, dir.path(), "", 60});
    }
    // The clean files, with `files` in their place (an empty one removed).
    void prepare(const std::vector<std::pair<std::string, std::string>>& files) {
        // Several cases share one directory within a test. Without emptying it, a file that an
        // earlier case added, such as nums.msg, would still be there for the next.
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        for (const auto& [name, bytes] : clean_files) {
            dir.write(name, bytes);
        }
        // This comes after the clean files are written, so that an entry with the same name
        // overwrites the clean one and a new name is added beside them.
        for (const auto& [name, bytes] : files) {
            // Empty contents mean that the file is absent, so a case cannot ask for a file of zero
            // bytes this way; the empty group below is written as a lone line end instead.
            if (bytes.empty()) {
                std::filesystem::remove(dir / name);
            } else {
                dir.write(name, bytes);
            }
        }
    }
    e2e::scratch_dir dir;
};

// The baseline for the tables below: if the clean files drew a warning of their own, a row could
// match it without its mistake having been noticed.
TEST_F(CheckWarnings, CleanFilesGiveNoWarning) {
    const e2e::program_result r = check({}, {"g.grp"});
    EXPECT_EQ(warnings_in(r.out).size(), 0u) << r.out;
    // Searched for separately because warnings_in does not collect error lines.
    EXPECT_EQ(r.out.find("error:"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

// Runs every row on a freshly prepared directory and looks for its warning among all that are
// listed. Further warnings are allowed, since one mistake may have several effects.
TEST_F(CheckWarnings, EveryMistakeIsNamedWithItsFix) {
    // Short for the file most rows replace and expect the warning in.
    const std::string names = "names.kvd";
    // Most rows spoil one thing in the clean entry and expect the fix to spell that entry out
    // again. The dictionary has A, C, E, L and M, so "CAB" lacks "B=", and "CALL ME" lacks a
    // whole-word "ME=" although M and E each have an entry. Under the free-word header, 1234 has
    // to be suggested as 96979899, two digits for each one meant.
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
        // Set once any warning fits and kept from then on, whatever order the listing has.
        bool matched = false;
        for (const warning& w : found) {
            // File, line and nickname must be equal, while the fix need only contain the expected
            // part. All four have to hold for the same warning, so a right fix on a wrong line
            // does not count.
            matched =
                matched || (w.file == c.file && w.line == c.line && w.nickname == c.nickname &&
                            w.fix.find(c.fix) != std::string::npos);
        }
        // The whole listing goes into the failure text, since a mismatch can come from any of the
        // four parts.
        EXPECT_TRUE(matched) << c.what << ": no warning for " << c.file << " line " << c.line
                             << " (" << c.nickname << ") with the fix " << c.fix << "\n"
                             << r.out;
        // Checked apart from the match: a warning that is printed but does not count in the exit
        // status fails here.
        EXPECT_EQ(r.status, c.status) << c.what;
    }
}

// How a test applies a warning's fix to the files, as a user would.
enum class apply {
    replace_line, // the fix's text after its first ": " (or all of it) becomes the warning's line
    append_line,  // that text is added to the warning's file as a line of its own
    delete_line,  // "delete line N of FILE"
    command,      // a shell command, after "convert the file: " if it says so, up to " ("
    message,      // that text is the command line's message
};

// One row of the fixes table: the files with a mistake, the single warning it must give, the way
// its fix is carried out, and what the listing shows afterwards.
struct fix_case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files; // replacing the clean ones
    std::vector<std::string> args;
    // Given to the runs before and after the fix alike. KVDCHARSET=UTF-8 here also decides the
    // character set in which a corrected line is written back.
    std::vector<std::string> env;
    // The warning: its file, line, nickname and a part of what it says.
    std::string file;
    int line;
    std::string nickname;
    // A part of the warning's text. It picks the warning out before the fix and must no longer be
    // found for that file after it.
    std::string says;
    apply how;
    // After the fix, the listing shows this (the entry taken whole), and the status (-1: any,
    // when the shortened message draws warnings of its own).
    std::string then_shows;
    // 0 by default, so a fix normally has to leave the files without any warning at all, not
    // merely without this one.
    int then_status = 0;
};

std::string fix_text(const std::string& fix) {
    const std::size_t colon = fix.find(": ");
    return colon == std::string::npos ? fix : fix.substr(colon + 2);
}

// Splits at line feeds and drops one carriage return from the end of each line, so that an edit
// works on bare text. A NUL inside a line is kept, and a last line without a line end still counts
// as a line.
std::vector<std::string> lines_of(const std::string& bytes) {
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line.ends_with("\r") ? line.substr(0, line.size() - 1) : line);
    }
    return lines;
}

// The reverse of lines_of, with CR LF after every line, the last included. A file that goes
// through both therefore comes back with uniform line ends.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        out += l + "\r\n";
    }
    return out;
}

// Adds to the fixture what is needed to carry out a fix: the edit itself and a second run that
// leaves the edited files alone.
class CheckFixes : public CheckWarnings {
  protected:
    // The listing's text (UTF-8) as a file of the case holds it.
    static std::string as_file_text(const std::string& text, const fix_case& c) {
        // The setting is compared as a whole string, so a row has to spell it exactly like this
        // for its files to be treated as UTF-8.
        const bool utf8 = std::find(c.env.begin(), c.env.end(), "KVDCHARSET=UTF-8") != c.env.end();
        // The listing is UTF-8, but a corrected line put back into a Shift-JIS file must be in
        // that file's set, or the fix would itself add bytes that cannot be read.
        return utf8 ? text : utf8_to_sjis(text);
    }

    // Applies `w`'s fix; the arguments of the run after it.
    std::vector<std::string> apply_fix(const warning& w, const fix_case& c) {
        // A copy, because the table is constant; only a message fix changes it, and the other
        // kinds return it as it was.
        std::vector<std::string> args = c.args;
        const std::string text = fix_text(w.fix);
        if (c.how == apply::message) {
            // Needs a row with a second argument, the message, which the shortened text replaces.
            // No file is touched.
            args[1] = utf8_to_sjis(text);
            return args;
        }
        if (c.how == apply::command) {
            // Starts from the whole fix and not from `text`, as the command may stand there with
            // or without the lead-in searched for below.
            std::string command = w.fix;
            const std::string convert = "convert the file: ";
            if (const std::size_t at = command.find(convert); at != std::string::npos) {
                command = command.substr(at + convert.size());
            }
            // What follows " (" is a remark to the reader and would be a syntax error in the
            // shell. When there is none, find gives npos and substr keeps the whole command.
            command = command.substr(0, command.find(" ("));
            // iconv writes likenesses by the locale's character type.
            const std::string shell = "cd '" + dir.path() + "' && LC_ALL=C.UTF-8 " + command;
            // The shell moves to the scratch directory first because the commands name the files
            // relative to it. This is an EXPECT because gtest's ASSERT macros can be used only in
            // functions that return void.
            EXPECT_EQ(std::system(shell.c_str()), 0) << c.what << ": " << command;
            return args;
        }
        // By default the edit goes where the warning points; a deletion below takes both file and
        // line from the fix instead, as these may differ from the warning's.
        std::string file = w.file;
        int line = w.line;
        // Anchored at the start only, so the fix may go on after the file name, which ends at the
        // next blank.
        static const std::regex deletion(R"(^delete line (\d+) of (\S+))");
        std::smatch m;
        if (c.how == apply::delete_line) {
            EXPECT_TRUE(std::regex_search(w.fix, m, deletion)) << c.what << ": " << w.fix;
            // If the fix did not have this form, the match is empty and the line becomes 0. No
            // edit below accepts that, so the failure is reported without a wrong line being
            // removed.
            line = m.empty() ? 0 : std::stoi(m[1]);
            file = m.empty() ? file : std::string(m[2]);
        }
        std::vector<std::string> lines = lines_of(e2e::read_file(dir / file));
        if (c.how == apply::delete_line && line >= 1 && line <= static_cast<int>(lines.size())) {
            lines.erase(lines.begin() + (line - 1));
        } else if (c.how == apply::append_line) {
            lines.push_back(as_file_text(text, c));
        } else if (c.how == apply::replace_line && line >= 1 &&
                   line <= static_cast<int>(lines.size())) {
            lines[line - 1] = as_file_text(text, c);
        }
        // Written back even if no branch applied. The warning then still stands in the next
        // listing, and the test's check after the fix reports it.
        dir.write(file, joined(lines));
        return args;
    }

    // Runs on the directory as it is, so that the second run of a case sees the files as the fix
    // left them, and passes on the row's environment.
    e2e::program_result check_in(const fix_case& c, const std::vector<std::string>& args) {
        return e2e::run_program(KVD_CHECKER, {args, c.env, dir.path(), "", 60});
    }
};

// Plain substring search, with no regard to file, line or nickname; callers that need those
// compare them as well.
bool says(const warning& w, const std::string& what) {
    return w.what.find(what) != std::string::npos;
}

// Every warning of a mistake that the run makes in silence, with its fix applied to the files
// as written: then the warning is gone and the nickname's entry is taken whole.
TEST_F(CheckFixes, EveryFixAppliedClearsItsWarning) {
    const std::string names = "names.kvd";
    // With its line end such a line is reported as 131 bytes: 130 digits and one for the line end,
    // although CR LF is two bytes in the file.
    const std::string long_digits(130, '1');
    // Held as UTF-8 for the rows that set KVDCHARSET=UTF-8. ア, C, A, L, L gives 11, 18, 16, 37,
    // 37, which is the 1118163737 that the last row expects.
    const std::string utf8_dictionary = "A=16 C=18 E=10 L=37 M=38 R=21 U=22 ア=11 イ=12\r\n";
    // Built by length, because a string made from the literal "\0" would end at the NUL and be
    // empty.
    const std::string nul(1, '\0');
    // The byte counts in the expected texts start from 1. "ann,conv.dic,0311112222,12," is 27
    // bytes, so after "CA" the NUL is byte 30; after ア, which is three bytes in UTF-8, it is byte
    // 31. The broken UTF-8 line counts characters instead: 27, then ア as 28 and € as 29. Of the
    // two lines for ann, the second has to go, as the listing must still show 0311112222.
    const fix_case cases[] = {
        {"a nickname defined twice: the first line wins",
         {{names, "ann,conv.dic,0311112222,12,CALL\r\nann,conv.dic,0399999999,12,ME\r\n"}},
         {"g.grp"},
         {},
         names,
         2,
         "ann",
         "the lookup takes the first matching line, line 1",
         apply::delete_line,
         "  number 0311112222, wait 12 s"},
        {"a nickname listed twice in the group",
         {{"g.grp", "ann\r\nann\r\n"}},
         {"g.grp"},
         {},
         "g.grp",
         2,
         "ann",
         "the run pages it twice",
         apply::delete_line,
         "group \"g.grp\": 1 nickname\n"},
        {"a group of comments only",
         {{"g.grp", "; on call this week\r\n"}},
         {"g.grp"},
         {},
         "g.grp",
         0,
         "",
         "the run pages nobody",
         apply::append_line,
         "[ 1/ 1] ann\n"},
        {"an empty group",
         {{"g.grp", "\r\n"}},
         {"g.grp"},
         {},
         "g.grp",
         0,
         "",
         "\"0 nicknames: nobody was paged\"",
         apply::append_line,
         "[ 1/ 1] ann\n"},
        {"tabs between the fields: the nickname is found, its number not",
         {{names, "ann\tconv.dic\t0311112222\t12\tCALL\r\n"}},
         {"g.grp"},
         {},
         names,
         1,
         "ann",
         "\"Bell number not defined.\"",
         apply::replace_line,
         "  number 0311112222, wait 12 s"},
        {"runs of tabs and blanks between the fields",
         {{names, "ann\t\tconv.dic \t0311112222\t\t12\tCALL\r\n"}},
         {"g.grp"},
         {},
         names,
         1,
         "ann",
         "separated by tabs",
         apply::replace_line,
         "  number 0311112222, wait 12 s"},
        {"tabs and no message field, the message on the command line",
         {{names, "ann\tconv.dic\t0311112222\t12\r\n"}},
         {"g.grp", "CALL"},
         {},
         names,
         1,
         "ann",
         "separated by tabs",
         apply::replace_line,
         "  number 0311112222, wait 12 s"},
        {"no wait, the message on the command line",
         {{names, "ann,conv.dic,0311112222\r\n"}},
         {"g.grp", "CALL"},
         {},
         names,
         1,
         "ann",
         "no wait",
         apply::replace_line,
         "  number 0311112222, wait 10 s"},
        {"a message field too long, with its byte count",
         {{names, "ann,*,0311112222,12," + long_digits + "\r\n"}},
         {"g.grp"},
         {},
         names,
         1,
         "ann",
         "the message is 131 bytes with its line end; at most 127 fit",
         apply::replace_line,
         "  number 0311112222, wait 12 s",
         -1},
        {"a command-line message too long",
         {},
         {"g.grp", std::string(128, '1')},
         {},
         "command-line",
         0,
         "",
         "the message is 128 bytes in Shift-JIS; at most 127 fit",
         apply::message,
         "  number 0311112222, wait 12 s",
         -1},
        {"a random message file's line too long",
         {{names, "ann,*,0311112222,12,/r=nums.msg\r\n"},
          {"nums.msg", "11\r\n" + long_digits + "\r\n"}},
         {"g.grp"},
         {},
         "nums.msg",
         2,
         "ann",
         "the line is 131 bytes with its line end; at most 127 fit",
         apply::replace_line,
         "  number 0311112222, wait 12 s",
         -1},
        {"a Windows-1252 nickname: the byte named, the set that reads it",
         {{"g.grp", "Zo\xEB\r\n"}, {names, "Zo\xEB,conv.dic,0311112222,12,CALL\r\n"}},
         {"g.grp"},
         {},
         names,
         1,
         "",
         "the byte \\xEB, a lead byte that takes the next byte, \",\", into its character, is "
         "no Shift-JIS text",
         apply::command,
         "[ 1/ 1] Zoe\n"},
        {"an EUC-JP directory: KVDCHARSET=EUC-JP would read it",
         {{names, e2e::convert_text("ann,conv.dic,0311112222,12,CALL東\r\n", "EUC-JP", "UTF-8")},
          {"conv.dic", utf8_to_sjis("A=16 C=18 E=10 L=37 M=38 東=22\r\n")}},
         {"g.grp"},
         {},
         names,
         1,
         "",
         "the file reads as EUC-JP: KVDCHARSET=EUC-JP would read it",
         apply::command,
         "  number 0311112222, wait 12 s"},
        {"a control character in a message",
         {{names, "ann,conv.dic,0311112222,12,CA\x1bLL\r\n"}},
         {"g.grp"},
         {},
         names,
         1,
         "",
         "the byte \\x1B, a control character, is no Shift-JIS text",
         apply::replace_line,
         "  digits  18163737\n"},
        {"a character without a Shift-JIS form under KVDCHARSET=UTF-8",
         {{"g.grp", "ann\r\nbob\r\n"},
          {names, "ann,conv.dic,0311112222,12,CALL\r\nbob,conv.dic,0322223333,12,ア€イイイ\r\n"},
          {"conv.dic", utf8_dictionary}},
         {"g.grp"},
         {"KVDCHARSET=UTF-8"},
         names,
         2,
         "bob",
         "names.kvd reads as broken from line 2 (character 29: U+20AC has no Shift-JIS form), "
         "so bob, on that line, is not defined",
         apply::replace_line,
         "  number 0322223333, wait 12 s"},
        // A NUL ends the line for every reader: what follows it on its line is not read.
        {"a NUL in a names.kvd message",
         {{names, "ann,conv.dic,0311112222,12,CA" + nul + "LL\r\n"}},
         {"g.grp"},
         {},
         names,
         1,
         "",
         "byte 30 of the line is a NUL (0x00), where the run's reading of the line ends: it "
         "takes \"ann,conv.dic,0311112222,12,CA\"",
         apply::replace_line,
         "  digits  18163737\n"},
        {"a NUL in a nickname of the group",
         {{"g.grp", "an" + nul + "n\r\n"}},
         {"g.grp"},
         {},
         "g.grp",
         1,
         "",
         "byte 3 of the line is a NUL",
         apply::replace_line,
         "[ 1/ 1] ann\n"},
        {"a NUL in a kvd.cfg value",
         {{"kvd.cfg", "header=*2*2\r\ndelay=1" + nul + "0\r\n"}},
         {"g.grp"},
         {},
         "kvd.cfg",
         2,
         "",
         "it takes \"delay=1\"",
         apply::replace_line,
         "delay 10 s"},
        {"a NUL in a dictionary",
         {{"conv.dic", "A=16 C=18 E=10 " + nul + "L=37 M=38\r\n"}},
         {"g.grp"},
         {},
         "conv.dic",
         1,
         "",
         "byte 16 of the line is a NUL",
         apply::replace_line,
         "  digits  18163737\n"},
        {"a NUL in a random message file",
         {{names, "ann,conv.dic,0311112222,12,/r=call.msg\r\n"},
          {"call.msg", "C" + nul + "ALL\r\nACE\r\n"}},
         {"g.grp"},
         {},
         "call.msg",
         1,
         "",
         "it takes \"C\" and the rest of the line after the NUL is not read",
         apply::replace_line,
         "  digits  18163737\n"},
        {"NULs in a UTF-8 directory under KVDCHARSET=UTF-8, counted in the file's bytes",
         {{names, "ann,conv.dic,0311112222,12,ア" + nul + "CA" + nul + "LL\r\n"},
          {"conv.dic", utf8_dictionary}},
         {"g.grp"},
         {"KVDCHARSET=UTF-8"},
         names,
         1,
         "",
         "byte 31 of the line is a NUL (0x00), where the run's reading of the line ends: it "
         "takes \"ann,conv.dic,0311112222,12,ア\"",
         apply::replace_line,
         "  digits  1118163737\n"},
    };
    for (const fix_case& c : cases) {
        prepare(c.files);
        const e2e::program_result before = check_in(c, c.args);
        // All matches are collected, and not just the first, so that a warning given twice is
        // noticed too.
        std::vector<warning> found;
        for (const warning& w : warnings_in(before.out)) {
            if (w.file == c.file && w.line == c.line && w.nickname == c.nickname &&
                says(w, c.says)) {
                found.push_back(w);
            }
        }
        // An ASSERT, since front() below needs an entry. It ends the whole test, so later rows are
        // not tried once one warning is absent or doubled.
        ASSERT_EQ(found.size(), 1u) << c.what << ": no warning " << c.file << " line " << c.line
                                    << " (" << c.nickname << "): " << c.says << "\n"
                                    << before.out;
        // 2, or 1 where the run cannot start (the command line).
        EXPECT_NE(before.status, 0) << c.what;
        // Concerns the nickname with the byte \xEB: it must not also draw the advice to add it to
        // names.kvd, where it already stands in the same unreadable form.
        EXPECT_EQ(before.out.find("fix: add Zo"), std::string::npos) << c.what;
        std::vector<std::string> args = apply_fix(found.front(), c);
        // The Windows-1252 nickname stands in both g.grp and names.kvd. With one file converted
        // and the other not, the two spellings would no longer match and the nickname would not be
        // found.
        if (c.how == apply::command) {
            // A file in another set: the fix of each file that holds it.
            for (const warning& w : warnings_in(before.out)) {
                // Works from the warnings listed before any fix. Leaving out the fix already
                // applied keeps the same file from being converted a second time, which would
                // garble it.
                if (w.fix != found.front().fix && w.fix.starts_with("iconv ")) {
                    apply_fix(w, c);
                }
            }
        }
        const e2e::program_result after = check_in(c, args);
        for (const warning& w : warnings_in(after.out)) {
            // Line and nickname are left out on purpose: deleting or adding a line moves the
            // others, and the same complaint under a new number must still fail.
            EXPECT_FALSE(w.file == c.file && says(w, c.says))
                << c.what << ": the fix " << found.front().fix << " left\n"
                << after.out;
        }
        // A missing warning is not enough, as it would also go away if the entry were lost; the
        // listing must show the entry as it was meant.
        EXPECT_NE(after.out.find(c.then_shows), std::string::npos)
            << c.what << ": after the fix " << found.front().fix << "\n"
            << after.out;
        // A negative value skips the comparison.
        if (c.then_status >= 0) {
            EXPECT_EQ(after.status, c.then_status) << c.what << "\n" << after.out;
        }
    }
}

// A NUL is told once, as the end of its line and not as a byte that is no text, with the line
// written without every NUL it holds; a line with none, and what follows a Ctrl-Z (never
// read), is not told.
TEST_F(CheckWarnings, NulByteIsToldOnceAsTheEndOfItsLine) {
    const std::string nul(1, '\0');
    // Three situations in one directory: two NULs in ann's message, none in bob's line, and one
    // behind the Ctrl-Z. Only the first line may be mentioned, and only once.
    const e2e::program_result r =
        check({{"g.grp", "ann\r\nbob\r\n"},
               {"names.kvd", "ann,conv.dic,0311112222,12,CA" + nul + "L" + nul + "L\r\n" +
                                 "bob,conv.dic,0322223333,12,ACE\r\n\x1A" + nul + "\r\n"}},
              {"g.grp"});
    // Each warning is flattened to one string, so the comparison below covers file, line, text and
    // fix together and shows them all when it fails.
    std::vector<std::string> told;
    for (const warning& w : warnings_in(r.out)) {
        told.push_back(w.file + " " + std::to_string(w.line) + ": " + w.what + " / " + w.fix);
    }
    // Compares the complete list, so an additional warning fails as surely as a missing one. The
    // position is that of the first NUL, while the fix has both removed, which restores CALL.
    EXPECT_EQ(told,
              std::vector<std::string>{
                  "names.kvd 1: byte 30 of the line is a NUL (0x00), where the run's reading "
                  "of the line ends: it takes \"ann,conv.dic,0311112222,12,CA\" and the rest "
                  "of the line after the NUL is not read / line 1 without its NUL bytes: "
                  "ann,conv.dic,0311112222,12,CALL"})
        << r.out;
    // The run's reading: the message ends at the NUL, in the listing and the dry run alike.
    EXPECT_NE(r.out.find("  message CA\n  digits  1816\n"), std::string::npos) << r.out;
    // The simulated pager shows the same shortened text, so the row says "paged" although LL never
    // went out; this is why a warning is needed.
    EXPECT_NE(r.out.find("1  ann       0311112222  paged    \"CA\"\n"), std::string::npos) << r.out;
    // The page itself succeeds, so the 2 comes from the warning.
    EXPECT_EQ(r.status, 2);
}

// Two nicknames on one pager may be meant: a note, which leaves the status as it is.
TEST_F(CheckWarnings, TwoNicknamesOnOneNumberIsANote) {
    // Both entries are complete and differ in nickname and message; the number is all they share.
    const e2e::program_result r = check(
        {{"g.grp", "ann\r\nbob\r\n"},
         {"names.kvd", "ann,conv.dic,0311112222,12,CALL\r\nbob,conv.dic,0311112222,12,ACE\r\n"}},
        {"g.grp"});
    // The note is put on the later of the two lines and names the earlier nickname.
    EXPECT_NE(r.out.find("  note: names.kvd line 2 (bob): the number 0311112222 is ann's too: "
                         "both pages go to one pager"),
              std::string::npos)
        << r.out;
    // A "note:" line is no heading for warnings_in, so it is not counted here.
    EXPECT_EQ(warnings_in(r.out).size(), 0u) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

// A message given on the command line is every nickname's: an entry without one is complete.
TEST_F(CheckWarnings, CommandLineMessageNeedsNoMessageField) {
    // The same four-field entry draws a warning in the table above when no message is given as an
    // argument; the argument is the only difference.
    const e2e::program_result r =
        check({{"names.kvd", "ann,conv.dic,0311112222,12\r\n"}}, {"g.grp", "CALL"});
    EXPECT_EQ(warnings_in(r.out).size(), 0u) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

// kvd-check's limits are the run's: at N and N+-1 it warns exactly when the dry run of kelvadin
// on the same files loses a digit (or prints "Message is too long.").
TEST_F(CheckWarnings, WarningsAtTheirLimitsAgreeWithTheDryRun) {
    // Runs kelvadin itself on the files now in the directory. Anything but a single row with the
    // outcome "paged" counts as not whole, so a summary that is absent or has more rows gives
    // false as well.
    auto paged_whole = [&](const std::vector<std::string>& env) {
        const e2e::program_result ran =
            e2e::run_program(KVD_PROGRAM, {{"g.grp"}, env, dir.path(), "", 60});
        // kelvadin writes its summary to standard error, unlike kvd-check, whose dry run stands in
        // its listing.
        const e2e::run_summary s = e2e::read_summary(ran.err);
        return s.rows.size() == 1 && s.rows[0].outcome == "paged";
    };
    // Asks kvd-check about the same files and environment. `what` selects the warning under test,
    // so that others on the same files do not count.
    auto warned = [&](const std::vector<std::string>& env, const std::string& what) {
        const e2e::program_result r =
            e2e::run_program(KVD_CHECKER, {{"g.grp"}, env, dir.path(), "", 60});
        for (const warning& w : warnings_in(r.out)) {
            if (says(w, what)) {
                return true;
            }
        }
        return false;
    };
    // Takes the limit from the checker's own text, so the test holds no copy of the timing rule.
    static const std::regex least_wait(R"(a wait of at least (\d+) s)");
    struct wait_case {
        const char* config;
        std::string number;
        std::vector<std::string> env;
    };
    // The rows vary what the limit depends on: tone or pulse dialling, the digits of the number,
    // and the simulated line's settings. Under pulse dialling a 9 takes nine pulses and a 1 takes
    // one, so the number matters there.
    const wait_case waits[] = {
        {"header=*2*2\r\ndelay=10\r\n", "0311112222", {}},
        {"header=*2*2\r\ndelay=10\r\n", "0399999999", {"KVDSIM=ring=6,announce=3"}},
        {"header=*2*2\r\ndelay=10\r\ntype=p\r\n", "0311112222", {}},
        {"header=*2*2\r\ndelay=10\r\ntype=p\r\n", "0399999999", {"KVDSIM=s11=60"}},
    };
    for (const wait_case& c : waits) {
        // A wait of 1 s is meant to be too short in every row, which makes kvd-check state the
        // least wait it would accept.
        prepare({{"kvd.cfg", c.config}, {"names.kvd", "ann,conv.dic," + c.number + ",1,CALL\r\n"}});
        const e2e::program_result first =
            e2e::run_program(KVD_CHECKER, {{"g.grp"}, c.env, dir.path(), "", 60});
        std::smatch m;
        // An ASSERT, because the number is converted right after and an unmatched group would make
        // std::stoi throw.
        ASSERT_TRUE(std::regex_search(first.out, m, least_wait)) << first.out;
        const int needed = std::stoi(m[1]);
        // Tries one second below the stated limit, the limit itself and one above: if the text
        // says 10, then 9 must warn while 10 and 11 must not.
        for (int wait = needed - 1; wait <= needed + 1; ++wait) {
            dir.write("names.kvd",
                      "ann,conv.dic," + c.number + "," + std::to_string(wait) + ",CALL\r\n");
            // Holds the checker against the real program, in both directions: a needless warning
            // fails just as a missing one does.
            EXPECT_EQ(warned(c.env, "is too short"), !paged_whole(c.env))
                << c.config << c.number << " wait " << wait;
            // Holds the checker against its own text, so the number it recommends has to be the
            // first wait that draws no warning.
            EXPECT_EQ(warned(c.env, "is too short"), wait < needed) << c.number << " " << wait;
        }
    }
    // A message one tone longer than the delay lets through: no header, a display that holds
    // it all, digits keyed as they stand.
    struct delay_case {
        int delay;
        std::vector<std::string> env;
    };
    const delay_case delays[] = {{5, {"KVDSIM=display=120"}},
                                 {7, {"KVDSIM=display=120"}},
                                 {6, {"KVDSIM=display=120,s11=70"}}};
    for (const delay_case& c : delays) {
        // Replaces the whole kvd.cfg, which leaves the header empty; the digits then are all that
        // is keyed before the footer.
        prepare({{"kvd.cfg", "delay=" + std::to_string(c.delay) + "\r\n"}});
        // "*" means no dictionary, so n digits in the file are n digits on the line.
        auto with_digits = [&](std::size_t n) {
            dir.write("names.kvd", "ann,*,0311112222,12," + std::string(n, '1') + "\r\n");
        };
        std::size_t first_warned = 0;
        // The search stops at 119, so the longest message tried later, one digit more, still fits
        // the display of 120 and stays below the limit for a message field. Neither of those can
        // then be the reason for a lost digit.
        constexpr std::size_t most_digits = 120;
        // Goes up one digit at a time and ends at the first length that warns; 0 means that none
        // has been found yet.
        for (std::size_t n = 1; n < most_digits && first_warned == 0; ++n) {
            with_digits(n);
            first_warned = warned(c.env, "tail of the message") ? n : 0;
        }
        // Rejects both 0, no warning at any length, and 1, where there would be no shorter message
        // to compare. It also keeps the subtraction below from wrapping round, as the type is
        // unsigned.
        ASSERT_GT(first_warned, 1u) << c.delay;
        // The first length is known to draw no warning and the second to draw one; what is tested
        // is whether the program loses a digit at exactly the same step.
        for (std::size_t n = first_warned - 1; n <= first_warned + 1; ++n) {
            with_digits(n);
            EXPECT_EQ(warned(c.env, "tail of the message"), !paged_whole(c.env))
                << "delay " << c.delay << ", " << n << " digits";
        }
    }
    // The message field: 126 bytes and the line end fit, 127 do not; as the last line without
    // a line end, 127 fit.
    struct length_case {
        std::size_t digits;
        // Appended as it stands, so an empty string makes the entry the end of the file.
        const char* end;
        bool too_long;
    };
    // The line end counts as one byte against the limit of 127: 126 and 1 fit, 127 and 1 do not.
    // Without a line end all 127 may be digits.
    const length_case lengths[] = {
        {126, "\r\n", false}, {127, "\r\n", true}, {127, "", false}, {128, "", true}};
    for (const length_case& c : lengths) {
        prepare({{"names.kvd", "ann,*,0311112222,12," + std::string(c.digits, '1') + c.end}});
        const e2e::program_result ran =
            e2e::run_program(KVD_PROGRAM, {{"g.grp"}, {}, dir.path(), "", 60});
        // This error is part of the console output, so it is looked for in `out` and not in the
        // summary on standard error.
        EXPECT_EQ(ran.out.find("Message is too long.") != std::string::npos, c.too_long)
            << c.digits;
        // The text joins the run's error, quoted, to the start of the checker's own explanation,
        // so some other warning about length does not satisfy it.
        EXPECT_EQ(warned({}, "\"Message is too long.\": the message is"), c.too_long) << c.digits;
    }
}

TEST_F(CheckWarnings, BundledExamplesGiveNoWarning) {
    // Runs in the source tree's examples directory and not in the scratch one, so the files are
    // tested as they are kept there and prepare plays no part.
    const e2e::program_result r = e2e::run_program(
        KVD_CHECKER, {{"staff.grp"}, {}, std::string(KVD_SOURCE_DIR) + "/examples", "", 60});
    EXPECT_EQ(warnings_in(r.out).size(), 0u) << r.out;
    // Status 0 also rules out errors, which warnings_in would not have shown.
    EXPECT_EQ(r.status, 0) << r.out;
}

} // namespace
