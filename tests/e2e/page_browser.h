// Test helper: a page rendered by headless Chromium through tests/page/check_page.mjs
// (puppeteer-core over the DevTools protocol), read back as what the browser laid out: the
// sections, the displays' text and fonts, the tones on the time axis, any request.
#pragma once

#include "e2e/outside_tools.h"
#include "e2e/program_run.h"

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

struct rendered_tone {
    bool lost = false;
    std::string digit;
    bool visible = false;
    std::string reason;
    double x = 0; // left edge on the page
};

struct rendered_span {
    std::string kind; // off_hook, blind_wait, dialling, ringing, announcement, wait, delay, ...
    bool visible = false;
    double x = 0;
    double width = 0;
};

struct rendered_section {
    std::string id;
    std::string nickname;
    bool visible = false;
    std::string display; // the shown cells, or the digits keyed on a real line
    bool display_visible = false;
    std::string cut;
    bool cut_visible = false;
    std::vector<rendered_tone> tones;
    std::vector<rendered_span> spans;
    std::vector<double> ready;        // where the centre became ready
    std::map<std::string, int> fonts; // family: glyphs drawn in the display

    const rendered_span* span(const std::string& kind) const {
        for (const rendered_span& s : spans) {
            if (s.kind == kind) {
                return &s;
            }
        }
        return nullptr;
    }
};

// A nickname of the Needs-attention block.
struct rendered_attention {
    std::string nickname;
    std::string fix;
    bool visible = false;
};

struct rendered_page {
    bool ok = false; // the browser ran and answered
    std::string failure;
    std::vector<std::string> heading; // started, group file, line, exit status
    std::string first;                // the id of the page's first section
    std::vector<rendered_attention> attention;
    std::vector<std::string> run_fixes;
    std::vector<rendered_section> sections;
    int summary_rows = -1;
    std::vector<std::string> requests;

    const rendered_section* section(const std::string& id) const {
        for (const rendered_section& s : sections) {
            if (s.id == id) {
                return &s;
            }
        }
        return nullptr;
    }
};

inline const std::string page_tools = std::string(KVD_SOURCE_DIR) + "/tests/page";

// Chromium, Node.js and the page test's packages, as tools/test-tools installs them.
inline bool have_browser() {
    return !on_path("node").empty() && access("/usr/bin/chromium", X_OK) == 0 &&
           access((page_tools + "/node_modules/puppeteer-core/package.json").c_str(), R_OK) == 0;
}

inline std::vector<std::string> tab_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
        const std::size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
        if (tab == std::string::npos) {
            return fields;
        }
        from = tab + 1;
    }
}

// Renders `html` (a file) and keeps a screenshot at `screenshot`.
inline rendered_page render_page(const std::string& html, const std::string& screenshot) {
    rendered_page page;
    // The screenshot's folder may not exist yet: whichever test renders first makes it.
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(screenshot).parent_path(), made);
    // Chromium keeps nothing between runs: its profile is fresh, and so is its home.
    const scratch_dir home;
    const std::string& scratch_home = home.path();
    const program_result r =
        run_program(on_path("node"), {{page_tools + "/check_page.mjs", html, screenshot},
                                      {path_setting(), "HOME=" + scratch_home},
                                      page_tools,
                                      "",
                                      90});
    if (r.status != 0) {
        page.failure = "check_page.mjs: status " + std::to_string(r.status) + ": " + r.err;
        return page;
    }
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = tab_fields(line);
        const std::string& kind = f[0];
        if (kind == "section" && f.size() >= 5) {
            rendered_section s;
            s.id = f[1];
            s.nickname = f[2];
            s.visible = f[3] == "1";
            page.sections.push_back(s);
        } else if (kind == "summary" && f.size() >= 2) {
            page.summary_rows = std::stoi(f[1]);
        } else if (kind == "heading" && f.size() >= 5) {
            page.heading.assign(f.begin() + 1, f.begin() + 5);
        } else if (kind == "first" && f.size() >= 2) {
            page.first = f[1];
        } else if (kind == "attention" && f.size() >= 4) {
            page.attention.push_back({f[1], f[2], f[3] == "1"});
        } else if (kind == "runfix" && f.size() >= 2) {
            page.run_fixes.push_back(f[1]);
        } else if (kind == "request" && f.size() >= 2) {
            page.requests.push_back(f[1]);
        } else if (!page.sections.empty() && f.size() >= 3) {
            rendered_section& s = page.sections.back();
            if (kind == "display" && f.size() >= 4) {
                s.display = f[2];
                s.display_visible = f[3] == "1";
            } else if (kind == "cut" && f.size() >= 4) {
                s.cut = f[2];
                s.cut_visible = f[3] == "1";
            } else if (kind == "tone" && f.size() >= 7) {
                s.tones.push_back({f[2] == "lost", f[3], f[4] == "1", f[5], std::stod(f[6])});
            } else if (kind == "span" && f.size() >= 6) {
                s.spans.push_back({f[2], f[3] == "1", std::stod(f[4]), std::stod(f[5])});
            } else if (kind == "ready" && f.size() >= 3) {
                s.ready.push_back(std::stod(f[2]));
            } else if (kind == "font" && f.size() >= 4) {
                for (rendered_section& owner : page.sections) {
                    if (owner.id == f[1]) {
                        owner.fonts[f[2]] += std::stoi(f[3]);
                    }
                }
            }
        }
    }
    page.ok = true;
    return page;
}

} // namespace e2e
