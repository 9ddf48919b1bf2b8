// Fuzzes the reader of the simulation's settings (KVDSIM): any text is either taken, every
// value within its range, or refused with one clear console line; settings that are taken
// then carry a whole pager call (reset, dial, message, hang-up) without a broken event.
#include <string>

#include "modem_stream.h"
#include "sim/phone_network.h"
#include "sim/sim_settings.h"

namespace {

constexpr line_time_ns longest_wait = 600 * sim_s;

void check_ranges(const sim_settings& s) {
    const modem_settings& m = s.modem;
    fuzz::check(m.command_limit >= 1 && m.command_limit <= 255, "command line limit");
    fuzz::check(m.s11_dtmf_ms >= 1 && m.s7_carrier_wait_s >= 1, "tone length or carrier wait");
    fuzz::check(m.dtr_mode <= 2, "&D out of range");
    fuzz::check(m.flow_mode == 0 || m.flow_mode == 3, "&K out of range");
    const subscriber& d = s.network.defaults;
    fuzz::check(d.ring <= longest_wait && d.announcement <= longest_wait, "ring or announce");
    fuzz::check(d.display_length >= 1 && d.display_length <= 255, "display length");
    for (const auto& [number, own] : s.network.numbers) {
        fuzz::check(!number.empty(), "a number without digits");
        fuzz::check(own.display_length.value_or(1) >= 1, "a number's display length");
        fuzz::check(own.ring.value_or(0) <= longest_wait, "a number's ring");
        fuzz::check(own.announcement.value_or(0) <= longest_wait, "a number's announcement");
    }
}

// The commands of one call, paced as the program paces them (one second after each, the
// wait after dialling, the delay after the message).
const std::string call_stream = std::string("\x00\xFE\x03", 3) + "atz\r\xFF\x01" +
                                "atdt0312345678;\r\xFF\x01\xFF\x0C" +
                                "atdt*2*2156185##;\r\xFF\x01\xFF\x05" + "ath0\r\xFF\x01";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sim_settings settings;
    std::string error;
    if (!read_sim_settings(text.c_str(), settings, error)) {
        fuzz::check(error.rfind("Bad KVDSIM setting `", 0) == 0, "refusal without its message");
        fuzz::check(error.size() >= 2 && error.compare(error.size() - 2, 2, "\a\n") == 0,
                    "refusal message not an error line");
        return 0;
    }
    check_ranges(settings);
    int reports = 0;
    phone_network network(settings.network, [&](const call_report&) { ++reports; });
    fuzz::checked_line line(&network);
    hayes_modem modem(settings.modem, line, nullptr);
    const auto* stream = reinterpret_cast<const std::uint8_t*>(call_stream.data());
    network.run_ended(fuzz::drive_modem(modem, line, stream, call_stream.size()));
    // One report per call, and one more for line noise outside any call.
    fuzz::check(reports <= line.calls() + 1, "more reports than calls");
    return 0;
}
