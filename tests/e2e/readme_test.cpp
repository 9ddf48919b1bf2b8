// The README against the tree, so that it cannot go stale: every console message of the
// program is explained, every example file, kvd.cfg key and simulation setting is described,
// and every file of the tree it names exists. (tools/check-docs runs its shell blocks.)
#include "platform/text_conversion.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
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

const std::string& readme() {
    static const std::string text = read_text(root / "README.md");
    return text;
}

// The README with every run of blanks and line ends read as one blank, as a reader reads a
// wrapped paragraph; the text searched for messages and reasons.
const std::string& flat_readme() {
    static const std::string text = std::regex_replace(readme(), std::regex("[ \n]+"), " ");
    return text;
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

// Every message of the program: the string literals (adjacent ones joined) that hold the
// BEL-and-line-feed ending of an error line, from every source file.
std::vector<std::string> program_messages() {
    const std::regex literal_run(R"lit((?:"(?:[^"\\\n]|\\.)*"\s*)+)lit");
    const std::regex literal(R"lit("((?:[^"\\\n]|\\.)*)")lit");
    std::vector<std::string> messages;
    for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
        if (entry.path().extension() != ".cpp") {
            continue;
        }
        const std::string code = read_text(entry.path());
        for (std::sregex_iterator run(code.begin(), code.end(), literal_run), end; run != end;
             ++run) {
            std::string joined;
            const std::string text = run->str();
            for (std::sregex_iterator part(text.begin(), text.end(), literal); part != end;
                 ++part) {
                joined += unescaped((*part)[1].str());
            }
            if (joined.find("\a\n") != std::string::npos) {
                messages.push_back(joined);
            }
        }
    }
    return messages;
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

TEST(Readme, ExplainsEveryConsoleMessage) {
    const std::vector<std::string> messages = program_messages();
    ASSERT_GT(messages.size(), 30u);
    for (const std::string& message : messages) {
        for (const std::string& piece : pieces_of(message)) {
            EXPECT_NE(flat_readme().find(piece), std::string::npos)
                << "README does not explain the message containing: " << piece;
        }
    }
    // Messages made of parts at run time, and the report's reasons for a loss.
    for (const char* piece : {"Bad KVDSIM setting `", "no such setting"}) {
        EXPECT_NE(flat_readme().find(piece), std::string::npos) << piece;
    }
    const std::vector<std::string> reasons =
        captures(read_text(root / "src/report/account_words.cpp"), R"re(return "([a-z][^"]+)";)re");
    ASSERT_GT(reasons.size(), 10u);
    for (const std::string& reason : reasons) {
        EXPECT_NE(flat_readme().find(reason), std::string::npos) << "report reason " << reason;
    }
}

// The words in `backticks` of the README.
std::set<std::string> quoted_words() {
    std::set<std::string> words;
    const std::regex quoted("`([^`\n]+)`");
    for (std::sregex_iterator q(readme().begin(), readme().end(), quoted), end; q != end; ++q) {
        words.insert((*q)[1].str());
    }
    return words;
}

TEST(Readme, DescribesEveryExampleFileAndSetting) {
    const std::set<std::string> words = quoted_words();
    for (const auto& entry : fs::directory_iterator(root / "examples")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(words.count(name) || words.count("examples/" + name)) << name;
    }
    const std::vector<std::string> config_keys =
        captures(read_text(root / "src/run/config.cpp"), R"re(\{"([a-z]+)", set_)re");
    ASSERT_EQ(config_keys.size(), 9u);
    for (const std::string& key : config_keys) {
        EXPECT_TRUE(words.count(key)) << "kvd.cfg key " << key;
    }
    const std::vector<std::string> sim_keys =
        captures(read_text(root / "src/sim/sim_settings.cpp"), R"re(key == "([a-z0-9]+)")re");
    ASSERT_FALSE(sim_keys.empty());
    for (const std::string& key : sim_keys) {
        EXPECT_TRUE(words.count(key) || readme().find("`" + key + "=") != std::string::npos)
            << "KVDSIM key " << key;
    }
    for (const char* variable : {"KVDDIR", "KVDLINE", "KVDTRACE", "KVDSIM"}) {
        EXPECT_NE(readme().find(std::string("## ") + variable), std::string::npos) << variable;
    }
}

// Names of the tree's own files and folders in `backticks` exist.
TEST(Readme, FilesItNamesExist) {
    static const std::regex tree_path(R"(^(examples|tools|bench|fuzz|tests|src|\.ci)/[^ ]*$)");
    int named = 0;
    for (const std::string& word : quoted_words()) {
        if (std::regex_match(word, tree_path)) {
            ++named;
            EXPECT_TRUE(fs::exists(root / word)) << word;
        }
    }
    EXPECT_GT(named, 3);
    EXPECT_TRUE(fs::exists(root / "kelvadin.1"));
}

// A reader on a fresh machine starts with the two commands right after the description.
TEST(Readme, OpensWithTheTwoCommands) {
    const std::string commands = "```sh\n"
                                 "tools/build && (cd examples && ../build/kelvadin staff.grp)\n"
                                 "tools/build && ctest --test-dir build --output-on-failure -j8\n"
                                 "```\n";
    const std::size_t at = readme().find(commands);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(readme().find("```"), at);
    // The test command is the one that .ci/run runs.
    EXPECT_NE(read_text(root / ".ci/run")
                  .find("\ntools/build && ctest --test-dir build --output-on-failure -j8\n"),
              std::string::npos);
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
TEST(Readme, ShowsTheExampleFilesAsTheyAre) {
    // The name, then the rest of its paragraph up to the colon that introduces the block.
    const std::regex shown("`examples/([a-z.]+)`(?:(?!\n\n)[\\s\\S])*?:\n\n```text\n([^`]*)```");
    int blocks = 0;
    for (std::sregex_iterator m(readme().begin(), readme().end(), shown), end; m != end; ++m) {
        ++blocks;
        const std::string name = (*m)[1].str();
        const std::set<std::string> file =
            lines_of(utf8_of_cp932(read_text(root / "examples" / name)));
        ASSERT_FALSE(file.empty()) << name;
        for (const std::string& line : lines_of((*m)[2].str())) {
            EXPECT_TRUE(file.count(line)) << name << ": " << line;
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

// Runs a shell block of the README from the top of the tree, with the programs of this build
// for build/, and nothing of the environment that would change a run; the output as shown
// on a UTF-8 terminal, one entry per line (a carriage return also ends a line).
std::vector<std::string> output_of(const std::string& block) {
    const std::string bin = fs::path(KVD_PROGRAM).parent_path().string() + "/";
    const std::string script = std::regex_replace(block, std::regex(R"((\.\./)?\bbuild/)"), bin);
    const std::string command = "cd '" + root.string() +
                                "' && env -u KVDLINE -u KVDSIM -u KVDTRACE -u KVDDIR bash -c '" +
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

// An output shown right after a command block is what the commands print: every line shown
// stands, in order, in a line of the output ("..." leaves lines out).
TEST(Readme, OutputsShownAreWhatTheCommandsPrint) {
    const std::regex pair("```sh\n([^`]*)```\n\n```text\n([^`]*)```");
    int checked = 0;
    for (std::sregex_iterator m(readme().begin(), readme().end(), pair), end; m != end; ++m) {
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
    EXPECT_GE(checked, 4);
}

} // namespace
