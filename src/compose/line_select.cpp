// The program's serial line: the choice of far end, the machine it is plugged into, and
// the order in which they are put together and taken apart.
#include "compose/line_select.h"

#include "account/account.h"
#include "ground/port_codes.h"
#include "ground/run_state.h"
#include "line/outside_line.h"
#include "line/sip_line.h"
#include "machine/machine.h"
#include "message/message_choice.h"
#include "phone/line_trace.h"
#include "platform/break_signals.h"
#include "platform/checked_output.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "run/run_driver.h"
#include "sim/call_recorder.h"
#include "sim/hayes_modem.h"
#include "sim/line_audio.h"
#include "sim/modem_far_end.h"
#include "sim/phone_network.h"
#include "sim/sim_settings.h"
#include "sim/sound_files.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

namespace {

// Interrupt-level switch readings that the driver maps to a line of its own for each board
// channel: NEC's board reads two switch bits, AIWA's three (channel 1's reading is then
// translated by the driver: 2 -> 5, 4 -> 1).
constexpr std::uint8_t nec_switch[2] = {0, 2};  // master IR3, slave IR4
constexpr std::uint8_t aiwa_switch[2] = {0, 4}; // master IR3, master IR5
constexpr int board_channels = 2;

} // namespace

// The parts of one line, in the order they are built; destroyed in reverse, so that the far end
// leaves the cable before the machine goes.
struct line_session {
    line_watchers watchers;
    std::unique_ptr<machine> computer;
    std::unique_ptr<phone_network> network;
    std::unique_ptr<line_trace> trace;
    std::unique_ptr<audio_phone_line> audio;
    std::unique_ptr<sip_line> sip;
    std::unique_ptr<traced_phone_line> traced;
    std::unique_ptr<hayes_modem> modem;
    std::unique_ptr<modem_far_end> far;
    std::unique_ptr<outside_line> outside;
    int channel = 0;
    bool finished = false;
};

namespace {

// The run driver's line, the one installed under the platform operations.
line_handle session;
line_watchers run_watchers;
line_totals last_totals;
// 10 R scan lines a second, R the display's rate in units of 10 Hz.
constexpr std::uint64_t ns_per_10hz_cycle = 100'000'000;

machine_settings settings_for(std::uint8_t vendor, std::uint8_t address,
                              const line_options& options) {
    machine_settings settings;
    // DOS keeps the date and time of the computer it runs on.
    settings.dos_time_s = static_cast<std::uint32_t>(std::time(nullptr));
    settings.dos_call_ns = options.dos_call_ns;
    // An outside line runs at its own pace: the machine keeps to the wall clock then.
    settings.pacing = options.kind == line_kind::simulated_modem ? clock_pacing::virtual_time
                                                                 : clock_pacing::real_time;
    settings.board.present = true;
    const bool nec = vendor == vendor_nec;
    settings.board.maker = nec ? board_maker::nec : board_maker::aiwa;
    settings.board.address = address;
    for (int k = 0; k < board_channels; ++k) {
        const int chosen = options.board_switch[k];
        settings.board.channel[k].int_switch =
            chosen >= 0 ? static_cast<std::uint8_t>(chosen) : (nec ? nec_switch : aiwa_switch)[k];
    }
    return settings;
}

// Opens the line trace, which tells the watchers what crosses the cable, with its file when
// one is asked for; 0 on success.
int open_trace(line_session& s, const line_options& options) {
    s.trace = std::make_unique<line_trace>(options.trace_path, s.computer->now(), s.watchers.cable);
    if (options.trace_path == nullptr) {
        return 0;
    }
    if (!s.trace->is_open()) {
        con_printf("Cannot open trace file `%s'.\a\n", options.trace_path);
        return 1;
    }
    // The run goes on without its trace; the failure is told and the exit status says it.
    s.trace->on_failure([path = std::string(options.trace_path)](int error) {
        output_failed("the trace `" + path + "'", error);
    });
    return 0;
}

// The simulated modem on the channel's cable, calling through `phone`.
void plug_modem(line_session& s, const line_options& options, phone_line& phone) {
    s.modem = std::make_unique<hayes_modem>(options.modem, phone, s.trace.get());
    s.far = std::make_unique<modem_far_end>(*s.modem);
    s.computer->line(s.channel).plug(s.far.get());
}

int plug_simulated_modem(line_session& s, const line_options& options) {
    network_settings network = options.network;
    const machine_settings& m = s.computer->settings();
    network.wait_second =
        wait_second_at(display_rate_from_flags(m.bios_0459, m.bios_0501, m.bios_053c, m.bios_054c));
    phone_network::report_sink calls = s.watchers.calls;
    if (!options.audio_dir.empty()) {
        // The sound of a call needs the exchange's tones, which the network tells as it ends.
        calls = [&s, told = s.watchers.calls](const call_report& call) {
            if (s.audio) {
                s.audio->network_told(call);
            }
            if (told) {
                told(call);
            }
        };
    }
    s.network = std::make_unique<phone_network>(network, calls, s.watchers.live_events);
    if (open_trace(s, options) != 0) {
        return 1;
    }
    phone_line* phone = s.network.get();
    if (!options.audio_dir.empty()) {
        s.audio = std::make_unique<audio_phone_line>(
            *phone, sound_file_sink(options.audio_dir, s.watchers.call_party));
        phone = s.audio.get();
    }
    if (s.trace->writes_file()) {
        s.traced = std::make_unique<traced_phone_line>(*phone, *s.trace);
        phone = s.traced.get();
    }
    plug_modem(s, options, *phone);
    return 0;
}

int plug_sip_line(line_session& s, const line_options& options) {
    if (open_trace(s, options) != 0) {
        return 1;
    }
    s.sip = sip_line::open(options.sip, s.trace.get(), s.computer->now());
    if (!s.sip) {
        return 1;
    }
    phone_line* phone = s.sip.get();
    if (s.trace) {
        s.traced = std::make_unique<traced_phone_line>(*s.sip, *s.trace);
        phone = s.traced.get();
    }
    plug_modem(s, options, *phone);
    return 0;
}

// Nothing more can be paged once the outside line is lost. A call under way is broken off at
// its next keyboard poll, as for Ctrl-C, and the run closes the line as it ends. A loss after
// the nickname's hang-up was answered cuts off no call, and the call's own checks have passed
// without a poll to come: the paging loop ends before the next nickname's first command, as a
// break ends it (no group left), with no command sent into the dead line and no break message
// for a call that never began.
void outside_line_lost(int) {
    const nickname_account* on = account_current();
    if (on != nullptr && account_call_over(*on)) {
        rs.group_count = 0;
        return;
    }
    break_request_post();
}

int plug_outside_line(line_session& s, const line_options& options) {
    if (open_trace(s, options) != 0) {
        return 1;
    }
    s.outside = outside_line::open(options.target, s.trace.get(), outside_line_lost);
    if (!s.outside) {
        return 1;
    }
    s.outside->plug(s.computer->line(s.channel));
    return 0;
}

// KVDLINE's account and server, KVDSIP's options and KVDSIPAUTH's password file.
bool read_sip_environment(const char* value, sip_settings& sip) {
    std::string error;
    const char* auth = std::getenv("KVDSIPAUTH");
    const bool ok = parse_sip_line(value, sip, error) &&
                    read_sip_options(std::getenv("KVDSIP"), sip, error) &&
                    (auth == nullptr || auth[0] == '\0' || read_sip_auth(auth, sip, error));
    if (!ok) {
        con_printf("%s", error.c_str());
    }
    return ok;
}

} // namespace

void line_set_watchers(line_watchers w) {
    run_watchers = std::move(w);
}

bool parse_line_kind(const char* value, line_kind& kind) {
    if (value == nullptr || value[0] == '\0' || std::strcmp(value, "sim") == 0) {
        kind = line_kind::simulated_modem;
        return true;
    }
    if (is_sip_line(value)) {
        kind = line_kind::sip;
        return true;
    }
    // outside_line::open tells a serial device from a TCP far end again by the value.
    outside_kind outside{};
    if (parse_outside_line(value, outside)) {
        kind = line_kind::outside;
        return true;
    }
    return false;
}

line_handle line_open(std::uint8_t channel, std::uint8_t vendor, std::uint8_t address,
                      const line_options& options, line_watchers watchers) {
    line_handle s(new line_session);
    s->watchers = std::move(watchers);
    s->channel = channel;
    s->computer = std::make_unique<machine>(settings_for(vendor, address, options));
    int result = 1;
    switch (options.kind) {
    case line_kind::simulated_modem:
        result = plug_simulated_modem(*s, options);
        break;
    case line_kind::outside:
        result = plug_outside_line(*s, options);
        break;
    case line_kind::sip:
        result = plug_sip_line(*s, options);
        break;
    }
    if (result != 0) {
        return nullptr;
    }
    return s;
}

void line_finish(line_session& s) {
    if (s.finished) {
        return;
    }
    s.finished = true;
    if (s.network) {
        s.network->run_ended(s.computer->now());
    }
    // After the network: it tells the call's tones as the call ends.
    if (s.audio) {
        s.audio->run_ended(s.computer->now());
    }
    if (s.sip) {
        s.sip->run_ended(s.computer->now());
    }
    s.computer->line(s.channel).unplug();
}

void line_closer::operator()(line_session* s) const {
    line_finish(*s);
    delete s;
}

machine& line_session_machine(line_session& s) {
    return *s.computer;
}

bool line_session_is_outside(const line_session& s) {
    // The SIP line is real too: only the modem's answers tell what became of a call.
    return s.outside != nullptr || s.sip != nullptr;
}

line_totals line_session_totals(const line_session& s) {
    const machine& m = *s.computer;
    line_totals totals;
    totals.ran_ns = m.now();
    totals.status_reads = m.status_reads();
    totals.scan_lines = static_cast<std::uint64_t>(static_cast<unsigned __int128>(m.now()) *
                                                   m.display_rate() / ns_per_10hz_cycle);
    return totals;
}

int line_start(std::uint8_t channel, std::uint8_t vendor, std::uint8_t address,
               const line_options& options) {
    line_stop();
    line_handle s = line_open(channel, vendor, address, options, run_watchers);
    if (!s) {
        return 1;
    }
    machine_install(s->computer.get());
    set_message_clock(dos_time_s);
    session = std::move(s);
    return 0;
}

int line_start_from_environment(std::uint8_t channel, std::uint8_t vendor, std::uint8_t address) {
    line_options options;
    const char* value = std::getenv("KVDLINE");
    if (!parse_line_kind(value, options.kind)) {
        con_printf("Unknown line `%s' in KVDLINE (use \"sim\", a device path, "
                   "tcp:HOST:PORT or sip:[USER@]HOST[:PORT]).\a\n",
                   value);
        return 1;
    }
    if (options.kind == line_kind::sip && !read_sip_environment(value, options.sip)) {
        return 1;
    }
    options.target = value;
    sim_settings sim;
    std::string error;
    if (!read_sim_settings(std::getenv("KVDSIM"), sim, error)) {
        con_printf("%s", error.c_str());
        return 1;
    }
    options.modem = sim.modem;
    options.network = sim.network;
    options.audio_dir = sim.audio_dir;
    options.dos_call_ns = sim.dos_call_ns;
    options.trace_path = std::getenv("KVDTRACE");
    if (options.trace_path != nullptr && options.trace_path[0] == '\0') {
        options.trace_path = nullptr;
    }
    return line_start(channel, vendor, address, options);
}

void line_stop() {
    if (!session) {
        return;
    }
    line_finish(*session);
    last_totals = line_session_totals(*session);
    if (installed_machine() == session->computer.get()) {
        machine_install(nullptr);
    }
    set_message_clock(nullptr);
    session.reset();
}

void use_selected_line() {
    set_line_operations({line_start_from_environment, line_stop});
}

machine* line_machine() {
    return session ? session->computer.get() : nullptr;
}

bool line_is_outside() {
    return session && line_session_is_outside(*session);
}

line_totals last_line_totals() {
    return last_totals;
}
