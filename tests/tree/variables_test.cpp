// The variables the programs read (the getenv calls of src/, a constant resolved from its
// definition) are each named by `kelvadin --help`, kelvadin.1 and docs/manual.md, and these
// name no KVD variable that no code reads; a small fixture shows both faults caught.
#include "e2e/program_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct source_file {
    std::string name; // relative to src/
    std::string code; // comments removed
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `text` without its // and /* */ comments; string and character literals kept whole, so a
// "//" inside one (a URI) stays, and a getenv named in a comment is not taken for a call.
std::string without_comments(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            const std::size_t start = i;
            for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i) {
                if (text[i] == '\\') {
                    ++i;
                }
            }
            out.append(text, start, i - start + 1);
            continue;
        }
        if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string::npos) {
                break;
            }
            out.push_back('\n');
            continue;
        }
        if (text.compare(i, 2, "/*") == 0) {
            i = text.find("*/", i + 2);
            if (i == std::string::npos) {
                break;
            }
            ++i;
            out.push_back(' ');
            continue;
        }
        out.push_back(c);
    }
    return out;
}

std::vector<source_file> read_sources(const fs::path& src) {
    std::vector<source_file> files;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) {
            files.push_back({fs::relative(entry.path(), src).generic_string(),
                             without_comments(read_file(entry.path()))});
        }
    }
    return files;
}

// The variables read, and what could not be resolved (one line each).
struct variables_found {
    std::set<std::string> names;
    std::vector<std::string> unresolved;
};

// The string a constant named `identifier` is defined as (`NAME = "..."` or `NAME[] = "..."`,
// in any file); empty when no definition or two different ones are found.
std::string constant_value(const std::vector<source_file>& files, const std::string& identifier) {
    const std::regex definition("\\b" + identifier + R"re(\s*(\[\s*\])?\s*=\s*"([^"]*)")re");
    std::set<std::string> values;
    for (const source_file& f : files) {
        for (std::sregex_iterator m(f.code.begin(), f.code.end(), definition), end; m != end; ++m) {
            values.insert((*m)[2].str());
        }
    }
    return values.size() == 1 ? *values.begin() : std::string();
}

// The argument of the call whose "(" is at `open`, up to its matching ")", blanks trimmed.
std::string call_argument(const std::string& code, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < code.size(); ++i) {
        depth += code[i] == '(' ? 1 : code[i] == ')' ? -1 : 0;
        if (depth == 0) {
            const std::string argument = code.substr(open + 1, i - open - 1);
            const std::size_t first = argument.find_first_not_of(" \n\t");
            const std::size_t last = argument.find_last_not_of(" \n\t");
            return first == std::string::npos ? "" : argument.substr(first, last - first + 1);
        }
    }
    return code.substr(open + 1);
}

variables_found variables_read(const std::vector<source_file>& files) {
    variables_found found;
    const std::regex call(R"(\b(?:secure_)?getenv\s*\()");
    const std::regex literal(R"re("([^"]+)")re");
    const std::regex identifier(R"(([A-Za-z_][A-Za-z0-9_]*::)*([A-Za-z_][A-Za-z0-9_]*))");
    for (const source_file& f : files) {
        for (std::sregex_iterator m(f.code.begin(), f.code.end(), call), end; m != end; ++m) {
            const auto open = static_cast<std::size_t>(m->position() + m->length() - 1);
            const std::string argument = call_argument(f.code, open);
            std::smatch part;
            if (std::regex_match(argument, part, literal)) {
                found.names.insert(part[1].str());
                continue;
            }
            if (std::regex_match(argument, part, identifier)) {
                const std::string value = constant_value(files, part[2].str());
                if (!value.empty()) {
                    found.names.insert(value);
                    continue;
                }
            }
            found.unresolved.push_back(f.name + ": getenv(" + argument + ")");
        }
    }
    return found;
}

// The KVD variables a text names, as whole words.
std::set<std::string> kvd_words(const std::string& text) {
    std::set<std::string> words;
    const std::regex word(R"(\bKVD[A-Z]+\b)");
    for (std::sregex_iterator m(text.begin(), text.end(), word), end; m != end; ++m) {
        words.insert(m->str());
    }
    return words;
}

bool names_word(const std::string& text, const std::string& name) {
    return std::regex_search(text, std::regex("\\b" + name + "\\b"));
}

// What a text (`what`) gets wrong against the variables read, one line each.
std::vector<std::string> naming_faults(const std::string& what, const std::string& text,
                                       const std::set<std::string>& read) {
    std::vector<std::string> faults;
    for (const std::string& name : read) {
        if (!names_word(text, name)) {
            faults.push_back(what + " does not name " + name + ", which the programs read");
        }
    }
    for (const std::string& name : kvd_words(text)) {
        if (read.count(name) == 0) {
            faults.push_back(what + " names " + name + ", which no code reads");
        }
    }
    return faults;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    return text;
}

// A manual page's text as a reader sees its words: troff's zero-width and hyphen escapes out.
std::string man_words(const std::string& page) {
    return std::regex_replace(page, std::regex(R"(\\[%&]|\\-)"), "");
}

const fs::path root = KVD_SOURCE_DIR;

TEST(Variables, HelpManPageAndManualNameEveryVariableTheProgramsRead) {
    const variables_found found = variables_read(read_sources(root / "src"));
    EXPECT_TRUE(found.unresolved.empty()) << joined(found.unresolved);
    // The line's variables and the data files' at least: a scan that finds none checks nothing.
    for (const char* known : {"KVDDIR", "KVDCHARSET", "KVDLINE", "KVDLOCKDIR", "KVDSIM"}) {
        EXPECT_TRUE(found.names.count(known)) << "the scan of src/ missed " << known;
    }

    const e2e::program_result help = e2e::run_program(KVD_PROGRAM, {{"--help"}, {}, "", "", 60});
    ASSERT_EQ(help.status, 0) << help.err;
    std::vector<std::string> faults = naming_faults("kelvadin --help", help.out, found.names);
    for (const auto& [what, text] : {std::pair<std::string, std::string>{
                                         "kelvadin.1", man_words(read_file(root / "kelvadin.1"))},
                                     {"docs/manual.md", read_file(root / "docs/manual.md")}}) {
        const std::vector<std::string> more = naming_faults(what, text, found.names);
        faults.insert(faults.end(), more.begin(), more.end());
    }
    EXPECT_TRUE(faults.empty()) << joined(faults);
}

// The scan resolves a name given through a constant, skips comments, and says where it
// cannot tell the name; the comparison catches a variable left out and one that is not read.
TEST(Variables, FixtureShowsAMissingAndAnUnreadVariable) {
    const std::vector<source_file> fixture = {
        {"a/lock.h",
         without_comments("inline constexpr const char* lock_variable = \"KVDLOCK\";\n")},
        {"a/lock.cpp", without_comments("#include \"a/lock.h\"\n"
                                        "const char* d = std::getenv(lock_variable);\n"
                                        "// getenv(\"KVDCOMMENT\") in a comment is no call\n"
                                        "/* nor getenv(\"KVDBLOCK\") */\n")},
        {"b/console.cpp", without_comments("constexpr const char setting[] = \"KVDFORM\";\n"
                                           "const char* s = getenv(setting);\n"
                                           "const char* u = \"sip://x\"; // getenv(\"KVDURI\")\n"
                                           "const char* v = ::getenv(\"KVDDIR\");\n"
                                           "const char* w = std::getenv(name_of(1));\n")},
    };
    const variables_found found = variables_read(fixture);
    EXPECT_EQ(found.names, (std::set<std::string>{"KVDDIR", "KVDFORM", "KVDLOCK"}));
    EXPECT_EQ(found.unresolved, std::vector<std::string>{"b/console.cpp: getenv(name_of(1))"})
        << joined(found.unresolved);

    const std::string help = "KVDDIR  the directory\nKVDFORM the console\nKVDTRACE a file\n";
    const std::vector<std::string> expected = {
        "help does not name KVDLOCK, which the programs read",
        "help names KVDTRACE, which no code reads",
    };
    EXPECT_EQ(naming_faults("help", help, found.names), expected);
}

// kelvadin.1 lists every key of KVDSIM that the settings' reader takes.
TEST(Variables, ManPageListsEveryKvdsimKey) {
    const std::string code = read_file(root / "src/sim/sim_settings.cpp");
    const std::regex key(R"re(key == "([a-z0-9]+)")re");
    const std::string page = man_words(read_file(root / "kelvadin.1"));
    int keys = 0;
    for (std::sregex_iterator m(code.begin(), code.end(), key), end; m != end; ++m) {
        ++keys;
        EXPECT_NE(page.find((*m)[1].str() + "="), std::string::npos)
            << "kelvadin.1 does not list the KVDSIM key " << (*m)[1].str();
    }
    EXPECT_GT(keys, 10);
}

} // namespace
