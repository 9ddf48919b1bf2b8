// The run as a page (KVDREPORT=FILE.html): one self-contained HTML file with inline CSS and
// SVG, no script and nothing fetched: the summary on top, then per nickname the pager's
// display as the device shows it and the call on one time axis. Here the page's own model,
// what it draws, and its writer; page_of fills the model from the account of the run.
#pragma once

#include "phone/phone_line.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

// Something that lasted on the call's time axis.
enum class span_kind : std::uint8_t {
    off_hook,     // the line up, from going off hook to going on hook
    blind_wait,   // the modem's wait after going off hook before it dials
    dialling,     // the number's digits
    ringing,      // the called phone rings (ring-back)
    announcement, // the centre has answered and plays its announcement
    refused,      // busy, no answer, no subscriber: what the exchange played instead
    wait,         // the program's wait after the dial command
    delay,        // the program's delay after the message command
};

// Something that happened at one moment (a tone: for its length).
enum class mark_kind : std::uint8_t {
    command,    // a command line the program sent (label: the command; detail: the answer)
    answer,     // a result code from the modem (label)
    ready,      // the centre takes digits from here
    tone_heard, // a touch tone of the message the centre took
    tone_lost,  // a touch tone lost (detail: why)
    closed,     // the "##" that closes the message was heard
    console,    // an error line on the console (label)
    noise,      // line noise changed a character (label)
    line_lost,  // the outside line went away (label)
};

// Text fields hold Shift-JIS as the run has it; the writer converts and escapes them.
struct page_span {
    span_kind kind = span_kind::off_hook;
    line_time_ns from = 0;
    line_time_ns until = 0;
    std::string label;
};

struct page_mark {
    mark_kind kind = mark_kind::command;
    line_time_ns at = 0;
    line_time_ns length = 0; // a tone's
    char digit = 0;
    std::string label;
    std::string detail;
};

// A hint where on the axis it applies: "keyed before the centre was ready (2 s too early)".
struct page_hint {
    line_time_ns at = 0;
    std::string text;
};

// The pager's display: `cells` cells of JIS X 0201 characters (half-width katakana, ASCII,
// 0x5C the yen sign), the cells that did not fit; on a real line the digits keyed instead.
struct page_display {
    bool confirmed = true; // false on a real line: the service does not tell what arrived
    std::size_t cells = 0;
    std::string shown;
    std::string cut;
    std::string keyed; // on a real line
};

struct page_nickname {
    int index = 0;
    std::string nickname;
    std::string number;
    std::string outcome;
    std::string shown; // as the summary gives it
    std::string reason;
    std::string fix;
    page_display display;
    line_time_ns from = 0; // the time axis
    line_time_ns until = 0;
    std::vector<page_span> spans;
    std::vector<page_mark> marks;
    std::vector<page_hint> hints;
    std::vector<std::string> losses; // the report's words for each part that was lost
};

// One outcome of the totals, each on its own: "18 paged".
struct page_total {
    int count = 0;
    std::string outcome;
};

// A nickname not paged whole, as the Needs-attention block names it.
struct page_attention {
    std::size_t nickname = 0; // into page_run::nicknames
    std::string fix;          // its own change (names.kvd, its message), or empty
    bool run_fix = false;     // a change for the whole run mends it too
};

// A change for the whole run, said once: "fix for taro, hanako: delay=14 in kvd.cfg".
struct page_run_fix {
    std::string text;
    std::vector<std::size_t> nicknames; // into page_run::nicknames
};

inline constexpr int page_status_unknown = -1;

struct page_run {
    std::string title;   // the group file as given on the command line
    std::string started; // the run's start, local time: "2026-12-20 21:48 +0900"
    std::string line; // "simulated", "serial device /dev/ttyUSB0", "TCP host:port", "SIP sip:..."
    int exit_status = page_status_unknown;
    bool real_line = false;
    int nickname_count = 0;
    std::vector<page_total> totals; // the outcomes that occurred, in the outcomes' order
    // Every nickname not paged whole, worst first (not called or not paged, then probably
    // not paged, then part or message lost), in group order within each.
    std::vector<page_attention> attention;
    std::vector<page_run_fix> run_fixes;
    std::vector<page_nickname> nicknames;
};

struct run_account;
// The page of a run from its account; the heading's group file, start, line and exit
// status are the caller's to set.
page_run page_of(const run_account& account);

// The line a KVDLINE value (nullptr when unset) names, for the heading: a SIP line by its
// account and server, never more.
std::string page_line_name(const char* kvdline);
// A moment as the heading gives it: local time, "2026-12-20 21:48 +0900".
std::string page_time_text(std::time_t at);

// The whole page as UTF-8 HTML.
std::string page_html(const page_run& run);
// Writes the page to `path` whole or not at all (write_whole_file); false with `error` set to
// the system's reason when it cannot.
bool write_page(const std::string& path, const page_run& run, std::string& error);
