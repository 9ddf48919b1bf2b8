// The README and the pages of docs/ against the tree, so that they cannot go stale: every
// console message and warning of the programs is explained in the manual, every example file,
// kvd.cfg key, simulation setting and environment variable is described, every file and link
// they name exists, and every output they show is what its commands print. (tools/check-docs
// runs their shell blocks.)
#include "platform/text_conversion.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path root = KVD_SOURCE_DIR;

std::string read_text(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A document as the tree holds it: its path from the top of the tree and its text.
struct document {
    std::string name;
    std::string text;
};

// The README first, then every page of docs/ in name order.
const std::vector<document>& documents() {
    static const std::vector<document> all = [] {
        std::vector<document> out{{"README.md", read_text(root / "README.md")}};
        std::vector<std::string> pages;
        for (const auto& entry : fs::directory_iterator(root / "docs")) {
            if (entry.path().extension() == ".md") {
                pages.push_back("docs/" + entry.path().filename().string());
            }
        }
        std::sort(pages.begin(), pages.end());
        for (const std::string& page : pages) {
            out.push_back({page, read_text(root / page)});
        }
        return out;
    }();
    return all;
}

const std::string& text_of(const std::string& name) {
    for (const document& d : documents()) {
        if (d.name == name) {
            return d.text;
        }
    }
    static const std::string none;
    ADD_FAILURE() << name << " is missing";
    return none;
}

const std::string& manual() {
    return text_of("docs/manual.md");
}

// The manual with every run of blanks and line ends read as one blank, as a reader reads a
// wrapped paragraph; the text searched for messages and reasons.
const std::string& flat_manual() {
    static const std::string text = std::regex_replace(manual(), std::regex("[ \n]+"), " ");
    return text;
}

// A source file of src/ by its name, wherever the layers put it.
fs::path source_file(const std::string& name) {
    for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
        if (entry.path().filename() == name) {
            return entry.path();
        }
    }
    ADD_FAILURE() << "no src/**/" << name;
    return {};
}

// The C escapes of a string literal's body, read as the bytes they stand for.
std::string unescaped(const std::string& body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            out.push_back(body[i]);
            continue;
        }
        const char c = body[++i];
        out.push_back(c == 'n' ? '\n' : c == 'a' ? '\a' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
    }
    return out;
}

// A run of adjacent string literals in the code, joined, and the code just before it.
struct literal_run {
    std::string text;
    std::string before;
};

// Every run of string literals of every source file of src/.
const std::vector<literal_run>& source_literals() {
    static const std::vector<literal_run> runs = [] {
        const std::regex run_re(R"lit((?:"(?:[^"\\\n]|\\.)*"\s*)+)lit");
        const std::regex literal(R"lit("((?:[^"\\\n]|\\.)*)")lit");
        std::vector<literal_run> out;
        for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
            if (entry.path().extension() != ".cpp") {
                continue;
            }
            const std::string code = read_text(entry.path());
            for (std::sregex_iterator run(code.begin(), code.end(), run_re), end; run != end;
                 ++run) {
                std::string joined;
                const std::string text = run->str();
                for (std::sregex_iterator part(text.begin(), text.end(), literal); part != end;
                     ++part) {
                    joined += unescaped((*part)[1].str());
                }
                const auto at = static_cast<std::size_t>(run->position());
                const std::size_t from = at > 40 ? at - 40 : 0;
                out.push_back({joined, code.substr(from, at - from)});
            }
        }
        return out;
    }();
    return runs;
}

// The fixed pieces of a message, between its format conversions and line ends, that a reader
// would recognise (at least four characters).
std::vector<std::string> pieces_of(const std::string& message) {
    // The control characters themselves, not regex escapes.
    static const std::regex cut("%[-0-9.l]*[a-z]|[\a\n\r]");
    std::vector<std::string> out;
    for (std::sregex_token_iterator p(message.begin(), message.end(), cut, -1), end; p != end;
         ++p) {
        std::string piece = p->str();
        while (!piece.empty() && piece.front() == ' ') {
            piece.erase(0, 1);
        }
        while (!piece.empty() && piece.back() == ' ') {
            piece.pop_back();
        }
        if (piece.size() >= 4) {
            out.push_back(piece);
        }
    }
    return out;
}

std::vector<std::string> captures(const std::string& text, const std::string& pattern) {
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (std::sregex_iterator m(text.begin(), text.end(), re), end; m != end; ++m) {
        out.push_back((*m)[1].str());
    }
    return out;
}

void expect_manual_explains(const std::string& message, const char* what) {
    for (const std::string& piece : pieces_of(message)) {
        EXPECT_NE(flat_manual().find(piece), std::string::npos)
            << "docs/manual.md does not explain the " << what << " containing: " << piece;
    }
}

TEST(Docs, ManualExplainsEveryConsoleMessage) {
    // A console error line ends in BEL and line feed.
    int messages = 0;
    for (const literal_run& run : source_literals()) {
        if (run.text.find("\a\n") != std::string::npos) {
            ++messages;
            expect_manual_explains(run.text, "message");
        }
    }
    ASSERT_GT(messages, 30);
    // Messages made of parts at run time, and the report's reasons for a loss.
    for (const char* piece : {"Bad KVDSIM setting `", "no such setting"}) {
        EXPECT_NE(flat_manual().find(piece), std::string::npos) << piece;
    }
    const std::vector<std::string> reasons =
        captures(read_text(source_file("account_words.cpp")), R"re(return "([a-z][^"]+)";)re");
    ASSERT_GT(reasons.size(), 10u);
    for (const std::string& reason : reasons) {
        EXPECT_NE(flat_manual().find(reason), std::string::npos) << "report reason " << reason;
    }
}

// What the programs write to standard error beside the report: the lines printed there
// directly, the warnings, and the report's own word about an unwritten page.
TEST(Docs, ManualExplainsEveryLineOnStandardError) {
    int lines = 0;
    for (const literal_run& run : source_literals()) {
        const bool to_stderr = run.before.ends_with("fprintf(stderr, ");
        const bool warning = run.text.find("warning: ") != std::string::npos;
        if (to_stderr || warning) {
            ++lines;
            expect_manual_explains(run.text, "line on standard error");
        }
    }
    EXPECT_GE(lines, 4);
    EXPECT_NE(flat_manual().find("Cannot write the page `"), std::string::npos);
}

// The words in `backticks` of a text.
std::set<std::string> quoted_words(const std::string& text) {
    std::set<std::string> words;
    const std::regex quoted("`([^`\n]+)`");
    for (std::sregex_iterator q(text.begin(), text.end(), quoted), end; q != end; ++q) {
        words.insert((*q)[1].str());
    }
    return words;
}

bool has_heading(const std::string& text, const std::string& title) {
    return std::regex_search(text, std::regex("(^|\n)#+ " + title + "\n"));
}

TEST(Docs, ManualDescribesEveryExampleFileSettingAndVariable) {
    const std::set<std::string> words = quoted_words(manual());
    for (const auto& entry : fs::recursive_directory_iterator(root / "examples")) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::string path = fs::relative(entry.path(), root).generic_string();
        const std::string name = entry.path().filename().string();
        const bool top = entry.path().parent_path() == root / "examples";
        EXPECT_TRUE(words.count(path) || (top && words.count(name))) << path;
    }
    const std::vector<std::string> config_keys =
        captures(read_text(source_file("config.cpp")), R"re(\{"([a-z]+)", set_)re");
    ASSERT_EQ(config_keys.size(), 9u);
    for (const std::string& key : config_keys) {
        EXPECT_TRUE(words.count(key)) << "kvd.cfg key " << key;
    }
    const std::vector<std::string> sim_keys =
        captures(read_text(source_file("sim_settings.cpp")), R"re(key == "([a-z0-9]+)")re");
    ASSERT_FALSE(sim_keys.empty());
    for (const std::string& key : sim_keys) {
        EXPECT_TRUE(words.count(key) || manual().find("`" + key + "=") != std::string::npos)
            << "KVDSIM key " << key;
    }
    // Every environment variable the programs read has a section of its own.
    std::set<std::string> variables;
    for (const literal_run& run : source_literals()) {
        if (std::regex_match(run.text, std::regex("KVD[A-Z]+"))) {
            variables.insert(run.text);
        }
    }
    ASSERT_GE(variables.size(), 8u);
    for (const std::string& variable : variables) {
        EXPECT_TRUE(has_heading(manual(), variable)) << "no section for " << variable;
    }
}

// Names of the tree's own files and folders in `backticks` exist.
TEST(Docs, FilesTheyNameExist) {
    static const std::regex tree_path(R"(^(examples|tools|bench|fuzz|tests|src|docs|\.ci)/[^ ]*$)");
    int named = 0;
    for (const document& d : documents()) {
        for (const std::string& word : quoted_words(d.text)) {
            if (std::regex_match(word, tree_path)) {
                ++named;
                EXPECT_TRUE(fs::exists(root / word)) << d.name << ": " << word;
            }
        }
    }
    EXPECT_GT(named, 20);
    for (const char* page : {"kelvadin.1", "kvd-check.1", "kvd-modem.1"}) {
        EXPECT_TRUE(fs::exists(root / page)) << page;
    }
}

// The text without its fenced blocks, whose lines may look like headings or links.
std::string prose_of(const std::string& text) {
    std::string out;
    bool fenced = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("```")) {
            fenced = !fenced;
        } else if (!fenced) {
            out += line + "\n";
        }
    }
    return out;
}

// The anchors of a page's headings, as GitHub makes them: lower case, punctuation dropped,
// blanks as hyphens, a repeated heading numbered.
std::set<std::string> anchors_of(const std::string& text) {
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    std::istringstream in(prose_of(text));
    for (std::string line; std::getline(in, line);) {
        const std::size_t hashes = line.find_first_not_of('#');
        if (hashes == 0 || hashes == std::string::npos || line[hashes] != ' ') {
            continue;
        }
        std::string slug;
        for (const char c : line.substr(hashes + 1)) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80 || std::isalnum(u) || c == '-' || c == '_') {
                slug.push_back(static_cast<char>(std::tolower(u)));
            } else if (c == ' ') {
                slug.push_back('-');
            }
        }
        const int n = seen[slug]++;
        anchors.insert(n == 0 ? slug : slug + "-" + std::to_string(n));
    }
    return anchors;
}

// Every link between the documents leads to a file that exists and, with a #part, to one of
// its headings: a section moved or renamed breaks no reader's way.
TEST(Docs, LinksLeadToFilesAndHeadings) {
    const std::regex link(R"(\]\(([^)\s]+)\))");
    int links = 0;
    for (const document& d : documents()) {
        const std::string prose = prose_of(d.text);
        for (std::sregex_iterator m(prose.begin(), prose.end(), link), end; m != end; ++m) {
            const std::string target = (*m)[1].str();
            if (target.starts_with("http://") || target.starts_with("https://")) {
                continue;
            }
            ++links;
            const std::size_t hash = target.find('#');
            const std::string file = target.substr(0, hash);
            const fs::path path =
                file.empty() ? root / d.name : fs::path(root / d.name).parent_path() / file;
            ASSERT_TRUE(fs::exists(path)) << d.name << ": " << target;
            if (hash != std::string::npos) {
                const std::string anchor = target.substr(hash + 1);
                EXPECT_TRUE(anchors_of(read_text(path)).count(anchor))
                    << d.name << ": no heading for " << target;
            }
        }
    }
    EXPECT_GT(links, 30);
}

// A reader on a fresh machine starts with the two commands right after the description.
TEST(Readme, OpensWithTheTwoCommands) {
    const std::string& readme = text_of("README.md");
    const std::string test_command =
        "tools/test-tools && tools/build && ctest --test-dir build --output-on-failure -j8\n";
    const std::string commands = "```sh\n"
                                 "tools/build && (cd examples && ../build/kelvadin staff.grp)\n" +
                                 test_command + "```\n";
    const std::size_t at = readme.find(commands);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(readme.find("```"), at);
    // The test command is the one that .ci/run runs.
    EXPECT_NE(read_text(root / ".ci/run").find("\n" + test_command), std::string::npos);
}

std::string utf8_of_cp932(const std::string& bytes) {
    std::string out;
    text_conversion("UTF-8", "CP932").append(bytes, out);
    return out;
}

std::set<std::string> lines_of(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.insert(line);
    }
    return lines;
}

// A text block introduced by "`examples/NAME`" at the end of the paragraph before it shows
// lines of that file as they are (converted from Shift-JIS).
TEST(Docs, ShowTheExampleFilesAsTheyAre) {
    // The name, then the rest of its paragraph up to the colon that introduces the block.
    const std::regex shown("`examples/([a-z./]+)`(?:(?!\n\n)[\\s\\S])*?:\n\n```text\n([^`]*)```");
    int blocks = 0;
    for (const document& d : documents()) {
        for (std::sregex_iterator m(d.text.begin(), d.text.end(), shown), end; m != end; ++m) {
            ++blocks;
            const std::string name = (*m)[1].str();
            const std::set<std::string> file =
                lines_of(utf8_of_cp932(read_text(root / "examples" / name)));
            ASSERT_FALSE(file.empty()) << d.name << ": " << name;
            for (const std::string& line : lines_of((*m)[2].str())) {
                EXPECT_TRUE(file.count(line)) << d.name << ": " << name << ": " << line;
            }
        }
    }
    EXPECT_GE(blocks, 5);
}

bool is_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c < 0x80           ? 1
                              : (c >> 5) == 0x6  ? 2
                              : (c >> 4) == 0xE  ? 3
                              : (c >> 3) == 0x1E ? 4
                                                 : 0;
        if (n == 0 || i + n > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

// Runs a shell block from the top of the tree, with the programs of this build for build/
// (also as ../build/ or ../../build/ from a folder below), and nothing of the environment
// that would change a run; the output as shown on a UTF-8 terminal, one entry per line (a
// carriage return also ends a line).
std::vector<std::string> output_of(const std::string& block) {
    const std::string bin = fs::path(KVD_PROGRAM).parent_path().string() + "/";
    const std::string script = std::regex_replace(block, std::regex(R"((\.\./)*\bbuild/)"), bin);
    const std::string command =
        "cd '" + root.string() +
        "' && env -u KVDLINE -u KVDSIM -u KVDTRACE -u KVDDIR -u KVDCHARSET -u KVDREPORT "
        "-u KVDSIP -u KVDSIPAUTH -u KVDLOCKDIR -u KVDCONSOLE bash -c '" +
        std::regex_replace(script, std::regex("'"), "'\\''") + "' 2>&1";
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) {
            out.append(buf, n);
        }
        pclose(p);
    }
    if (!is_utf8(out)) {
        out = utf8_of_cp932(out);
    }
    std::vector<std::string> lines;
    std::string line;
    for (const char c : out) {
        if (c == '\n' || c == '\r') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\a') {
            line.push_back(c);
        }
    }
    lines.push_back(line);
    return lines;
}

// A document and the least number of command-and-output pairs it shows, so that a change of
// the blocks' marking cannot leave a document checked for nothing.
struct shown_outputs {
    const char* name;
    int least_pairs;
};

// Names the document in a failure's message.
void PrintTo(const shown_outputs& s, std::ostream* os) {
    *os << s.name;
}

class OutputsShown : public testing::TestWithParam<shown_outputs> {};

// An output shown right after a command block is what the commands print: every line shown
// stands, in order, in a line of the output ("..." leaves lines out).
TEST_P(OutputsShown, AreWhatTheCommandsPrint) {
    const std::string& text = text_of(GetParam().name);
    const std::regex pair("```sh\n([^`]*)```\n\n```text\n([^`]*)```");
    int checked = 0;
    for (std::sregex_iterator m(text.begin(), text.end(), pair), end; m != end; ++m) {
        const std::string block = (*m)[1].str();
        if (block.starts_with("# Not run by CI")) {
            continue;
        }
        ++checked;
        const std::vector<std::string> out = output_of(block);
        std::size_t at = 0;
        std::istringstream shown((*m)[2].str());
        for (std::string line; std::getline(shown, line);) {
            if (line == "..." || line.empty()) {
                continue;
            }
            while (at < out.size() && out[at].find(line) == std::string::npos) {
                ++at;
            }
            EXPECT_LT(at, out.size()) << block << "does not print, in this order: " << line;
            if (at == out.size()) {
                break;
            }
            ++at;
        }
    }
    EXPECT_GE(checked, GetParam().least_pairs);
}

INSTANTIATE_TEST_SUITE_P(Docs, OutputsShown,
                         testing::Values(shown_outputs{"README.md", 3},
                                         shown_outputs{"docs/manual.md", 9},
                                         shown_outputs{"docs/real-lines.md", 1},
                                         shown_outputs{"docs/sip.md", 0},
                                         shown_outputs{"docs/benchmarks.md", 0},
                                         shown_outputs{"docs/architecture.md", 0}),
                         [](const testing::TestParamInfo<shown_outputs>& info) {
                             std::string name = fs::path(info.param.name).stem().string();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Every page of docs/ has its row above: a new page is checked as well.
TEST(Docs, EveryPageHasItsOutputsChecked) {
    const std::set<std::string> listed = {"README.md",          "docs/manual.md",
                                          "docs/real-lines.md", "docs/sip.md",
                                          "docs/benchmarks.md", "docs/architecture.md"};
    for (const document& d : documents()) {
        EXPECT_TRUE(listed.count(d.name)) << d.name << " is not in OutputsShown's table";
    }
}

} // namespace
