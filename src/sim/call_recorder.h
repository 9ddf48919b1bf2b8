// A phone line that only records: per call (off hook to on hook) the number dialled and the
// digit strings keyed after it, for the simulated modem when no paging network stands behind it.
#pragma once

#include "phone/phone_line.h"

#include <string>
#include <vector>

struct recorded_call {
    std::string number;             // the first dial string of the call
    std::vector<std::string> keyed; // every later dial string, whole or as far as it was keyed
    bool aborted = false;           // some dial string of the call was abandoned part way
};

class call_recorder : public phone_line {
  public:
    void off_hook(line_time_ns t) override;
    void on_hook(line_time_ns t) override;
    void digit(char d, dial_method method, line_time_ns t, line_time_ns duration) override;
    void dial_string_done(line_time_ns t) override;
    void dial_aborted(line_time_ns t, const char* unkeyed) override;

    const std::vector<recorded_call>& calls() const { return calls_; }

  private:
    void end_dial_string();

    std::vector<recorded_call> calls_;
    std::string digits_; // keyed since the last end of a dial string
    bool in_call_ = false;
    bool have_number_ = false;
};

// Writes every event of a phone line into the trace and passes it on to the line behind.
class line_trace;

class traced_phone_line : public phone_line {
  public:
    traced_phone_line(phone_line& inner, line_trace& trace) : inner_(inner), trace_(trace) {}

    void off_hook(line_time_ns t) override;
    void on_hook(line_time_ns t) override;
    void digit(char d, dial_method method, line_time_ns t, line_time_ns duration) override;
    void dial_string_done(line_time_ns t) override;
    void dial_aborted(line_time_ns t, const char* unkeyed) override;
    void dial_refused(line_time_ns t, const char* dial_string) override;
    void line_noise(line_time_ns t, std::uint8_t sent, std::uint8_t arrived) override;
    bool places_calls() const override { return inner_.places_calls(); }
    void place_call(line_time_ns t, const char* number) override;
    call_progress progress(line_time_ns t) override { return inner_.progress(t); }

  private:
    phone_line& inner_;
    line_trace& trace_;
    std::string digits_;
    dial_method method_ = dial_method::tone;
    bool have_number_ = false;
};
