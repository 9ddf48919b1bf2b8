// The telephone line behind the simulated modem as a SIP line: the modem's hook, the number it
// dials from on hook and its keyed digits handed to the user agent (sip_signalling) and to the
// call's audio (sip_media), and what became of each call.
#pragma once

#include "line/sip_settings.h"
#include "line/sip_signalling.h"
#include "phone/phone_line.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class line_trace;

class sip_line : public phone_line {
  public:
    // Starts the user agent, registering first when the settings name an account; null after
    // printing the reason as a console error line.
    static std::unique_ptr<sip_line> open(const sip_settings& settings, line_trace* trace,
                                          line_time_ns now);
    // Hangs up a call still up (BYE, or CANCEL while ringing), unregisters, stops the loop.
    ~sip_line() override;
    sip_line(const sip_line&) = delete;
    sip_line& operator=(const sip_line&) = delete;

    void off_hook(line_time_ns t) override;
    void on_hook(line_time_ns t) override;
    void digit(char d, dial_method method, line_time_ns t, line_time_ns duration) override;
    void dial_string_done(line_time_ns t) override;
    void dial_aborted(line_time_ns t, const char* unkeyed) override;
    bool places_calls() const override { return true; }
    void place_call(line_time_ns t, const char* number) override;
    call_progress progress(line_time_ns t) override;

    // The program has let go of the line at t: what is still up ends now, and the trace gets
    // the last of the SIP traffic with that time.
    void run_ended(line_time_ns t);

    // The calls so far, the last one perhaps still going.
    std::vector<sip_call_outcome> outcomes();

  private:
    // The user agent and the call's media, composed.
    struct agent;

    sip_line(std::unique_ptr<agent> a, line_trace* trace, line_time_ns opened_at);
    // Writes what the user agent did since the last call into the trace at t.
    void flush_trace(line_time_ns t);

    std::unique_ptr<agent> agent_;
    line_trace* trace_;
    line_time_ns last_time_ = 0;
    line_time_ns opened_at_ = 0;
};
