// The page's HTML: every text from the run is converted from Shift-JIS to UTF-8 and escaped
// before it goes in, so a nickname or a message can only ever be text on the page. The time
// axis is SVG drawn here at a fixed width; the page holds no script and names no outside
// resource, so it reads the same offline and on paper.
#include "report/page.h"

#include "platform/text_conversion.h"
#include "platform/user_charset.h"
#include "report/whole_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// ---- Text.

constexpr std::string_view replacement_character = "\xEF\xBF\xBD"; // U+FFFD
const std::string page_codeset = "UTF-8";

// UTF-8 of code page 932 text (data files, the account's words, the modem's answers): a byte
// that is not text is shown as \xHH, since a control character or DEL raw in HTML is a parse
// error and a terminal's control in the page's source; the escape needs no HTML escaping.
std::string utf8_of(std::string_view text) {
    return text_shown_in(text, page_codeset, {.yen_sign = false, .line_feeds_end_lines = false});
}

// UTF-8 text escaped for HTML content and attribute values alike.
std::string escaped(std::string_view utf8) {
    std::string out;
    for (const char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Shift-JIS from the run, ready to go into the page.
std::string html(std::string_view sjis) {
    return escaped(utf8_of(sjis));
}

// One display cell (a JIS X 0201 byte) as UTF-8: half-width katakana from U+FF61, 0x5C the
// yen sign and 0x7E the overline as the pager's character set has them (and glibc's
// SHIFT_JIS reads its single bytes), ASCII as itself; a control byte or one the set lacks as
// U+FFFD.
std::string cell_text(char cell) {
    const auto b = static_cast<unsigned char>(cell);
    constexpr unsigned char first_kana = 0xA1;
    constexpr unsigned char last_kana = 0xDF;
    constexpr unsigned char first_printable = 0x20;
    constexpr unsigned char del = 0x7F;
    const bool kana = b >= first_kana && b <= last_kana;
    std::string out;
    if ((!kana && (b < first_printable || b >= del)) ||
        !text_conversion("UTF-8", "SHIFT_JIS").append_whole(std::string_view(&cell, 1), out)) {
        return std::string(replacement_character);
    }
    return escaped(out);
}

std::string seconds_text(line_time_ns t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(t) / sim_s);
    return text;
}

// ---- The style sheet: a liquid-crystal display, the axis' colours, print rules.

constexpr std::string_view style = R"css(
:root { --heard: #2e7d32; --lost: #c62828; --wait: #bbdefb; --delay: #ffe0b2; --ink: #222; }
* { box-sizing: border-box; }
body { font-family: "IPAPGothic", "IPAGothic", "Noto Sans CJK JP", sans-serif; color: var(--ink);
  margin: 24px auto; max-width: 1040px; padding: 0 16px; line-height: 1.45; }
h1 { font-size: 1.5em; margin: 0 0 4px; }
h2 { font-size: 1.2em; margin: 0 0 8px; }
.run { color: #555; margin: 0 0 18px; }
#attention { border: 2px solid #555; border-radius: 8px; padding: 10px 16px; margin: 0 0 18px; }
#attention ul { margin: 6px 0; padding-left: 20px; } #attention li { margin: 6px 0; }
#attention .fix { display: block; }
.run-fix { font-weight: 600; margin: 4px 0; }
ul.totals { margin: 4px 0; padding-left: 20px; } p.count { margin: 8px 0 0; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid #ddd; vertical-align: top; }
th { background: #f3f3f3; font-weight: 600; }
.outcome { display: inline-block; padding: 0 8px; border-radius: 10px; color: #fff;
  white-space: nowrap; background: #757575; }
.outcome.paged { background: var(--heard); }
.outcome.part-lost { background: #ef6c00; }
.outcome.not-paged, .outcome.probably-not-paged { background: var(--lost); }
.outcome.unconfirmed { background: #1565c0; }
.mono, .cell, code { font-family: "IPAGothic", "Noto Sans Mono CJK JP", monospace; }
section.nickname { border: 1px solid #ccc; border-radius: 8px; padding: 14px 16px;
  margin: 22px 0; break-inside: avoid; }
section.nickname h2 .number { color: #666; font-weight: normal; margin-left: 10px; }
.pager { display: flex; align-items: flex-end; gap: 14px; flex-wrap: wrap; margin: 6px 0 12px; }
.display { display: flex; align-items: center; gap: 10px; }
.lcd { display: inline-flex; padding: 10px 12px; border-radius: 6px;
  background: #a8bc8e; border: 4px solid #3b3f36; box-shadow: inset 0 0 8px #6f7f5c; }
.cell { display: inline-block; width: 0.62em; height: 1.3em; font-size: 30px; line-height: 1.3em;
  text-align: center; color: #1d2417; background: rgba(0, 0, 0, 0.05); margin-right: 2px; }
.cut { display: inline-flex; align-items: center; padding: 4px 8px; border: 1px dashed #aaa;
  border-radius: 6px; }
.cut .cell { color: #9e9e9e; background: #eee; font-size: 22px; }
.cut .what, .unconfirmed .what { color: #777; font-size: 0.85em; margin-right: 6px; }
.unconfirmed .shown { font-size: 22px; padding: 8px 12px; background: #eceff1;
  border-radius: 6px; letter-spacing: 1px; }
.unconfirmed .note { color: #1565c0; font-weight: 600; }
.mode { color: #666; font-size: 0.85em; }
svg.timeline { width: 100%; height: auto; display: block; margin: 4px 0; }
svg text { font-family: "IPAPGothic", "IPAGothic", sans-serif; font-size: 11px; fill: #333; }
svg .lane { font-weight: 600; fill: #555; }
svg .grid { stroke: #e6e6e6; }
svg .axis { stroke: #999; }
.span-off_hook { fill: #eeeeee; } .span-blind_wait { fill: #d7ccc8; }
.span-dialling { fill: #8d6e63; } g.dialling text { fill: #fff; } .span-ringing { fill: #fff59d; }
.span-announcement { fill: #e1bee7; } .span-refused { fill: #ef9a9a; }
.span-wait { fill: var(--wait); } .span-delay { fill: var(--delay); }
.tone.heard { fill: var(--heard); } .tone.lost { fill: var(--lost); }
.command-mark { stroke: #37474f; stroke-width: 1.5; }
.ready-mark { stroke: #6a1b9a; stroke-width: 1.5; stroke-dasharray: 4 3; }
.hint-mark { stroke: #ef6c00; stroke-width: 2; }
svg text.hint { fill: #e65100; font-weight: 600; }
.keys { font-size: 15px; word-break: break-all; margin: 4px 0; }
.key.heard { color: var(--heard); } .key.lost { color: var(--lost); text-decoration: line-through; }
.legend span { display: inline-block; margin-right: 14px; font-size: 0.85em; }
.legend i { display: inline-block; width: 12px; height: 10px; margin-right: 4px; }
ul.losses { margin: 6px 0; padding-left: 20px; color: var(--lost); }
p.hint { color: #e65100; font-weight: 600; margin: 6px 0; }
details { margin-top: 6px; }
table.commands td { font-size: 0.9em; }
@media print { body { margin: 0; max-width: none; } section.nickname { border-color: #999; } }
)css";

// ---- The time axis.

constexpr int svg_width = 1000;
constexpr int plot_left = 96;
constexpr int plot_right = 990;
constexpr int axis_y = 22;
constexpr int program_y = 34;
constexpr int line_y = 86;
constexpr int tones_y = 124;
constexpr int waits_y = 170;
constexpr int hints_y = 208;
constexpr int lane_height = 26;
constexpr int svg_height = 244;
constexpr std::size_t command_label_chars = 16;

struct axis {
    line_time_ns from;
    line_time_ns until;

    double x(line_time_ns t) const {
        const line_time_ns span = until > from ? until - from : 1;
        const line_time_ns at = std::clamp(t, from, until);
        return plot_left + static_cast<double>(at - from) * (plot_right - plot_left) /
                               static_cast<double>(span);
    }
};

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Seconds between ticks: about ten ticks over the axis.
line_time_ns tick_step(line_time_ns span) {
    constexpr line_time_ns steps[] = {sim_s / 10, sim_s / 5,  sim_s / 2,  sim_s,      2 * sim_s,
                                      5 * sim_s,  10 * sim_s, 20 * sim_s, 30 * sim_s, 60 * sim_s};
    for (const line_time_ns s : steps) {
        if (span / s <= 12) {
            return s;
        }
    }
    return 120 * sim_s;
}

void draw_axis(const axis& a, std::string& out) {
    const line_time_ns step = tick_step(a.until - a.from);
    for (line_time_ns t = 0; a.from + t <= a.until; t += step) {
        const std::string x = number(a.x(a.from + t));
        out += "<line class=\"grid\" x1=\"" + x + "\" y1=\"" + std::to_string(axis_y) + "\" x2=\"" +
               x + "\" y2=\"" + std::to_string(svg_height - 8) + "\"/>";
        out +=
            "<text x=\"" + x + "\" y=\"" + std::to_string(axis_y - 6) +
            "\" text-anchor=\"middle\">" + std::to_string(t / sim_s) +
            (step < sim_s && t % sim_s != 0 ? "." + std::to_string(t % sim_s / (sim_s / 10)) : "") +
            " s</text>";
    }
    out += "<line class=\"axis\" x1=\"" + std::to_string(plot_left) + "\" y1=\"" +
           std::to_string(axis_y) + "\" x2=\"" + std::to_string(plot_right) + "\" y2=\"" +
           std::to_string(axis_y) + "\"/>";
    const struct {
        int y;
        const char* name;
    } lanes[] = {{program_y, "program"},
                 {line_y, "line"},
                 {tones_y, "tones"},
                 {waits_y, "wait, delay"},
                 {hints_y, "hints"}};
    for (const auto& lane : lanes) {
        out += "<text class=\"lane\" x=\"4\" y=\"" + std::to_string(lane.y + 16) + "\">" +
               lane.name + "</text>";
    }
}

std::string title_of(std::string_view text) {
    return "<title>" + std::string{text} + "</title>";
}

void draw_span(const axis& a, const page_span& s, std::string& out) {
    static constexpr const char* names[] = {"off_hook",     "blind_wait", "dialling", "ringing",
                                            "announcement", "refused",    "wait",     "delay"};
    const char* name = names[static_cast<int>(s.kind)];
    const bool program_span = s.kind == span_kind::wait || s.kind == span_kind::delay;
    const int y = program_span ? waits_y : line_y;
    const double x1 = a.x(s.from);
    const double w = std::max(1.0, a.x(s.until) - x1);
    const std::string label = html(s.label);
    out += "<g class=\"span " + std::string{name} + "\"><rect class=\"span-" + name + "\" x=\"" +
           number(x1) + "\" y=\"" + std::to_string(y) + "\" width=\"" + number(w) + "\" height=\"" +
           std::to_string(lane_height) + "\">" +
           title_of(label + " " + seconds_text(s.until - s.from)) + "</rect>";
    // A label where it fits inside the span.
    constexpr double label_char_width = 6.5;
    constexpr double label_margin = 8.0;
    if (!label.empty() &&
        w > label_char_width * static_cast<double>(s.label.size()) + label_margin &&
        s.kind != span_kind::off_hook) {
        out += "<text x=\"" + number(x1 + 4) + "\" y=\"" + std::to_string(y + 17) + "\">" + label +
               "</text>";
    }
    out += "</g>";
}

void draw_command(const axis& a, const page_mark& m, int row, std::string& out) {
    const double x = a.x(m.at);
    const std::string text = html(m.label);
    std::string shown = m.label.size() > command_label_chars
                            ? html(m.label.substr(0, command_label_chars - 1)) + "\xE2\x80\xA6"
                            : text;
    const int y = program_y + 12 + row * 14;
    out += "<g class=\"mark command\"><line class=\"command-mark\" x1=\"" + number(x) + "\" y1=\"" +
           std::to_string(program_y) + "\" x2=\"" + number(x) + "\" y2=\"" +
           std::to_string(line_y + lane_height) + "\"/><text x=\"" + number(x + 3) + "\" y=\"" +
           std::to_string(y) + "\">" + shown + "</text>" +
           title_of(text + (m.detail.empty() ? "" : " \xE2\x86\x92 " + html(m.detail))) + "</g>";
}

void draw_tone(const axis& a, const page_mark& m, std::string& out) {
    const bool lost = m.kind == mark_kind::tone_lost;
    const double x = a.x(m.at);
    const double w = std::max(1.5, a.x(m.at + m.length) - x);
    const std::string digit = escaped(std::string(1, m.digit));
    const std::string reason = html(m.detail);
    out += std::string{"<rect class=\"tone "} + (lost ? "lost" : "heard") + "\" data-digit=\"" +
           digit + "\" data-reason=\"" + reason + "\" x=\"" + number(x) + "\" y=\"" +
           std::to_string(tones_y + (lost ? 13 : 0)) + "\" width=\"" + number(w) +
           "\" height=\"13\">" +
           title_of(digit + (lost ? " lost: " + reason : " heard") + " at " +
                    seconds_text(m.at - a.from)) +
           "</rect>";
}

void draw_ready(const axis& a, const page_mark& m, std::string& out) {
    const std::string x = number(a.x(m.at));
    out += "<g class=\"mark ready\"><line class=\"ready-mark\" x1=\"" + x + "\" y1=\"" +
           std::to_string(line_y - 4) + "\" x2=\"" + x + "\" y2=\"" +
           std::to_string(tones_y + lane_height + 4) + "\"/><text x=\"" + x + "\" y=\"" +
           std::to_string(tones_y + lane_height + 15) + "\" text-anchor=\"middle\">ready</text>" +
           title_of("the centre takes digits from " + seconds_text(m.at - a.from)) + "</g>";
}

void draw_event(const axis& a, const page_mark& m, std::string& out) {
    const std::string x = number(a.x(m.at));
    out += "<g class=\"mark event\"><circle cx=\"" + x + "\" cy=\"" +
           std::to_string(program_y + 44) + "\" r=\"4\" fill=\"#c62828\"/>" +
           title_of(html(m.label)) + "</g>";
}

void draw_hint(const axis& a, const page_hint& h, std::string& out) {
    const double x = a.x(h.at);
    // Anchored so that the words stay inside the drawing.
    const char* anchor = x > (plot_left + plot_right) / 2.0 ? "end" : "start";
    const double text_x = x > (plot_left + plot_right) / 2.0 ? x - 6 : x + 6;
    out += "<g class=\"mark hint\"><line class=\"hint-mark\" x1=\"" + number(x) + "\" y1=\"" +
           std::to_string(tones_y) + "\" x2=\"" + number(x) + "\" y2=\"" +
           std::to_string(hints_y + 20) + "\"/><text class=\"hint\" x=\"" + number(text_x) +
           "\" y=\"" + std::to_string(hints_y + 16) + "\" text-anchor=\"" + anchor + "\">" +
           html(h.text) + "</text></g>";
}

void draw_timeline(const page_nickname& n, std::string& out) {
    const axis a{n.from, n.until};
    out += "<svg class=\"timeline\" viewBox=\"0 0 " + std::to_string(svg_width) + " " +
           std::to_string(svg_height) +
           "\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\"><title>The call of " +
           html(n.nickname) + " on one time axis</title>";
    draw_axis(a, out);
    for (const page_span& s : n.spans) {
        draw_span(a, s, out);
    }
    int row = 0;
    for (const page_mark& m : n.marks) {
        switch (m.kind) {
        case mark_kind::command:
            draw_command(a, m, row, out);
            row = (row + 1) % 3;
            break;
        case mark_kind::tone_heard:
        case mark_kind::tone_lost:
            draw_tone(a, m, out);
            break;
        case mark_kind::ready:
            draw_ready(a, m, out);
            break;
        case mark_kind::answer:
        case mark_kind::closed:
            break;
        case mark_kind::console:
        case mark_kind::noise:
        case mark_kind::line_lost:
            draw_event(a, m, out);
            break;
        }
    }
    for (const page_hint& h : n.hints) {
        draw_hint(a, h, out);
    }
    out += "</svg>";
}

// ---- The parts of a section.

std::string outcome_class(std::string_view outcome) {
    if (outcome == "paged") {
        return "paged";
    }
    if (outcome == "paged, part lost") {
        return "part-lost";
    }
    if (outcome == "probably not paged") {
        return "probably-not-paged";
    }
    if (outcome == "keyed, not confirmed") {
        return "unconfirmed";
    }
    return "not-paged";
}

void draw_display(const page_display& d, std::string& out) {
    if (!d.confirmed) {
        out += "<div class=\"display unconfirmed\"><span class=\"what\">keyed</span><span "
               "class=\"shown mono\">" +
               html(d.keyed) + "</span><span class=\"note\">not confirmed</span></div>";
        return;
    }
    out += "<div class=\"display\"><div class=\"lcd shown\" title=\"the pager's display, " +
           std::to_string(d.cells) + " characters\">";
    for (std::size_t i = 0; i < std::max(d.cells, d.shown.size()); ++i) {
        out += i < d.shown.size() ? "<span class=\"cell\">" + cell_text(d.shown[i]) + "</span>"
                                  : std::string{"<span class=\"cell\"></span>"};
    }
    out += "</div>";
    if (!d.cut.empty()) {
        out += "<div class=\"cut\"><span class=\"what\">cut</span>";
        for (const char c : d.cut) {
            out += "<span class=\"cell\">" + cell_text(c) + "</span>";
        }
        out += "</div>";
    }
    out += "</div>";
}

void draw_keys(const page_nickname& n, std::string& out) {
    bool any = false;
    std::string keys = "<p class=\"keys mono\">";
    for (const page_mark& m : n.marks) {
        if (m.kind != mark_kind::tone_heard && m.kind != mark_kind::tone_lost) {
            continue;
        }
        any = true;
        const bool lost = m.kind == mark_kind::tone_lost;
        keys += std::string{"<span class=\"key "} + (lost ? "lost" : "heard") + "\" title=\"" +
                (lost ? "lost: " + html(m.detail) : std::string{"heard"}) + "\">" +
                escaped(std::string(1, m.digit)) + "</span>";
    }
    if (any) {
        out += keys + "</p>";
    }
}

void draw_commands(const page_nickname& n, std::string& out) {
    std::string rows;
    for (const page_mark& m : n.marks) {
        if (m.kind != mark_kind::command) {
            continue;
        }
        rows += "<tr><td>" + seconds_text(m.at - n.from) + "</td><td><code>" + html(m.label) +
                "</code></td><td>" + html(m.detail) + "</td></tr>";
    }
    if (rows.empty()) {
        return;
    }
    out += "<details open><summary>Commands and answers</summary><table class=\"commands\">"
           "<thead><tr><th>at</th><th>command</th><th>answer</th></tr></thead><tbody>" +
           rows + "</tbody></table></details>";
}

void draw_nickname(const page_nickname& n, std::string& out) {
    const std::string id = "n" + std::to_string(n.index);
    out += "<section class=\"nickname\" id=\"" + id + "\" data-nickname=\"" + html(n.nickname) +
           "\"><h2>" + std::to_string(n.index) + ". " + html(n.nickname) +
           "<span class=\"number mono\">" + html(n.number) + "</span></h2>";
    out += "<div class=\"pager\">";
    draw_display(n.display, out);
    out += "<span class=\"outcome " + outcome_class(n.outcome) + "\">" + html(n.outcome) +
           "</span></div>";
    if (!n.reason.empty()) {
        out += "<p>" + html(n.reason) + "</p>";
    }
    if (n.until > n.from) {
        draw_timeline(n, out);
        out += "<p class=\"legend\"><span><i class=\"tone-heard\" style=\"background:#2e7d32\">"
               "</i>tone heard</span><span><i style=\"background:#c62828\"></i>tone lost</span>"
               "<span><i style=\"background:#bbdefb\"></i>wait</span><span><i "
               "style=\"background:#ffe0b2\"></i>delay</span><span><i "
               "style=\"background:#fff59d\"></i>ringing</span><span><i "
               "style=\"background:#e1bee7\"></i>announcement</span></p>";
    }
    draw_keys(n, out);
    if (!n.losses.empty()) {
        out += "<ul class=\"losses\">";
        for (const std::string& loss : n.losses) {
            out += "<li>" + html(loss) + "</li>";
        }
        out += "</ul>";
    }
    for (const page_hint& h : n.hints) {
        out += "<p class=\"hint\">" + html(h.text) + "</p>";
    }
    if (!n.fix.empty()) {
        out += "<p>Fix: " + html(n.fix) + "</p>";
    }
    draw_commands(n, out);
    out += "</section>";
}

// The totals, one outcome to an item.
void draw_totals(const page_run& run, std::string& out) {
    out += "<p class=\"count\">" + std::to_string(run.nickname_count) +
           (run.nickname_count == 1 ? " nickname" : " nicknames") + "</p><ul class=\"totals\">";
    if (run.nickname_count == 0) {
        out += "<li>nobody was paged</li>";
    }
    for (const page_total& t : run.totals) {
        out += "<li>" + std::to_string(t.count) + " " + html(t.outcome) + "</li>";
    }
    out += "</ul>";
}

void draw_summary(const page_run& run, std::string& out) {
    out += "<section id=\"summary\"><h2>Summary</h2><table><thead><tr><th>#</th>"
           "<th>nickname</th><th>number</th><th>outcome</th><th>pager shows</th><th>why, "
           "fix</th></tr></thead><tbody>";
    for (const page_nickname& n : run.nicknames) {
        std::string why = html(n.reason);
        if (!n.fix.empty()) {
            why += (why.empty() ? "" : "<br>") + std::string{"fix: "} + html(n.fix);
        }
        out += "<tr><td>" + std::to_string(n.index) + "</td><td><a href=\"#n" +
               std::to_string(n.index) + "\">" + html(n.nickname) + "</a></td><td class=\"mono\">" +
               html(n.number) + "</td><td><span class=\"outcome " + outcome_class(n.outcome) +
               "\">" + html(n.outcome) + "</span></td><td class=\"mono\">" + html(n.shown) +
               "</td><td>" + why + "</td></tr>";
    }
    out += "</tbody></table>";
    draw_totals(run, out);
    out += "</section>";
}

// The heading's line: when the run started, from which group file, on which line, and the
// exit status it ended with.
void draw_run_line(const page_run& run, std::string& out) {
    out += "<p class=\"run\" id=\"heading\">";
    if (!run.started.empty()) {
        out += "<span class=\"started\">" + html(run.started) + "</span> \xC2\xB7 ";
    }
    out +=
        "group file <code class=\"group\">" + html(run.title) +
        "</code> \xC2\xB7 line <span class=\"line\">" +
        html(run.line.empty() ? (run.real_line ? "outside (real line)" : "simulated") : run.line) +
        "</span>";
    if (run.exit_status != page_status_unknown) {
        out += " \xC2\xB7 <span class=\"status\" data-status=\"" + std::to_string(run.exit_status) +
               "\">exit status " + std::to_string(run.exit_status) + "</span>";
    }
    out += "</p>";
}

// One nickname not paged whole: who, what became of it, why and what mends it.
void draw_attention_item(const page_run& run, const page_attention& a, std::string& out) {
    const page_nickname& n = run.nicknames[a.nickname];
    out += "<li data-nickname=\"" + html(n.nickname) + "\"><a href=\"#n" + std::to_string(n.index) +
           "\">" + std::to_string(n.index) + ". " + html(n.nickname) +
           "</a> <span class=\"outcome " + outcome_class(n.outcome) + "\">" + html(n.outcome) +
           "</span>";
    if (!n.reason.empty()) {
        out += " <span class=\"why\">" + html(n.reason) + "</span>";
    }
    if (!a.fix.empty() || a.run_fix) {
        out += " <span class=\"fix\">fix: " + html(a.fix) +
               (a.run_fix
                    ? std::string{a.fix.empty() ? "" : "; "} + "the change for the whole run above"
                    : "") +
               "</span>";
    }
    out += "</li>";
}

// Everyone not paged whole, worst first, and each change for the whole run said once with
// whom it mends: the answer to the run comes before its details.
void draw_attention(const page_run& run, std::string& out) {
    out += "<section id=\"attention\"><h2>Needs attention</h2>";
    for (const page_run_fix& f : run.run_fixes) {
        out += "<p class=\"run-fix\">" + html(f.text) + "</p>";
    }
    if (run.attention.empty()) {
        out += "<p class=\"none\">No nickname: every one was paged whole or keyed.</p>";
    } else {
        out += "<ul class=\"attention\">";
        for (const page_attention& a : run.attention) {
            draw_attention_item(run, a, out);
        }
        out += "</ul>";
    }
    out += "</section>";
}

} // namespace

std::string page_html(const page_run& run) {
    std::string out = "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">"
                      "<meta name=\"viewport\" content=\"width=device-width\">"
                      // Nothing of the page may come from anywhere but the page itself.
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                      "'none'; style-src 'unsafe-inline'; img-src data:\">"
                      "<title>Kelvadin: " +
                      html(run.title) + "</title><style>";
    out += style;
    out += "</style></head><body><h1>Kelvadin: " + html(run.title) + "</h1>";
    draw_run_line(run, out);
    draw_attention(run, out);
    draw_summary(run, out);
    for (const page_nickname& n : run.nicknames) {
        draw_nickname(n, out);
    }
    out += "</body></html>\n";
    return out;
}

bool write_page(const std::string& path, const page_run& run, std::string& error) {
    int failure = 0;
    if (!write_whole_file(path, page_html(run), failure)) {
        error = std::strerror(failure);
        return false;
    }
    return true;
}
