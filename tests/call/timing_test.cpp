// Millisecond waits and the Escape poll on the emulated machine: the retrace counts for
// every display rate, the choice of the rate from the BIOS flags, the length of a wait in
// virtual time, and how keys are taken.
#include "call/timing.h"
#include "machine/display.h"
#include "machine/machine.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

struct flags {
    std::uint8_t b0459, b0501, b053c, b054c;
};

class TimingTest : public ::testing::Test {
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
    // The retraces a wait counted: the reads that found bit 6 set (one per pulse: a read
    // that repeats the one before waits for the next edge).
    std::uint64_t waited_pulses(std::uint16_t ms) {
        m->log().clear();
        m->log().enable(true);
        wait_ms(ms);
        m->log().enable(false);
        std::uint64_t n = 0;
        for (const access_entry& e : m->log().entries()) {
            if (e.kind == access_kind::port_in && e.port == display_status_port &&
                (e.value & display_status_hblank))
                ++n;
        }
        return n;
    }
    // Where a wait that counted N pulses from power-on ends: just after the last one, at the
    // start of line N (lines start ceil(k * 10^8 / R) ns apart, blanking their last fifth).
    static machine_time_ns end_of_wait(std::uint64_t lines, std::uint64_t rate) {
        const unsigned __int128 num = static_cast<unsigned __int128>(lines) * 100'000'000;
        return static_cast<machine_time_ns>((num + rate - 1) / rate);
    }

    std::unique_ptr<machine> m;
    std::optional<machine_installation> installed;
};

// The counts of the rate table, and the flag bytes that select each rate.
TEST_F(TimingTest, CountsRetracesAtEveryRate) {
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
TEST_F(TimingTest, FlagPrecedencePicksTheFirstRowThatApplies) {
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

// One second to the line: 24,830 pulses, and the wait ends as the last of them does, one
// second after power-on.
TEST_F(TimingTest, OneSecondWaitLastsOneSecondOfVirtualTime) {
    start({0x00, 0x00, 0x80, 0x00});
    wait_ms(1000);
    EXPECT_EQ(m->now(), end_of_wait(24830, 2483));
    EXPECT_EQ(m->now(), ns_per_s);
    const machine_time_ns line = ns_per_s / 24830;
    // Started anywhere in a line, it still lasts a second to within a line.
    m->run_for(17'777);
    const machine_time_ns t0 = m->now();
    wait_ms(1000);
    EXPECT_NEAR(static_cast<double>(m->now() - t0), 1e9, static_cast<double>(line));
}

// 65,535 ms at 50 kHz: 3,276,750 pulses, a count that needs 32 bits.
TEST_F(TimingTest, LongestWaitAt50KhzCountsIn32Bits) {
    start({0x08, 0x08, 0x00, 0x20});
    wait_ms(65535);
    EXPECT_EQ(m->now(), end_of_wait(3'276'750, 5000));
}

// A wait begun inside a blanking interval counts that partial pulse as the first, so it
// ends 14 lines after that pulse does.
TEST_F(TimingTest, WaitBegunInBlankingCountsThePartialPulse) {
    start({0x00, 0x00, 0x00, 0x00});
    // Line 0 at 15.75 kHz blanks from 50,794 ns to 63,492 ns.
    m->run_until(55'000);
    EXPECT_EQ(waited_pulses(1), 15U);
    EXPECT_EQ(m->now(), end_of_wait(15, 1575));
}

// The call's pattern, 1 ms waits each followed by an Escape poll: every step lasts
// floor(R / 100) lines at every rate, to a microsecond. The poll (one DOS call) fits in
// the visible part of the line after the wait, so it costs the next step no line.
TEST_F(TimingTest, CallStepsLastWholeLinesAtEveryRate) {
    struct row {
        flags f;
        std::uint64_t rate, lines;
    };
    const row rows[] = {
        {{0x08, 0x08, 0x00, 0x20}, 5000, 50}, {{0x00, 0x08, 0x00, 0x00}, 3284, 32},
        {{0x00, 0x00, 0x00, 0x20}, 3147, 31}, {{0x00, 0x00, 0x80, 0x00}, 2483, 24},
        {{0x00, 0x00, 0x00, 0x00}, 1575, 15},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.rate);
        start(r.f);
        const double step_ns = static_cast<double>(r.lines) * 1e8 / static_cast<double>(r.rate);
        const machine_time_ns t0 = m->now();
        machine_time_ns last = t0;
        for (int i = 0; i < 1000; ++i) {
            wait_ms(1);
            EXPECT_FALSE(esc_pressed());
            if (i > 0) {
                ASSERT_NEAR(static_cast<double>(m->now() - last), step_ns, 1'000) << i;
            }
            last = m->now();
        }
        // The first step from power-on: the first line's start to its 24th blanking's end,
        // and the poll.
        EXPECT_NEAR(static_cast<double>(m->now() - t0), 1000 * step_ns + 10'000, 1'000);
    }
}

TEST_F(TimingTest, ZeroWaitReadsTheFlagsButNotTheDisplay) {
    start({0x00, 0x00, 0x80, 0x00});
    m->log().enable(true);
    wait_ms(0);
    EXPECT_EQ(m->log().count(access_kind::port_in, display_status_port), 0U);
    EXPECT_EQ(m->log().entries().size(), 4U); // the four flag bytes
}

TEST_F(TimingTest, EscPressedTakesAtMostOneKeyACall) {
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

// The built-in port programmed for 1200 bit/s with its receive interrupt enabled: the 8251A
// reset sequence (three zeros, then internal reset), counter 2 of the 8253 as its x16 clock,
// mode 8N1 x16, command TxEN DTR RxE RTS; receive enable is bit 0 of the system port's port C,
// set through its control port; the line is master IR4.
constexpr std::uint16_t usart_control_port = 0x32;
constexpr std::uint8_t usart_reset_sequence[] = {0x00, 0x00, 0x00, 0x40};
constexpr std::uint8_t usart_mode_8n1_x16 = 0x4E;
constexpr std::uint8_t usart_command_normal = 0x27;
constexpr std::uint16_t timer_control_port = 0x77;
constexpr std::uint16_t timer_counter2_port = 0x75;
constexpr std::uint8_t timer_counter2_square_wave = 0xB6; // counter 2, low then high, mode 3
constexpr std::uint8_t divisor_1200_low = 0x80;           // 128 at 2.4576 MHz
constexpr std::uint8_t divisor_1200_high = 0x00;
constexpr std::uint16_t system_port_control = 0x37;
constexpr std::uint8_t set_receive_enable = 0x01;
constexpr std::uint16_t master_command_port = 0x00;
constexpr std::uint16_t master_mask_port = 0x02;
constexpr std::uint8_t builtin_irq_mask = 0x10;
constexpr std::uint8_t builtin_vector = 0x0C;
constexpr std::uint8_t end_of_interrupt = 0x20;

// The serial interrupt keeps running during a wait.
void eoi_handler() {
    port_out(master_command_port, end_of_interrupt);
}

TEST_F(TimingTest, InterruptsAreServedDuringAWait) {
    start({0x00, 0x00, 0x80, 0x00});
    set_vector(builtin_vector, eoi_handler);
    for (const std::uint8_t b : usart_reset_sequence)
        port_out(usart_control_port, b);
    port_out(timer_control_port, timer_counter2_square_wave);
    port_out(timer_counter2_port, divisor_1200_low);
    port_out(timer_counter2_port, divisor_1200_high);
    port_out(usart_control_port, usart_mode_8n1_x16);
    port_out(usart_control_port, usart_command_normal);
    port_out(system_port_control, set_receive_enable);
    port_out(master_mask_port, port_in(master_mask_port) & ~builtin_irq_mask);
    for (int i = 0; i < 5; ++i)
        m->line(0).send(0x30);
    wait_ms(100);
    // The handler ends the interrupt without reading: the first byte's edge only.
    EXPECT_EQ(m->interrupts_delivered(), 1U);
}

} // namespace
