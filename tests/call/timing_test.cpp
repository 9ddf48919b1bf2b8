// Millisecond waits and the Escape poll on the emulated machine: the retrace counts for
// every display rate, the choice of the rate from the BIOS flags, the length of a wait in
// virtual time, and how keys are taken.
#include "call/timing.h"
#include "machine/machine.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

struct flags {
    std::uint8_t b0459, b0501, b053c, b054c;
};

class timing_test : public ::testing::Test {
  protected:
    void start(const flags& f) {
        machine_settings s;
        s.bios_0459 = f.b0459;
        s.bios_0501 = f.b0501;
        s.bios_053c = f.b053c;
        s.bios_054c = f.b054c;
        m = std::make_unique<machine>(s);
        installed.emplace(*m);
    }
    void TearDown() override {
        installed.reset();
        m.reset();
    }
    // The retraces a wait counted: the reads that found bit 6 set (one per pulse, since
    // each read lets the display run to its next edge).
    std::uint64_t waited_pulses(std::uint16_t ms) {
        m->log().clear();
        m->log().enable(true);
        wait_ms(ms);
        m->log().enable(false);
        std::uint64_t n = 0;
        for (const access_entry& e : m->log().entries()) {
            if (e.kind == access_kind::port_in && e.port == 0x60 && (e.value & 0x40))
                ++n;
        }
        return n;
    }
    // Where a wait started at power-on ends: at the start of blanking of line N, the
    // line that follows the last pulse counted (lines are ceil(k * 10^8 / R) ns apart,
    // blanking their last fifth).
    static machine_time_ns end_of_wait(std::uint64_t lines, std::uint64_t rate) {
        const unsigned __int128 num = static_cast<unsigned __int128>(5 * lines + 4) * 100'000'000;
        const std::uint64_t den = 5 * rate;
        return static_cast<machine_time_ns>((num + den - 1) / den);
    }

    std::unique_ptr<machine> m;
    std::optional<machine_installation> installed;
};

// The counts of the rate table, and the flag bytes that select each rate.
TEST_F(timing_test, counts_retraces_at_every_rate) {
    struct row {
        flags f;
        std::uint64_t rate, at_1, at_100, at_1000;
    };
    const row rows[] = {
        {{0x08, 0x08, 0x00, 0x20}, 5000, 50, 5000, 50000},
        {{0x00, 0x08, 0x00, 0x00}, 3284, 32, 3284, 32840},
        {{0x00, 0x00, 0x00, 0x20}, 3147, 31, 3147, 31470},
        {{0x00, 0x00, 0x80, 0x00}, 2483, 24, 2483, 24830},
        {{0x00, 0x00, 0x00, 0x00}, 1575, 15, 1575, 15750},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.rate);
        start(r.f);
        EXPECT_EQ(waited_pulses(1), r.at_1);
        EXPECT_EQ(waited_pulses(100), r.at_100);
        EXPECT_EQ(waited_pulses(1000), r.at_1000);
    }
}

// The first row that applies wins; each case differs from a neighbour of the table in one
// flag only.
TEST_F(timing_test, flag_precedence_picks_the_first_row_that_applies) {
    struct row {
        flags f;
        std::uint64_t rate;
    };
    const row rows[] = {
        {{0x08, 0x08, 0x80, 0x20}, 5000}, // all set
        {{0x00, 0x08, 0x80, 0x20}, 3284}, // 0x0459 bit 3 clear: not 50 kHz
        {{0x08, 0x08, 0x80, 0x00}, 3284}, // 0x054C bit 5 clear
        {{0x08, 0x00, 0x80, 0x20}, 3147}, // 0x0501 bit 3 clear: 0x054C wins over 0x053C
        {{0xF7, 0xF7, 0x80, 0xDF}, 2483}, // every other bit set
        {{0xFF, 0xF7, 0x7F, 0xDF}, 1575},
    };
    for (const row& r : rows) {
        start(r.f);
        EXPECT_EQ(waited_pulses(100), r.rate) << int(r.f.b0459) << ' ' << int(r.f.b0501) << ' '
                                              << int(r.f.b053c) << ' ' << int(r.f.b054c);
    }
}

// One second to the line: 24,830 pulses, and the wait ends where the 24,830th line's
// successor begins blanking.
TEST_F(timing_test, one_second_wait_lasts_one_second_of_virtual_time) {
    start({0x00, 0x00, 0x80, 0x00});
    wait_ms(1000);
    EXPECT_EQ(m->now(), end_of_wait(24830, 2483));
    const machine_time_ns line = ns_per_s / 2483;
    EXPECT_GE(m->now(), ns_per_s);
    EXPECT_LE(m->now(), ns_per_s + line);
    // Started anywhere in a line, it still lasts a second to within a line.
    m->run_for(17'777);
    const machine_time_ns t0 = m->now();
    wait_ms(1000);
    EXPECT_NEAR(static_cast<double>(m->now() - t0), 1e9, static_cast<double>(line));
}

// 65,535 ms at 50 kHz: 3,276,750 pulses, a count that needs 32 bits.
TEST_F(timing_test, longest_wait_at_50_khz_counts_in_32_bits) {
    start({0x08, 0x08, 0x00, 0x20});
    wait_ms(65535);
    EXPECT_EQ(m->now(), end_of_wait(3'276'750, 5000));
}

// A wait begun inside a blanking interval counts that partial pulse as the first.
TEST_F(timing_test, wait_begun_in_blanking_counts_the_partial_pulse) {
    start({0x00, 0x00, 0x00, 0x00});
    // Line 0 at 15.75 kHz blanks from 50,794 ns to 63,492 ns.
    m->run_until(55'000);
    EXPECT_EQ(waited_pulses(1), 15U);
    EXPECT_EQ(m->now(), end_of_wait(15, 1575));
}

TEST_F(timing_test, zero_wait_reads_the_flags_but_not_the_display) {
    start({0x00, 0x00, 0x80, 0x00});
    m->log().enable(true);
    wait_ms(0);
    EXPECT_EQ(m->log().count(access_kind::port_in, 0x60), 0U);
    EXPECT_EQ(m->log().entries().size(), 4U); // the four flag bytes
}

TEST_F(timing_test, esc_pressed_takes_at_most_one_key_a_call) {
    start({0x00, 0x00, 0x80, 0x00});
    EXPECT_FALSE(esc_pressed());
    m->push_keys("a\x1b");
    EXPECT_FALSE(esc_pressed()); // 'a' is taken and dropped
    EXPECT_EQ(m->keys_queued(), 1U);
    EXPECT_TRUE(esc_pressed());
    EXPECT_EQ(m->keys_queued(), 0U);
    // A key of several characters (ESC [ A) reads as Escape at its first.
    m->push_keys("x\x1b[A");
    EXPECT_FALSE(esc_pressed());
    EXPECT_TRUE(esc_pressed());
    EXPECT_FALSE(esc_pressed());
    EXPECT_FALSE(esc_pressed());
    EXPECT_FALSE(esc_pressed());
}

// The serial interrupt keeps running during a wait.
void eoi_handler() {
    port_out(0x00, 0x20);
}

TEST_F(timing_test, interrupts_are_served_during_a_wait) {
    start({0x00, 0x00, 0x80, 0x00});
    set_vector(0x0C, eoi_handler);
    // Receive interrupt of the built-in port at 1200 bit/s.
    for (std::uint8_t b : {0x00, 0x00, 0x00, 0x40})
        port_out(0x32, b);
    port_out(0x77, 0xB6);
    port_out(0x75, 0x80);
    port_out(0x75, 0x00);
    port_out(0x32, 0x4E);
    port_out(0x32, 0x27);
    port_out(0x37, 0x01);
    port_out(0x02, port_in(0x02) & ~0x10);
    for (int i = 0; i < 5; ++i)
        m->line(0).send(0x30);
    wait_ms(100);
    // The handler ends the interrupt without reading: the first byte's edge only.
    EXPECT_EQ(m->interrupts_delivered(), 1U);
}

} // namespace
