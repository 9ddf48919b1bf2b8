// The simulated Hayes modem: its command state (AT lines, echo, result codes, S-registers,
// &D, &K, a profile stored with &W for Z), its dialler in virtual time, and the levels of its
// CTS, DSR and CD outputs.
// It sees the cable as whole characters and control-line levels with their times; the cable
// adapter paces the bytes it sends.
#pragma once

#include "phone/phone_line.h"
#include "sim/modem_settings.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

class line_trace;

// Never: no action is due.
inline constexpr line_time_ns line_time_never = ~line_time_ns{0};

class hayes_modem {
  public:
    hayes_modem(const modem_settings& settings, phone_line& line, line_trace* trace);

    // A character from the program has arrived whole at t.
    void receive(std::uint8_t c, line_time_ns t);
    // The program's DTR and RTS outputs as they reach the modem.
    void set_dtr(bool on, line_time_ns t);
    void set_rts(bool on, line_time_ns t);

    // Carries out the modem's own timeline (blind-dial wait, digits, pauses) up to t.
    void run_until(line_time_ns t);
    // When the modem next acts on its own, or line_time_never.
    line_time_ns next_action() const { return next_; }

    // A byte for the program is ready and may go out (with &K3 only while RTS is up).
    bool output_ready() const;
    std::uint8_t take_output();

    bool cts() const { return settings_.powered; }
    bool dsr() const { return settings_.powered; }
    // CD follows the carrier (&C1); a pager call never brings one up.
    bool cd() const { return false; }

    bool off_hook() const { return off_hook_; }
    std::uint8_t s_register(unsigned n) const { return s_[n]; }

  private:
    enum class phase { command, blind_wait, dialling, carrier_wait, ringing };
    enum class result { ok, no_carrier, error, busy, no_answer };

    void reset_profile();
    void restore_stored_profile();
    void take_command_char(std::uint8_t c, line_time_ns t);
    void start_line(line_time_ns t);
    void continue_line(line_time_ns t);
    // Runs one command at pos_; false on a malformed command.
    bool run_command(line_time_ns t);
    void refuse_dial(const std::string& line, std::size_t from, line_time_ns t);
    bool run_dial(line_time_ns t);
    bool place_call(const std::string& steps, line_time_ns t);
    void check_call(line_time_ns now);
    void watch_call(line_time_ns now);
    bool call_lost(line_time_ns now);
    bool run_register(line_time_ns t);
    bool run_ampersand();
    bool read_number(unsigned& value);
    void step_dial(line_time_ns t);
    void finish_dial(line_time_ns t);
    void dial_done(line_time_ns t);
    void abort_dial(line_time_ns t);
    void go_off_hook(line_time_ns t);
    void go_on_hook(line_time_ns t);
    void send_result(result r, line_time_ns t);
    void send_info(const std::string& text, line_time_ns t);
    void send_bytes(const std::string& bytes);

    modem_settings settings_;
    phone_line& phone_;
    line_trace* trace_;

    // Active profile.
    std::array<std::uint8_t, 256> s_{};
    bool echo_ = true;
    bool verbose_ = true;
    bool quiet_ = false;
    std::uint8_t dtr_mode_ = 0;
    std::uint8_t flow_mode_ = 3;
    dial_method method_ = dial_method::tone;

    // The profile &W stored, which Z restores in place of the factory's.
    struct stored_profile {
        std::array<std::uint8_t, 256> s;
        bool echo;
        bool verbose;
        bool quiet;
        std::uint8_t dtr_mode;
        std::uint8_t flow_mode;
    };
    std::optional<stored_profile> stored_;

    // Command line assembly.
    enum class scan { idle, seen_a, in_line };
    scan scan_ = scan::idle;
    std::string raw_;  // "AT" and what follows, as received
    std::string line_; // after "AT", backspaces applied
    bool overflow_ = false;

    // Line execution, which a dial suspends.
    std::string exec_;
    std::size_t pos_ = 0;
    int commands_run_ = 0;
    std::uint32_t received_ = 0;

    // Hook and dialler.
    bool off_hook_ = false;
    phase phase_ = phase::command;
    std::string dial_;             // the dial string's remaining steps: digits and pauses
    bool stay_in_command_ = false; // the dial string ended in ";"
    line_time_ns next_ = line_time_never;
    line_time_ns answer_deadline_ = line_time_never; // S7 after a call was placed

    bool dtr_ = false;
    bool rts_ = false;
    std::deque<std::uint8_t> out_;
};
