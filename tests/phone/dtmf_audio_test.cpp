// The touch-tone generator: every key gives its own tone of exactly the asked length (heard by
// a DTMF receiver as that key once), at the asked level, and keys without a tone are refused.
#include "phone/dtmf_audio.h"

#include <gtest/gtest.h>

#include <spandsp.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// What spandsp's receiver hears in `samples`.
std::string received(const std::vector<std::int16_t>& samples) {
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    dtmf_rx(rx, samples.data(), static_cast<int>(samples.size()));
    char digits[64] = {};
    dtmf_rx_get(rx, digits, sizeof digits - 1);
    dtmf_rx_free(rx);
    return digits;
}

double rms(const std::vector<std::int16_t>& samples) {
    double sum = 0;
    for (const std::int16_t s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(DtmfAudio, EveryKeyIsHeardAsItself) {
    dtmf_audio gen;
    for (const char key : std::string{"0123456789ABCD*#"}) {
        std::vector<std::int16_t> out;
        ASSERT_TRUE(gen.tone(key, 95 * sim_ms, out));
        append_silence(95 * sim_ms, out);
        EXPECT_EQ(received(out), std::string(1, key)) << key;
    }
}

TEST(DtmfAudio, LowerCaseLettersAreTheirKeys) {
    dtmf_audio gen;
    std::vector<std::int16_t> lower;
    std::vector<std::int16_t> upper;
    ASSERT_TRUE(gen.tone('b', 60 * sim_ms, lower));
    ASSERT_TRUE(gen.tone('B', 60 * sim_ms, upper));
    EXPECT_EQ(lower, upper);
}

TEST(DtmfAudio, ToneFillsExactlyItsSpan) {
    struct span_case {
        line_time_ns span;
        std::size_t samples;
    };
    const span_case cases[] = {
        {95 * sim_ms, 760},             // the modem's factory S11
        {line_audio_sample * 3 / 2, 1}, // part of a sample is no sample
        {62'500'000, 500},              // not whole milliseconds
        {0, 0},
        {longest_dtmf_tone, 80'000},
    };
    dtmf_audio gen;
    for (const span_case& c : cases) {
        std::vector<std::int16_t> out(3, 7); // a tone is appended after what is there
        ASSERT_TRUE(gen.tone('5', c.span, out)) << c.span;
        EXPECT_EQ(out.size(), 3 + c.samples) << c.span;
        EXPECT_EQ(out[2], 7);
    }
}

TEST(DtmfAudio, TonesFollowOneAnotherWithoutCarryOver) {
    // A key cut part way through a millisecond must not leave its rest for the next one.
    dtmf_audio gen;
    std::vector<std::int16_t> first;
    std::vector<std::int16_t> again;
    ASSERT_TRUE(gen.tone('1', 50'062'500, first));
    ASSERT_TRUE(gen.tone('1', 50'062'500, again));
    EXPECT_EQ(first, again);
}

TEST(DtmfAudio, KeysWithoutToneAndOverlongTonesAreRefused) {
    dtmf_audio gen;
    std::vector<std::int16_t> out;
    for (const char key : std::string{"E,;pWTe"}) {
        EXPECT_FALSE(gen.tone(key, 95 * sim_ms, out)) << key;
    }
    EXPECT_FALSE(gen.tone('\0', 95 * sim_ms, out));
    EXPECT_FALSE(gen.tone('1', longest_dtmf_tone + 1, out));
    EXPECT_TRUE(out.empty());
}

TEST(DtmfAudio, LevelIsTheAskedOne) {
    // 6 dB more is twice the amplitude.
    dtmf_audio quiet(-16, 2);
    dtmf_audio loud(-10, 2);
    std::vector<std::int16_t> q;
    std::vector<std::int16_t> l;
    ASSERT_TRUE(quiet.tone('8', 100 * sim_ms, q));
    ASSERT_TRUE(loud.tone('8', 100 * sim_ms, l));
    EXPECT_NEAR(rms(l) / rms(q), std::pow(10.0, 6.0 / 20.0), 0.02);
}

TEST(DtmfAudio, SilenceIsZeroSamples) {
    std::vector<std::int16_t> out;
    append_silence(30 * sim_ms, out);
    EXPECT_EQ(out, std::vector<std::int16_t>(240, 0));
}

} // namespace
