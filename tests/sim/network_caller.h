// Test helper: a caller on the simulated phone network that keys digits as the modem does (a
// tone of S11 ms and a gap of S11 ms per digit) and collects what the network reports.
#pragma once

#include "report/report_lines.h"
#include "sim/phone_network.h"

#include <string>
#include <vector>

namespace net_test {

inline constexpr line_time_ns s11 = 95 * sim_ms;
// The centre's readiness after the end of dialling with the default settings.
inline constexpr line_time_ns default_ready = 6 * sim_s;

class caller {
  public:
    explicit caller(network_settings settings = {})
        : net_(std::move(settings), [this](const call_report& c) { calls_.push_back(c); }) {}

    // Off hook, then the number keyed as one dial string.
    void dial(const std::string& number, dial_method method = dial_method::tone) {
        net_.off_hook(t_);
        key(number, s11, s11, method);
    }
    // One dial string after the number, keyed whole.
    void key(const std::string& digits, line_time_ns tone = s11, line_time_ns gap = s11,
             dial_method method = dial_method::tone) {
        press(digits, tone, gap, method);
        net_.dial_string_done(t_);
    }
    // Digits of a dial string that is still under way.
    void press(const std::string& digits, line_time_ns tone = s11, line_time_ns gap = s11,
               dial_method method = dial_method::tone) {
        for (const char d : digits) {
            net_.digit(d, method, t_, tone);
            t_ += tone + gap;
        }
    }
    // A dial string that the modem abandoned after keying `keyed`.
    void key_aborted(const std::string& keyed, const std::string& unkeyed) {
        press(keyed);
        net_.dial_aborted(t_, unkeyed.c_str());
    }
    void wait(line_time_ns span) { t_ += span; }
    void hang_up() { net_.on_hook(t_); }
    // A whole page: the number, the wait for the centre, the message keyed whole, on hook.
    void page(const std::string& number, const std::string& message) {
        dial(number);
        wait(default_ready);
        key(message);
        hang_up();
    }

    line_time_ns now() const { return t_; }
    phone_network& network() { return net_; }
    const std::vector<call_report>& calls() const { return calls_; }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const call_report& c : calls_) {
            for (std::string& l : call_lines(c, "kvdsim: ")) {
                out.push_back(std::move(l));
            }
        }
        return out;
    }

  private:
    std::vector<call_report> calls_;
    line_time_ns t_ = sim_s;
    phone_network net_;
};

} // namespace net_test
