// The line's sound: the events of a call are kept until it ends and then drawn at once, so
// that a digit the modem broke off sounds only as long as it did and the exchange's tones,
// which it tells after the number, lie under the touch tones keyed during them.
#include "sim/line_audio.h"

#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace {

// The Japanese network's call-progress tones: 400 Hz, the ring-back amplitude-modulated at
// 16 Hz and cadenced 1 s on, 2 s off, the busy tone 0.5 s on, 0.5 s off; the dial tone steady.
constexpr int tone_hz = 400;
constexpr int tone_level_dbm0 = -15;
constexpr int ring_back_modulation_hz = 16;
constexpr int ring_back_depth_percent = 80;
constexpr int ring_back_on_ms = 1000;
constexpr int ring_back_off_ms = 2000;
constexpr int busy_on_ms = 500;
constexpr int busy_off_ms = 500;
constexpr int steady_ms = 1000;

// A dial pulse breaks the loop for two thirds of its period and makes it again for the rest
// (10 pulses a second, 67/33); each change of the loop current is heard as a click.
constexpr int pulse_break_thirds = 2;
constexpr double click_amplitude = 12000.0;
constexpr double click_ring_hz = 1000.0;
constexpr double click_decay_samples = 6.0;
constexpr std::size_t click_samples = 24;

std::size_t offset_of(line_time_ns t, line_time_ns began) {
    return t > began ? audio_samples(t - began) : 0;
}

void mix_at(std::size_t at, const std::vector<std::int16_t>& part, std::vector<std::int16_t>& out) {
    constexpr int low = std::numeric_limits<std::int16_t>::min();
    constexpr int high = std::numeric_limits<std::int16_t>::max();
    for (std::size_t i = 0; i < part.size() && at + i < out.size(); ++i) {
        const int sum = out[at + i] + part[i];
        out[at + i] = static_cast<std::int16_t>(std::clamp(sum, low, high));
    }
}

// Samples of a call-progress tone, its cadence starting with the first.
tone_gen_descriptor_t* cadence(network_tone tone) {
    switch (tone) {
    case network_tone::dial:
        return tone_gen_descriptor_init(nullptr, tone_hz, tone_level_dbm0, 0, 0, steady_ms, 0, 0, 0,
                                        1);
    case network_tone::ring_back:
        return tone_gen_descriptor_init(nullptr, tone_hz, tone_level_dbm0, -ring_back_modulation_hz,
                                        ring_back_depth_percent, ring_back_on_ms, ring_back_off_ms,
                                        0, 0, 1);
    case network_tone::busy:
        return tone_gen_descriptor_init(nullptr, tone_hz, tone_level_dbm0, 0, 0, busy_on_ms,
                                        busy_off_ms, 0, 0, 1);
    }
    return nullptr;
}

std::vector<std::int16_t> progress_tone(network_tone tone, std::size_t samples) {
    std::vector<std::int16_t> out(samples);
    tone_gen_descriptor_t* d = cadence(tone);
    if (d == nullptr) {
        return {};
    }
    tone_gen_state_t* gen = tone_gen_init(nullptr, d);
    if (gen != nullptr) {
        const int made = tone_gen(gen, out.data(), static_cast<int>(samples));
        out.resize(static_cast<std::size_t>(std::max(made, 0)));
        tone_gen_free(gen);
    }
    tone_gen_descriptor_free(d);
    return out;
}

// A click of the loop current: a short damped ring, one way when the loop breaks, the other
// when it makes.
std::vector<std::int16_t> click(bool breaking) {
    std::vector<std::int16_t> out(click_samples);
    const double sign = breaking ? 1.0 : -1.0;
    for (std::size_t i = 0; i < click_samples; ++i) {
        const double x = static_cast<double>(i);
        const double ring =
            std::cos(2.0 * std::numbers::pi * click_ring_hz * x / line_audio_rate_hz);
        out[i] = static_cast<std::int16_t>(sign * click_amplitude * ring *
                                           std::exp(-x / click_decay_samples));
    }
    return out;
}

unsigned pulses_of(char d) {
    constexpr unsigned pulses_of_zero = 10;
    return d == '0' ? pulses_of_zero : static_cast<unsigned>(d - '0');
}

} // namespace

audio_phone_line::audio_phone_line(phone_line& inner, sound_sink sink)
    : inner_(inner), sink_(std::move(sink)) {}

void audio_phone_line::exchange_tone(network_tone tone, line_time_ns from,
                                     std::optional<line_time_ns> until) {
    if (in_call_) {
        tones_.push_back(tone_span{tone, from, until});
    }
}

void audio_phone_line::network_told(const call_report& call) {
    std::optional<line_time_ns> ringing;
    for (const call_event& e : call.events) {
        switch (e.kind) {
        case call_event_kind::ringing:
            ringing = e.at;
            break;
        case call_event_kind::centre_answered:
        case call_event_kind::on_hook:
            if (ringing) {
                exchange_tone(network_tone::ring_back, *ringing, e.at);
                ringing.reset();
            }
            break;
        case call_event_kind::refused:
            if (e.reason == loss_reason::busy) {
                exchange_tone(network_tone::busy, e.at, std::nullopt);
            }
            break;
        default:
            break;
        }
    }
    if (ringing) {
        exchange_tone(network_tone::ring_back, *ringing, std::nullopt);
    }
}

void audio_phone_line::run_ended(line_time_ns t) {
    if (in_call_) {
        end_call(t);
    }
}

void audio_phone_line::cut_at(line_time_ns t) {
    if (digits_.empty()) {
        return;
    }
    keyed& last = digits_.back();
    if (t < last.start + last.duration) {
        last.duration = t > last.start ? t - last.start : 0;
    }
}

void audio_phone_line::off_hook(line_time_ns t) {
    if (!in_call_) {
        in_call_ = true;
        began_ = t;
        digits_.clear();
        tones_.clear();
    }
    inner_.off_hook(t);
}

void audio_phone_line::on_hook(line_time_ns t) {
    cut_at(t);
    // The line behind tells its tones for the call while it ends it.
    inner_.on_hook(t);
    if (in_call_) {
        end_call(t);
    }
}

void audio_phone_line::digit(char d, dial_method method, line_time_ns t, line_time_ns duration) {
    cut_at(t);
    if (in_call_) {
        digits_.push_back(keyed{d, method, t, duration});
    }
    inner_.digit(d, method, t, duration);
}

void audio_phone_line::dial_string_done(line_time_ns t) {
    cut_at(t);
    inner_.dial_string_done(t);
}

void audio_phone_line::dial_aborted(line_time_ns t, const char* unkeyed) {
    cut_at(t);
    inner_.dial_aborted(t, unkeyed);
}

void audio_phone_line::dial_refused(line_time_ns t, const char* dial_string) {
    inner_.dial_refused(t, dial_string);
}

void audio_phone_line::line_noise(line_time_ns t, std::uint8_t sent, std::uint8_t arrived) {
    inner_.line_noise(t, sent, arrived);
}

void audio_phone_line::render_span(const tone_span& span, line_time_ns end,
                                   std::vector<std::int16_t>& out) {
    const line_time_ns until = std::min(span.until.value_or(end), end);
    if (until <= span.from) {
        return;
    }
    mix_at(offset_of(span.from, began_), progress_tone(span.tone, audio_samples(until - span.from)),
           out);
}

void audio_phone_line::render_digit(const keyed& k, std::vector<std::int16_t>& out) {
    const std::size_t at = offset_of(k.start, began_);
    if (k.method == dial_method::tone) {
        std::vector<std::int16_t> tone;
        dtmf_.tone(k.d, k.duration, tone);
        mix_at(at, tone, out);
        return;
    }
    if (k.d < '0' || k.d > '9') {
        return;
    }
    const unsigned pulses = pulses_of(k.d);
    const line_time_ns period = k.duration / pulses;
    const line_time_ns break_part = period * pulse_break_thirds / 3;
    for (unsigned p = 0; p < pulses; ++p) {
        const line_time_ns start = k.start + p * period;
        mix_at(offset_of(start, began_), click(true), out);
        mix_at(offset_of(start + break_part, began_), click(false), out);
    }
}

void audio_phone_line::end_call(line_time_ns t) {
    in_call_ = false;
    call_sound sound;
    sound.began = began_;
    sound.samples.assign(offset_of(t, began_), 0);
    const line_time_ns first_digit = digits_.empty() ? t : digits_.front().start;
    render_span(tone_span{network_tone::dial, began_, first_digit}, t, sound.samples);
    for (const tone_span& span : tones_) {
        render_span(span, t, sound.samples);
    }
    for (const keyed& k : digits_) {
        render_digit(k, sound.samples);
    }
    digits_.clear();
    tones_.clear();
    if (sink_) {
        sink_(sound);
    }
}
