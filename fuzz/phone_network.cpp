// Fuzzes the phone network, paging centre and pager display behind the simulated modem: the
// modem is driven by an arbitrary stream (see modem_stream.h) and dials into the network,
// whose numbers are pagers with short or long displays, or busy, unanswered or unknown by the
// whole number. Every call is reported at most once (line noise outside a call once more), and what
// a report says stays within the page.
#include <string>

#include "modem_stream.h"
#include "report/report_lines.h"
#include "sim/phone_network.h"

namespace {

network_settings settings_for(std::uint8_t b) {
    network_settings s;
    s.defaults.ring = (b & 0x01) != 0 ? 0 : 4 * sim_s;
    s.defaults.announcement = (b & 0x02) != 0 ? 0 : 2 * sim_s;
    s.defaults.display_length = (b & 0x04) != 0 ? 1 : default_display_length;
    s.numbers["1"].kind = subscriber_kind::busy;
    s.numbers["2"].kind = subscriber_kind::no_answer;
    s.numbers["3"].kind = subscriber_kind::unknown;
    s.numbers["4"].display_length = 0;
    return s;
}

void check_report(const call_report& call, std::size_t display_length) {
    const std::string digits = "0123456789ABCD*#";
    fuzz::check(call.accepted.find_first_not_of(digits) == std::string::npos,
                "accepted digits that are no keys");
    fuzz::check(call.page.shown.size() <= display_length || display_length == 0,
                "the display shows more than it holds");
    fuzz::check(!call.received || !call.not_paged, "a page both received and not paged");
    for (const std::string& line : call_lines(call, "kvdsim: ")) {
        fuzz::check(line.find('\n') == std::string::npos, "a report line holds a line end");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const network_settings settings = settings_for(data[1]);
    int reports = 0;
    int calls = 0;
    {
        phone_network network(settings, [&](const call_report& call) {
            ++reports;
            check_report(call, settings.at(call.number).display_length);
        });
        fuzz::checked_line line(&network);
        hayes_modem modem(fuzz::modem_settings_from(data[0]), line, nullptr);
        // data[1] picked the network; the stream follows it.
        const line_time_ns end = fuzz::drive_modem(modem, line, data + 1, size - 1);
        network.run_ended(end);
        calls = line.calls();
    }
    // One report per call, and one more for line noise outside any call.
    fuzz::check(reports <= calls + 1, "more reports than calls");
    return 0;
}
