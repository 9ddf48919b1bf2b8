// The telephone network behind the simulated modem: the exchange that connects the dialled
// number, the paging centre that answers, takes the message up to "##" and hands it to the
// pager, and what it tells of each call: what was delivered, what was lost and why, and the
// call's events in time.
#pragma once

#include "phone/phone_line.h"
#include "sim/pager_display.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// How the subscriber at a number behaves when it is called.
enum class subscriber_kind {
    pager,     // a paging centre that answers and delivers to the pager
    busy,      // the busy tone at once
    no_answer, // rings until the caller hangs up
    unknown,   // no subscriber at this number
};

struct subscriber {
    subscriber_kind kind = subscriber_kind::pager;
    line_time_ns ring = 4 * sim_s;         // from the end of dialling to the answer
    line_time_ns announcement = 2 * sim_s; // from the answer until digits are taken
    std::size_t display_length = default_display_length;
};

// What the settings give one number; what they leave open comes from the network's defaults.
struct number_behaviour {
    std::optional<subscriber_kind> kind;
    std::optional<line_time_ns> ring;
    std::optional<line_time_ns> announcement;
    std::optional<std::size_t> display_length;
};

// A second of the program's waits and delays as its files give them: 1000 steps of
// floor(R / 100) scan lines, R the display's horizontal rate in 10 Hz units.
inline constexpr line_time_ns wait_second_at(std::uint32_t rate) {
    constexpr line_time_ns steps = 1000;
    constexpr line_time_ns lines_per_ms_of_rate = 100;
    constexpr line_time_ns ns_per_10hz_cycle = 100'000'000;
    return steps * (rate / lines_per_ms_of_rate) * ns_per_10hz_cycle / rate;
}
// The machine's default display, 24.83 kHz: 0.9666 s.
inline constexpr std::uint32_t default_display_rate = 2483;

struct network_settings {
    subscriber defaults;
    std::map<std::string, number_behaviour> numbers;
    // What the hints count in: a second of the wait in the nickname file or of the delay
    // in the configuration file.
    line_time_ns wait_second = wait_second_at(default_display_rate);

    subscriber at(const std::string& number) const;
};

// Touch tones the Japanese network's receivers hear: at least 50 ms of tone after at least
// 30 ms of silence.
inline constexpr line_time_ns shortest_heard_tone = 50 * sim_ms;
inline constexpr line_time_ns shortest_heard_gap = 30 * sim_ms;

// Why digits of a page, or the whole page, did not reach the pager.
enum class loss_reason {
    dial_aborted,     // the number's dial string was abandoned for the next command
    number_not_heard, // a digit of the number was too short or too close to be heard
    hung_up_dialling, // the line went on hook before the number was dialled whole
    busy,
    no_answer,
    unknown_number,
    before_ready,         // keyed before the centre took digits
    tone_too_short,       // a tone shorter than the receivers hear
    gap_too_short,        // a tone that followed the last one too closely
    pulse_digits,         // the centre hears touch tones only
    after_message,        // keyed after the "##" that closed the message
    cut_by_hang_up,       // the message was still being keyed, or not keyed, when the line dropped
    cut_on_display,       // characters past the end of the pager's display
    modem_refused,        // the modem answered ERROR to the dial command and dialled nothing
    hung_up_before_ready, // the line dropped before the centre took digits
    nothing_received,     // the centre was ready but no digit of a message got through
};

struct page_loss {
    loss_reason reason;
    std::string what; // the digits lost, or the display cells cut
    // Digits keyed before the centre was ready: how long before it the first came. A message
    // cut by the hang-up: how long keying its lost digits takes. 0 when not known.
    line_time_ns short_by = 0;
    // The same in whole seconds of the program's waits, rounded up: what the wait in the
    // nickname file or the delay in the configuration file (counted as at least 5) needs
    // more.
    line_time_ns seconds_short = 0;
};

// Line noise that changed characters on their way to the modem.
struct noise_hits {
    unsigned count = 0;
    std::uint8_t first_sent = 0;
    std::uint8_t first_arrived = 0;
};

// What the network saw happen during a call, for whoever draws the call's timeline.
enum class call_event_kind : std::uint8_t {
    off_hook,
    dialled,         // the number dialled whole (text: the number; length: its keying)
    dial_aborted,    // a dial string abandoned part way (text: the digits not keyed)
    dial_refused,    // the modem refused a dial command (text: its digits)
    ringing,         // the exchange connected the number: the subscriber's phone rings
    refused,         // the number gave no paging centre (reason: busy, no answer, ...)
    centre_answered, // the centre took the call and plays its announcement
    centre_ready,    // the centre takes digits from now
    tone_heard,      // a digit of the message the centre took (digit, length)
    tone_lost,       // a digit lost (digit, length, reason)
    message_closed,  // the "##" that closes the message was heard
    on_hook,
    line_noise, // a character from the program changed on its way to the modem (text: the
                // byte sent and the byte that arrived)
};

struct call_event {
    call_event_kind kind = call_event_kind::off_hook;
    line_time_ns at = 0;
    line_time_ns length = 0; // a tone's length, or how long the number took to key
    char digit = 0;
    std::optional<loss_reason> reason;
    dial_method method = dial_method::tone;
    std::string text;
};

// The outcome of one call, from going off hook to going on hook, or of a dial the modem
// refused; with the noise since the last report.
struct call_report {
    std::string number; // the number as the modem dialled it (including digits it never keyed)
    bool received = false;
    bool closed = false;                  // the message ended with the "##" the centre waits for
    std::string accepted;                 // the message digits the centre took, without "##"
    pager_page page;                      // what the pager shows, when received
    std::vector<page_loss> losses;        // parts of the page that were lost, in order
    std::optional<loss_reason> not_paged; // why no page reached the pager at all
    noise_hits noise;
    std::vector<call_event> events; // in the order the network saw them
};

class phone_network : public phone_line {
  public:
    using report_sink = std::function<void(const call_report&)>;
    // Told as they happen of the events that come before the call's report: going off hook
    // (a report is still to come) and line noise (which strikes the command under way).
    using live_sink = std::function<void(const call_event& event)>;

    phone_network(network_settings settings, report_sink sink, live_sink live = {});
    // A call still up when the network goes away ends there, and is reported.
    ~phone_network() override;
    // The program has let go of the line at t: a call the modem left up (a modem that fell
    // silent does not hang up) ends then and is reported.
    void run_ended(line_time_ns t);
    phone_network(const phone_network&) = delete;
    phone_network& operator=(const phone_network&) = delete;

    void off_hook(line_time_ns t) override;
    void on_hook(line_time_ns t) override;
    void digit(char d, dial_method method, line_time_ns t, line_time_ns duration) override;
    void dial_string_done(line_time_ns t) override;
    void dial_aborted(line_time_ns t, const char* unkeyed) override;
    void dial_refused(line_time_ns t, const char* dial_string) override;
    void line_noise(line_time_ns t, std::uint8_t sent, std::uint8_t arrived) override;

  private:
    line_time_ns in_wait_seconds(line_time_ns span) const;
    enum class phase {
        idle,     // on hook
        dialling, // off hook, the number not yet dialled whole
        engaged,  // the number dialled: ringing, answered or refused
        dead,     // the number's dial was abandoned; nothing more gets through
    };

    // A digit on the line: its length is known for sure only when the next event shows that
    // the modem did not stop keying it part way.
    struct keyed_digit {
        char d;
        dial_method method;
        line_time_ns start;
        line_time_ns duration;
        bool cut = false;
    };

    // Takes the digit on the line, ended at t if it was still sounding then.
    void settle(line_time_ns t);
    void number_digit(const keyed_digit& k);
    void message_digit(const keyed_digit& k);
    void connect(line_time_ns t);
    page_loss& lose(loss_reason reason, char d);
    // A tone of the message lost: told as an event of the call, and counted with its loss.
    page_loss& lose_tone(loss_reason reason, const keyed_digit& k);
    page_loss& lose(loss_reason reason, const std::string& digits);
    // Why a tone is not heard after the silence since the last one, when the receiver
    // listens from `listening`.
    std::optional<loss_reason> inaudible(const keyed_digit& k, line_time_ns listening) const;
    void end_call();
    // Hands `report` to the sink with the noise heard since the last report.
    void publish(call_report& report);

    void note(call_event_kind kind, line_time_ns t);

    network_settings settings_;
    report_sink sink_;
    live_sink live_;

    phase phase_ = phase::idle;
    line_time_ns last_time_ = 0;
    std::optional<keyed_digit> sounding_;
    std::optional<line_time_ns> last_tone_end_;
    // Start of the last digit of the dial string being keyed, and the pace of its digits.
    std::optional<line_time_ns> string_last_start_;
    line_time_ns digit_period_ = 0;
    subscriber callee_;
    line_time_ns answered_at_ = 0;
    line_time_ns ready_at_ = 0;
    bool number_heard_ = true;
    dial_method number_method_ = dial_method::tone;
    line_time_ns number_started_ = 0;    // when the number's first digit began
    std::optional<loss_reason> refused_; // why the number gave no paging centre
    bool keying_ = false;                // a message dial string is being keyed
    bool closed_ = false;                // "##" heard
    call_report call_;
    noise_hits noise_;
    std::vector<call_event> noise_events_; // since the last report
};
