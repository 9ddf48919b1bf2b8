// The sound of the telephone line during each call: a phone line in front of another that
// passes every event on and, when the call ends, hands on what the line carried from going
// off hook to going on hook: dial tone, touch tones, pulse dialling's clicks, the exchange's
// ring-back and busy tone, and silence between.
#pragma once

#include "phone/dtmf_audio.h"
#include "phone/phone_line.h"
#include "sim/phone_network.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// One call's sound, 8 kHz 16-bit mono, its first sample at `began`.
struct call_sound {
    line_time_ns began = 0;
    std::vector<std::int16_t> samples;
};

// What the exchange plays to the caller: the dial tone from going off hook to the first digit,
// after the number the ring-back while the called phone rings, or the busy tone.
enum class network_tone : std::uint8_t { dial, ring_back, busy };

class audio_phone_line : public phone_line {
  public:
    using sound_sink = std::function<void(const call_sound&)>;

    audio_phone_line(phone_line& inner, sound_sink sink);
    audio_phone_line(const audio_phone_line&) = delete;
    audio_phone_line& operator=(const audio_phone_line&) = delete;

    // The exchange plays `tone` in the call under way from `from` on, until `until` (the
    // call's end when not given).
    void exchange_tone(network_tone tone, line_time_ns from, std::optional<line_time_ns> until);
    // What the network tells of the call under way as it ends: the ring-back while the called
    // phone rang, the busy tone after a refusal.
    void network_told(const call_report& call);
    // The program let go of the line at t: a call still up ends there.
    void run_ended(line_time_ns t);

    void off_hook(line_time_ns t) override;
    void on_hook(line_time_ns t) override;
    void digit(char d, dial_method method, line_time_ns t, line_time_ns duration) override;
    void dial_string_done(line_time_ns t) override;
    void dial_aborted(line_time_ns t, const char* unkeyed) override;
    void dial_refused(line_time_ns t, const char* dial_string) override;
    void line_noise(line_time_ns t, std::uint8_t sent, std::uint8_t arrived) override;

  private:
    struct keyed {
        char d;
        dial_method method;
        line_time_ns start;
        line_time_ns duration;
    };
    struct tone_span {
        network_tone tone;
        line_time_ns from;
        std::optional<line_time_ns> until;
    };

    // A digit still sounding at t stops there: the modem broke off keying it.
    void cut_at(line_time_ns t);
    void end_call(line_time_ns t);
    void render_span(const tone_span& span, line_time_ns end, std::vector<std::int16_t>& out);
    void render_digit(const keyed& k, std::vector<std::int16_t>& out);

    phone_line& inner_;
    sound_sink sink_;
    dtmf_audio dtmf_;

    bool in_call_ = false;
    line_time_ns began_ = 0;
    std::vector<keyed> digits_;
    std::vector<tone_span> tones_;
};
