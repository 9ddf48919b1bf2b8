// The telephone line behind the simulated modem: what the modem does on it (hook, dial
// digits, tones) as events in virtual time, for the phone network model to act on; and, for a
// line that sets up calls of its own (SIP), what became of the call, for the modem's result.
#pragma once

#include <cstdint>

// Virtual time in nanoseconds since the machine started.
using line_time_ns = std::uint64_t;
inline constexpr line_time_ns sim_ms = 1'000'000;
inline constexpr line_time_ns sim_s = 1'000'000'000;

enum class dial_method { tone, pulse };

// What a line that sets up calls of its own has made of the call the modem placed.
enum class call_progress : std::uint8_t {
    none,       // no call up or being set up
    calling,    // being set up, or ringing
    answered,   // the far end took the call
    busy,       // the far end is busy
    no_carrier, // refused, failed, or lost once up
};

class phone_line {
  public:
    virtual ~phone_line() = default;

    virtual void off_hook(line_time_ns t) = 0;
    virtual void on_hook(line_time_ns t) = 0;
    // One digit (0-9, A-D, *, #) keyed from t for `duration` (a tone's length, or the pulse
    // train of a pulse digit).
    virtual void digit(char d, dial_method method, line_time_ns t, line_time_ns duration) = 0;
    // The modem has keyed the whole of one dial string (the end of one ATD command's digits).
    virtual void dial_string_done(line_time_ns t) = 0;
    // The modem abandoned a dial string part way (a character arrived while it dialled);
    // `unkeyed` holds the digits it did not key.
    virtual void dial_aborted(line_time_ns t, const char* unkeyed) = 0;
    // The modem answered ERROR to a command line that held a dial and carried none of it out;
    // `dial_string` is what followed the D, up to ";" or the end of the line, as written.
    virtual void dial_refused(line_time_ns t, const char* dial_string) {
        (void)t;
        (void)dial_string;
    }
    // Noise on the cable changed a character on its way to the modem.
    virtual void line_noise(line_time_ns t, std::uint8_t sent, std::uint8_t arrived) {
        (void)t;
        (void)sent;
        (void)arrived;
    }

    // A line that sets up calls itself takes the number dialled from on hook whole, through
    // `place_call` after `off_hook`, and tells from then on what became of it through
    // `progress`. The simulated network takes the number's digits as tones instead.
    virtual bool places_calls() const { return false; }
    virtual void place_call(line_time_ns t, const char* number) {
        (void)t;
        (void)number;
    }
    virtual call_progress progress(line_time_ns t) {
        (void)t;
        return call_progress::none;
    }
};
