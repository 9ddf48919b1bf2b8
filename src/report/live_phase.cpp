// The live phase: set by every command the program sends, counted down once a second of the
// machine's clock (the wall clock on a real line), drawn by the report's stream.
#include "report/live_phase.h"

#include "compose/line_select.h"
#include "machine/machine.h"

namespace {

// After each command the program pauses this long before it checks the answer.
constexpr line_time_ns command_pause = sim_s;
constexpr line_time_ns tick = sim_s;

report_stream* shown_on = nullptr;
std::string nickname;
command_role role = command_role::init;
// When the wait or the delay after the command ends; 0 for a phase without one.
line_time_ns ends_at = 0;
bool ticking = false;

line_time_ns now() {
    const machine* m = line_machine();
    return m != nullptr ? m->now() : 0;
}

int seconds_left() {
    const line_time_ns t = now();
    if (ends_at == 0 || t >= ends_at) {
        return ends_at == 0 ? -1 : 0;
    }
    return static_cast<int>((ends_at - t + sim_s - 1) / sim_s);
}

void draw() {
    if (shown_on != nullptr && !nickname.empty()) {
        shown_on->show_live(live_text(nickname, role, seconds_left()));
    }
}

void on_tick() {
    ticking = false;
    // The wait is over when its last second is: the next command shows the next phase.
    if (shown_on == nullptr || ends_at == 0 || now() >= ends_at) {
        return;
    }
    draw();
    machine* m = line_machine();
    if (m != nullptr && now() < ends_at) {
        ticking = true;
        m->clock().schedule_in(tick, on_tick);
    }
}

// The seconds of a wait in the files as the program counts them.
line_time_ns program_seconds(int seconds) {
    return static_cast<line_time_ns>(seconds) * wait_second_at(default_display_rate);
}

} // namespace

std::string live_text(const std::string& who, command_role after, int seconds) {
    std::string text = "  " + who + ": ";
    switch (after) {
    case command_role::init:
        text += "resetting the modem";
        break;
    case command_role::dial:
        text += "waiting for the centre";
        break;
    case command_role::message:
        text += "keying the message, on the line";
        break;
    case command_role::hang_up:
        text += "hanging up";
        break;
    }
    if (seconds >= 0) {
        text += ", " + std::to_string(seconds) + " s";
    }
    return text;
}

void live_start(report_stream* stream) {
    shown_on = stream != nullptr && stream->shares_terminal() ? stream : nullptr;
    nickname.clear();
    ends_at = 0;
    // The machine of an earlier run is gone with its events.
    ticking = false;
}

void live_command(const nickname_account& n, const command_answer& a) {
    if (shown_on == nullptr) {
        return;
    }
    nickname = n.nickname;
    role = a.role;
    ends_at = 0;
    const int seconds = a.role == command_role::dial      ? n.wait_s
                        : a.role == command_role::message ? n.delay_s
                                                          : -1;
    if (seconds >= 0) {
        ends_at = a.at + command_pause + program_seconds(seconds);
    }
    draw();
    machine* m = line_machine();
    if (!ticking && ends_at != 0 && m != nullptr) {
        ticking = true;
        m->clock().schedule_in(tick, on_tick);
    }
}

void live_clear() {
    nickname.clear();
    ends_at = 0;
    if (shown_on != nullptr) {
        shown_on->hide_live();
    }
}
