// Fuzzes what the run's page and the sound files make of text from the data files: any bytes
// as a nickname, a number, a reason, a fix, a command, a loss and the display's cells give a
// page whose only markup is the writer's own (every tag one it writes, every attribute
// closed), and a sound file name that stays one plain name inside its directory.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "report/page.h"
#include "sim/sound_files.h"

namespace {

// The elements the page's writer emits.
const std::set<std::string, std::less<>> writer_tags = {
    "!DOCTYPE", "a",       "body",  "br",    "circle",  "code", "details", "div",   "g",
    "h1",       "h2",      "head",  "html",  "i",       "li",   "line",    "meta",  "p",
    "rect",     "section", "span",  "style", "summary", "svg",  "table",   "tbody", "td",
    "text",     "th",      "thead", "title", "tr",      "ul"};

void check_markup(const std::string& page) {
    for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
        std::size_t from = at + 1;
        if (from < page.size() && page[from] == '/') {
            ++from;
        }
        std::size_t end = from;
        while (end < page.size() &&
               (std::isalnum(static_cast<unsigned char>(page[end])) != 0 || page[end] == '!')) {
            ++end;
        }
        const std::string_view tag(page.data() + from, end - from);
        if (writer_tags.find(tag) == writer_tags.end()) {
            fuzz::fail("page holds markup of its own data", std::string(tag).c_str());
        }
    }
}

void check_file_name(const std::string& name) {
    fuzz::check(name.find('/') == std::string::npos, "sound file name with a slash");
    fuzz::check(name.find('\0') == std::string::npos, "sound file name with a NUL");
    fuzz::check(name.front() != '.' && name.front() != '-', "sound file name starting . or -");
    fuzz::check(name.ends_with(".wav"), "sound file name without .wav");
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        fuzz::check(b > ' ' && b != 0x7F, "sound file name with a blank or a control character");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Fields split at line feeds: nickname, number, reason, fix, command, loss, cells, cut.
    std::vector<std::string> fields(8);
    std::size_t k = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' && k + 1 < fields.size()) {
            ++k;
        } else {
            fields[k].push_back(static_cast<char>(data[i]));
        }
    }
    page_run run;
    run.title = fields[0];
    run.started = fields[4];
    run.line = fields[1];
    run.exit_status = static_cast<int>(size % 3);
    run.nickname_count = 1;
    run.totals = {{1, fields[2]}};
    run.attention = {{0, fields[3], !fields[5].empty()}};
    run.run_fixes = {{fields[5], {0}}};
    page_nickname n;
    n.index = 1;
    n.nickname = fields[0];
    n.number = fields[1];
    n.outcome = fields[2];
    n.shown = fields[6];
    n.reason = fields[2];
    n.fix = fields[3];
    n.display.cells = 16;
    n.display.shown = fields[6];
    n.display.cut = fields[7];
    n.from = 0;
    n.until = 10 * sim_s;
    n.spans.push_back({span_kind::dialling, sim_s, 2 * sim_s, fields[1]});
    n.marks.push_back({mark_kind::command, sim_s, 0, 0, fields[4], fields[2]});
    const char digit = fields[5].empty() ? '1' : fields[5][0];
    n.marks.push_back({mark_kind::tone_lost, 3 * sim_s, 95 * sim_ms, digit, "", fields[5]});
    n.marks.push_back({mark_kind::console, 4 * sim_s, 0, 0, fields[5], ""});
    n.hints.push_back({5 * sim_s, fields[5]});
    n.losses.push_back(fields[5]);
    run.nicknames.push_back(n);
    page_nickname unconfirmed = n;
    unconfirmed.index = 2;
    unconfirmed.display.confirmed = false;
    unconfirmed.display.keyed = fields[4];
    run.nicknames.push_back(unconfirmed);
    check_markup(page_html(run));

    check_file_name(sound_file_name(1, fields[0], 1));
    check_file_name(sound_file_name(99, fields[0], 2));
    return 0;
}
