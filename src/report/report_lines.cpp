// The report's lines: the page as the pager shows it, each loss with its reason and the hint
// of how much time it lacked, the line noise, and the outcome of a nickname no call shows.
#include "report/report_lines.h"

#include "account/account_fix.h"
#include "account/account_words.h"
#include "report/report_stream.h"
#include "sim/dial_string.h"

#include <cstdio>
#include <memory>

namespace {

constexpr std::string_view simulated_prefix = "kvdsim: ";
constexpr std::string_view outside_prefix = "kvdline: ";

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

// A character of a command line as the report shows it: itself when printable ASCII.
std::string shown_byte(std::uint8_t c) {
    constexpr std::uint8_t first_printable = 0x20;
    constexpr std::uint8_t last_printable = 0x7E;
    if (c >= first_printable && c <= last_printable && c != '"') {
        return std::string(1, static_cast<char>(c));
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    return hex;
}

// What the user would change: a wait that was too short (as much as the summary's fix adds
// to it), a delay that ended the keying, in whole seconds as the files count them.
std::string time_hint(const call_report& call, const page_loss& loss) {
    if (loss.reason == loss_reason::before_ready) {
        const int early = early_seconds(call, loss, wait_second_at(default_display_rate));
        return early == 0 ? "" : " (" + std::to_string(early) + " s too early)";
    }
    if (loss.seconds_short == 0) {
        return {};
    }
    return " (" + std::to_string(loss.seconds_short) + " s more needed)";
}

std::string noise_text(const noise_hits& noise) {
    return "line noise changed " + std::to_string(noise.count) +
           (noise.count == 1 ? " character" : " characters") + " from the program (first " +
           quoted(shown_byte(noise.first_sent)) + " arrived as " +
           quoted(shown_byte(noise.first_arrived)) + ")";
}

// The nickname and its number, as every line of it begins.
std::string lead_of(const nickname_account& n, bool real_line) {
    std::string lead{real_line ? outside_prefix : simulated_prefix};
    lead += n.nickname;
    lead += ' ';
    return lead;
}

} // namespace

std::vector<std::string> call_lines(const call_report& call, std::string_view lead) {
    std::string head{lead};
    if (!call.number.empty()) {
        head += call.number;
        head += ' ';
    }
    std::vector<std::string> lines;
    if (call.received) {
        lines.push_back(head + "shows " + quoted(call.page.shown) + " received " +
                        quoted(call.accepted));
    }
    for (const page_loss& loss : call.losses) {
        // Built by appending: g++ 12 at -O3 gives a false overlap warning (-Wrestrict) for
        // a literal joined to a string with operator+ here.
        std::string text = head;
        text.append("lost");
        if (!loss.what.empty()) {
            text.append(" ").append(quoted(loss.what));
        }
        text.append(": ").append(loss_text(loss.reason)).append(time_hint(call, loss));
        lines.push_back(text);
    }
    if (call.not_paged) {
        lines.push_back(head + "not paged: " + loss_text(*call.not_paged));
    }
    if (call.noise.count != 0) {
        lines.push_back(head + noise_text(call.noise));
    }
    return lines;
}

std::vector<std::string> nickname_call_lines(const nickname_account& n, std::size_t k,
                                             bool real_line) {
    call_report call = n.calls[k];
    // A call to the nickname's number shows it as the file writes it ("03-1111-0006"); one
    // that went elsewhere shows the digits the modem dialled.
    if (!n.number.empty() && dialled_digits_of(call.number) == dialled_digits_of(n.number)) {
        call.number = n.number;
    }
    return call_lines(call, lead_of(n, real_line));
}

std::vector<std::string> outcome_lines(const nickname_account& n, bool real_line, bool calls_told) {
    if (calls_told && !real_line && n.result != outcome::not_called) {
        return {};
    }
    std::vector<std::string> lines;
    std::string line = lead_of(n, real_line);
    if (!n.number.empty()) {
        line += n.number + " ";
    }
    line += outcome_name(n.result);
    if (!n.reason.empty()) {
        line += ": " + n.reason;
    }
    lines.push_back(line);
    return lines;
}

phone_network::report_sink stderr_call_lines() {
    auto stream = std::make_shared<report_stream>();
    return [stream](const call_report& call) { stream->write(call_lines(call, simulated_prefix)); };
}
