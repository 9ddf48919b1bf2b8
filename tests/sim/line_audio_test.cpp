// The sound of the line: every event reaches the line behind unchanged; a call's sound runs
// from off hook to on hook with the dial tone before the first digit, each touch tone where and
// as long as it sounded (cut where the modem broke it off), clicks for dial pulses, and the
// exchange's tones where the network put them.
#include "sim/call_recorder.h"
#include "sim/line_audio.h"
#include "sim/phone_network.h"

#include <gtest/gtest.h>

#include <spandsp.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr line_time_ns tone = 95 * sim_ms;

struct recording {
    call_recorder behind;
    std::vector<call_sound> sounds;
    audio_phone_line line{behind, [this](const call_sound& s) { sounds.push_back(s); }};
};

std::string heard(const std::vector<std::int16_t>& samples) {
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    dtmf_rx(rx, samples.data(), static_cast<int>(samples.size()));
    char digits[128] = {};
    dtmf_rx_get(rx, digits, sizeof digits - 1);
    dtmf_rx_free(rx);
    return digits;
}

// Mean absolute level of the samples of [from, until) of the call.
double level(const call_sound& s, line_time_ns from, line_time_ns until) {
    const std::size_t a = audio_samples(from - s.began);
    const std::size_t b = std::min(audio_samples(until - s.began), s.samples.size());
    double sum = 0;
    for (std::size_t i = a; i < b; ++i) {
        sum += std::abs(static_cast<double>(s.samples[i]));
    }
    return b > a ? sum / static_cast<double>(b - a) : 0;
}

// Keys `digits` from t at the modem's pace (a tone, then a gap as long); returns the end.
line_time_ns key(audio_phone_line& line, const std::string& digits, line_time_ns t) {
    for (const char d : digits) {
        line.digit(d, dial_method::tone, t, tone);
        t += 2 * tone;
    }
    line.dial_string_done(t);
    return t;
}

TEST(LineAudio, PassesEveryEventOnAndSoundsTheCallFromOffHookToOnHook) {
    recording r;
    const line_time_ns off = 3 * sim_s;
    r.line.off_hook(off);
    line_time_ns t = key(r.line, "0312", off + 2 * sim_s);
    t = key(r.line, "*2*21#", t + 5 * sim_s);
    r.line.on_hook(t + 4 * sim_s);

    ASSERT_EQ(r.behind.calls().size(), 1u);
    EXPECT_EQ(r.behind.calls()[0].number, "0312");
    EXPECT_EQ(r.behind.calls()[0].keyed, std::vector<std::string>{"*2*21#"});
    ASSERT_EQ(r.sounds.size(), 1u);
    const call_sound& s = r.sounds[0];
    EXPECT_EQ(s.began, off);
    EXPECT_EQ(s.samples.size(), audio_samples(t + 4 * sim_s - off));
    EXPECT_EQ(heard(s.samples), "0312*2*21#");
    // Silence between the dial strings and after the message.
    EXPECT_EQ(level(s, off + 2 * sim_s + 8 * tone, off + 2 * sim_s + 8 * tone + 5 * sim_s), 0);
    EXPECT_EQ(level(s, t, t + 4 * sim_s), 0);
}

TEST(LineAudio, DialToneUntilTheFirstDigit) {
    recording r;
    r.line.off_hook(0);
    const line_time_ns t = key(r.line, "5", 2 * sim_s);
    r.line.on_hook(t);
    const call_sound& s = r.sounds.at(0);
    EXPECT_GT(level(s, 0, 2 * sim_s), 500);
    EXPECT_EQ(level(s, 2 * sim_s + tone, 2 * sim_s + 2 * tone), 0);
    EXPECT_EQ(heard(s.samples), "5");
}

TEST(LineAudio, DigitBrokenOffSoundsOnlyUntilTheBreak) {
    // The modem goes on hook 30 ms into a tone: that is all the line carried of it.
    recording r;
    r.line.off_hook(0);
    r.line.digit('7', dial_method::tone, sim_s, tone);
    r.line.on_hook(sim_s + 30 * sim_ms);
    const call_sound& s = r.sounds.at(0);
    EXPECT_EQ(s.samples.size(), audio_samples(sim_s + 30 * sim_ms));
    EXPECT_GT(level(s, sim_s, sim_s + 30 * sim_ms), 500);

    // An abandoned dial stops the tone under way as well.
    recording a;
    a.line.off_hook(0);
    a.line.digit('7', dial_method::tone, sim_s, tone);
    a.line.dial_aborted(sim_s + 20 * sim_ms, "89");
    a.line.on_hook(2 * sim_s);
    EXPECT_EQ(level(a.sounds.at(0), sim_s + 20 * sim_ms, 2 * sim_s), 0);
}

TEST(LineAudio, PulseDigitsClickAtEveryBreakAndMake) {
    recording r;
    r.line.off_hook(0);
    const line_time_ns pulse = 100 * sim_ms;
    r.line.digit('3', dial_method::pulse, sim_s, 3 * pulse);
    r.line.dial_string_done(sim_s + 3 * pulse + 700 * sim_ms);
    r.line.on_hook(3 * sim_s);
    const call_sound& s = r.sounds.at(0);
    // Count the clicks: bursts of sound after at least 10 ms of silence.
    int clicks = 0;
    std::size_t quiet = audio_samples(10 * sim_ms);
    for (std::size_t i = audio_samples(sim_s); i < s.samples.size(); ++i) {
        if (std::abs(s.samples[i]) > 1000 && quiet >= audio_samples(10 * sim_ms)) {
            ++clicks;
        }
        quiet = std::abs(s.samples[i]) > 50 ? 0 : quiet + 1;
    }
    EXPECT_EQ(clicks, 6);
    EXPECT_EQ(heard(s.samples), "");
}

TEST(LineAudio, ExchangeTonesLieWhereTheNetworkPutThem) {
    recording r;
    r.line.off_hook(0);
    const line_time_ns dialled = key(r.line, "0312", sim_s);
    // Ring-back for 4 s after the number, then the centre answers; the message is keyed over
    // the silence after it.
    r.line.exchange_tone(network_tone::ring_back, dialled, dialled + 4 * sim_s);
    const line_time_ns t = key(r.line, "12##", dialled + 7 * sim_s);
    r.line.on_hook(t + sim_s);
    const call_sound& s = r.sounds.at(0);
    // Cadence 1 s on, 2 s off from the start.
    EXPECT_GT(level(s, dialled, dialled + sim_s), 500);
    EXPECT_EQ(level(s, dialled + sim_s + 10 * sim_ms, dialled + 3 * sim_s), 0);
    EXPECT_GT(level(s, dialled + 3 * sim_s, dialled + 4 * sim_s), 500);
    EXPECT_EQ(level(s, dialled + 4 * sim_s, dialled + 7 * sim_s), 0);
    EXPECT_EQ(heard(s.samples), "031212##");

    // A busy number: the busy tone until the caller hangs up, 0.5 s on, 0.5 s off.
    recording b;
    b.line.off_hook(0);
    const line_time_ns busy_from = key(b.line, "0398", sim_s);
    b.line.exchange_tone(network_tone::busy, busy_from, std::nullopt);
    b.line.on_hook(busy_from + 3 * sim_s);
    const call_sound& bs = b.sounds.at(0);
    EXPECT_GT(level(bs, busy_from + 2 * sim_s, busy_from + 2 * sim_s + 500 * sim_ms), 500);
    EXPECT_EQ(level(bs, busy_from + 2 * sim_s + 510 * sim_ms, busy_from + 3 * sim_s), 0);
}

TEST(LineAudio, ACallLeftUpEndsWithTheRunAndNothingElseMakesSound) {
    recording r;
    r.line.dial_refused(sim_s, "0312");
    r.line.exchange_tone(network_tone::busy, sim_s, std::nullopt);
    r.line.run_ended(2 * sim_s);
    EXPECT_TRUE(r.sounds.empty());

    r.line.off_hook(3 * sim_s);
    key(r.line, "0312", 5 * sim_s);
    r.line.run_ended(8 * sim_s);
    ASSERT_EQ(r.sounds.size(), 1u);
    EXPECT_EQ(r.sounds[0].samples.size(), audio_samples(5 * sim_s));
    r.line.run_ended(9 * sim_s);
    EXPECT_EQ(r.sounds.size(), 1u);
}

// The audio line in front of the network, told the network's account of each call as the
// program's line does it.
struct network_recording {
    explicit network_recording(network_settings settings)
        : network(std::move(settings), [this](const call_report& c) { line.network_told(c); }) {}
    std::vector<call_sound> sounds;
    phone_network network;
    audio_phone_line line{network, [this](const call_sound& s) { sounds.push_back(s); }};
};

TEST(LineAudio, NetworkGivesRingBackUntilTheCentreAnswersAndTheBusyTone) {
    network_settings settings;
    settings.numbers["0398"].kind = subscriber_kind::busy;
    network_recording r(settings);
    // A pager: rings 4 s from the end of dialling, then the centre answers.
    r.line.off_hook(0);
    const line_time_ns dialled = key(r.line, "0312", 2 * sim_s);
    r.line.on_hook(dialled + 7 * sim_s);
    ASSERT_EQ(r.sounds.size(), 1u);
    const call_sound& pager = r.sounds[0];
    EXPECT_GT(level(pager, dialled, dialled + sim_s), 500);
    EXPECT_GT(level(pager, dialled + 3 * sim_s, dialled + 4 * sim_s), 500);
    EXPECT_EQ(level(pager, dialled + 4 * sim_s, dialled + 7 * sim_s), 0);

    // A busy number: the busy tone until the hang-up.
    r.line.off_hook(20 * sim_s);
    const line_time_ns busy = key(r.line, "0398", 22 * sim_s);
    r.line.on_hook(busy + 3 * sim_s);
    ASSERT_EQ(r.sounds.size(), 2u);
    const call_sound& engaged = r.sounds[1];
    EXPECT_GT(level(engaged, busy + 2 * sim_s, busy + 2 * sim_s + 500 * sim_ms), 500);
    EXPECT_EQ(level(engaged, busy + 2 * sim_s + 510 * sim_ms, busy + 3 * sim_s), 0);
}

} // namespace
