// The source tree's layers: every #include "FOLDER/..." of src/ is an edge that src/layers.txt
// allows, the table itself only points down, no two files of the tree use each other, and
// docs/architecture.md shows the same table. A small fixture tree proves the check catches both.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folder a program's main in src/ itself counts as.
constexpr const char* programs = "programs";

struct layer {
    std::string name;
    std::set<std::string> below;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "NAME: BELOW... # why" lines, in the file's order; "-" for none.
std::vector<layer> read_layers(const fs::path& file) {
    std::vector<layer> layers;
    std::istringstream in(read_file(file));
    const std::regex row(R"(^([a-z]+):([^#]*)(#.*)?$)");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) {
            continue;
        }
        layer l{m[1].str(), {}};
        std::istringstream words(m[2].str());
        for (std::string w; words >> w;) {
            if (w != "-") {
                l.below.insert(w);
            }
        }
        layers.push_back(l);
    }
    return layers;
}

struct include_edge {
    std::string file;      // relative to src/
    std::string from_unit; // the including file without its extension
    std::string to_unit;   // the included file without its extension
};

std::string folder_of(const std::string& unit) {
    const std::size_t slash = unit.find('/');
    return slash == std::string::npos ? programs : unit.substr(0, slash);
}

std::string unit_of(const std::string& path) {
    return path.substr(0, path.rfind('.'));
}

std::vector<include_edge> read_includes(const fs::path& src) {
    std::vector<include_edge> edges;
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) {
            continue;
        }
        const std::string file = fs::relative(entry.path(), src).generic_string();
        std::istringstream in(read_file(entry.path()));
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, include)) {
                edges.push_back({file, unit_of(file), unit_of(m[1].str())});
            }
        }
    }
    return edges;
}

// What breaks the rules in the tree at `src`, one line each, sorted.
std::vector<std::string> layer_faults(const fs::path& src) {
    std::vector<std::string> faults;
    const std::vector<layer> layers = read_layers(src / "layers.txt");
    std::map<std::string, std::set<std::string>> allowed;
    for (const layer& l : layers) {
        // Lowest first: a layer may only name the layers above it in the table.
        for (const std::string& b : l.below) {
            if (allowed.count(b) == 0) {
                faults.push_back("layers.txt: " + l.name + " uses " + b +
                                 ", which is not a layer below it");
            }
        }
        allowed[l.name] = l.below;
    }
    for (const auto& entry : fs::directory_iterator(src)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && allowed.count(name) == 0) {
            faults.push_back("layers.txt: no row for folder " + name);
        }
    }
    std::map<std::string, std::set<std::string>> uses;
    for (const include_edge& e : read_includes(src)) {
        if (e.from_unit != e.to_unit) {
            uses[e.from_unit].insert(e.to_unit);
        }
        const std::string from = folder_of(e.from_unit);
        const std::string to = folder_of(e.to_unit);
        if (from != to && allowed[from].count(to) == 0) {
            faults.push_back(e.file + ": " + from + " includes " + e.to_unit + ".h of " + to +
                             ", which layers.txt does not allow");
        }
    }
    // Circles between files (a .h and its .cpp as one): every unit must be finished before
    // a unit that uses it is, so a unit met again while still open closes a circle.
    std::map<std::string, int> state; // 1 open, 2 finished
    std::vector<std::string> path;
    std::set<std::string> circles;
    auto visit = [&](auto&& self, const std::string& u) -> void {
        state[u] = 1;
        path.push_back(u);
        for (const std::string& v : uses[u]) {
            if (state[v] == 1) {
                const auto start = std::find(path.begin(), path.end(), v);
                std::vector<std::string> ring(start, path.end());
                std::rotate(ring.begin(), std::min_element(ring.begin(), ring.end()), ring.end());
                std::string text = "circle:";
                for (const std::string& r : ring) {
                    text += " " + r + " ->";
                }
                circles.insert(text + " " + ring.front());
            } else if (state[v] == 0) {
                self(self, v);
            }
        }
        path.pop_back();
        state[u] = 2;
    };
    for (const auto& [u, used] : uses) {
        if (state[u] == 0) {
            visit(visit, u);
        }
    }
    faults.insert(faults.end(), circles.begin(), circles.end());
    std::sort(faults.begin(), faults.end());
    return faults;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    return text;
}

TEST(Layers, SourceTreeIncludesOnlyDownward) {
    const std::vector<std::string> faults = layer_faults(fs::path(KVD_SOURCE_DIR) / "src");
    EXPECT_TRUE(faults.empty()) << joined(faults);
}

TEST(Layers, FixtureWithAnUpwardIncludeAndACircleFails) {
    const std::vector<std::string> faults =
        layer_faults(fs::path(KVD_SOURCE_DIR) / "tests/tree/fixture/src");
    const std::vector<std::string> expected = {
        "circle: high/queue -> high/ring -> high/queue",
        "circle: high/timer -> low/clock -> high/timer",
        "low/clock.h: low includes high/timer.h of high, which layers.txt does not allow",
    };
    EXPECT_EQ(faults, expected) << joined(faults);
}

// docs/architecture.md's table under "## Layers": | folder | may use | why |, a row per layer
// in the table's order, "—" for none.
TEST(Layers, ArchitectureDocumentShowsTheTable) {
    const fs::path root(KVD_SOURCE_DIR);
    const std::vector<layer> layers = read_layers(root / "src/layers.txt");
    const std::string doc = read_file(root / "docs/architecture.md");
    const std::size_t section = doc.find("\n## Layers\n");
    ASSERT_NE(section, std::string::npos) << "docs/architecture.md has no \"## Layers\"";
    std::istringstream in(doc.substr(section + 1));
    const std::regex row(R"(^\|\s*`?([a-z]+)`?\s*\|([^|]*)\|.*\|\s*$)");
    std::vector<layer> shown;
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line) && line.rfind("## ", 0) != 0) {
        std::smatch m;
        if (!std::regex_match(line, m, row) || m[1].str() == "folder") {
            continue;
        }
        layer l{m[1].str(), {}};
        std::istringstream words(std::regex_replace(m[2].str(), std::regex("[,`]"), " "));
        for (std::string w; words >> w;) {
            if (w != "—" && w != "-") {
                l.below.insert(w);
            }
        }
        shown.push_back(l);
    }
    ASSERT_EQ(shown.size(), layers.size()) << "a row per line of src/layers.txt";
    for (std::size_t k = 0; k < layers.size(); ++k) {
        EXPECT_EQ(shown[k].name, layers[k].name) << "row " << k + 1;
        EXPECT_EQ(shown[k].below, layers[k].below) << layers[k].name;
    }
}

} // namespace
