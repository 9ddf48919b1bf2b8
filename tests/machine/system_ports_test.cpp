// The built-in port's helpers through their ports: counter 2 of the 8253 as the baud
// clock (0x75, 0x77) and port 0x42 bit 5 telling the timer clock; the 8255 system port
// (port B 0x33 modem inputs, port C 0x35, control 0x37).
#include "machine_fixture.h"

namespace {

class SystemPortsTest : public MachineTest {
  protected:
    // A member, so that it outlives the unplugging at tear-down.
    recording_end far;
};

TEST_F(SystemPortsTest, Counter2DivisorSetsTheBitRateAtEitherTimerClock) {
    struct row {
        timer_clock clock;
        std::uint16_t divisor;
        std::uint8_t port_42_bit5;
        std::uint32_t bit_rate;
    };
    const row rows[] = {
        {timer_clock::mhz_2_4576, 128, 0x00, 1200}, {timer_clock::mhz_2_4576, 2048, 0x00, 75},
        {timer_clock::mhz_2_4576, 2, 0x00, 76800},  {timer_clock::mhz_1_9968, 104, 0x20, 1200},
        {timer_clock::mhz_1_9968, 6, 0x20, 20800},  {timer_clock::mhz_1_9968, 3, 0x20, 41600},
        {timer_clock::mhz_1_9968, 1664, 0x20, 75},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.divisor);
        settings.timer = r.clock;
        settings.port_42_other = 0xDF;
        start();
        EXPECT_EQ(m->port_in(0x42), 0xDF | r.port_42_bit5);
        EXPECT_EQ(m->port_in(0x42) & 0x20, r.port_42_bit5);
        usart_reset(*m, 0x32);
        timer2_divisor(*m, r.divisor);
        m->port_out(0x32, mode_8n1_x16);
        m->port_out(0x32, command_normal);
        EXPECT_EQ(usart_bit_rate(m->line(0).format()), r.bit_rate);
    }
}

// A control word stops the counter until the whole count is loaded; nothing moves on the
// line meanwhile, and the byte goes out once the clock runs.
TEST_F(SystemPortsTest, ControlWordStopsTheBaudClockUntilBothBytesAreLoaded) {
    start();
    m->line(0).plug(&far);
    open_builtin(*m);
    m->line(0).set_cts(true);
    m->port_out(0x77, 0xB6);
    m->port_out(0x75, 0x80);
    EXPECT_FALSE(m->line(0).format().clock_running);
    m->port_out(0x30, 'q');
    m->run_for(50 * ns_per_ms);
    EXPECT_TRUE(far.sent.empty());
    m->port_out(0x75, 0x00);
    EXPECT_TRUE(m->line(0).format().clock_running);
    m->run_for(10 * ns_per_ms);
    ASSERT_EQ(far.sent.size(), 1U);
    EXPECT_EQ(far.sent[0].end - far.sent[0].start, char_1200_ns);
}

// The count read back through a latch command, in binary and in BCD: mode 3 counts down
// by two per input clock.
TEST_F(SystemPortsTest, LatchedCountReadsLowThenHigh) {
    struct row {
        std::uint8_t control; // counter 2, low then high byte, mode 3
        std::uint16_t count;  // as written
        bool bcd;
    };
    const row rows[] = {{0xB6, 1000, false}, {0xB7, 0x1000, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.bcd ? "BCD" : "binary");
        start();
        m->port_out(0x77, r.control);
        m->port_out(0x75, static_cast<std::uint8_t>(r.count & 0xFF));
        m->port_out(0x75, static_cast<std::uint8_t>(r.count >> 8));
        const machine_time_ns t0 = m->now();
        m->run_until(t0 + 100 * ns_per_us); // 245.76 clocks: 491 counted
        m->port_out(0x77, 0x80);            // latch counter 2
        const std::uint8_t low = m->port_in(0x75);
        const std::uint8_t high = m->port_in(0x75);
        const unsigned read = low | (high << 8);
        unsigned count = read;
        if (r.bcd) {
            count = 0;
            for (int shift = 12; shift >= 0; shift -= 4) {
                const unsigned digit = (read >> shift) & 0x0F;
                ASSERT_LE(digit, 9U) << std::hex << read;
                count = count * 10 + digit;
            }
        }
        EXPECT_LE(count, 1000U - 490U);
        EXPECT_GE(count, 1000U - 500U);
    }
}

// A machine of default settings starts as its BIOS leaves it: the 8259A masks with the
// keyboard and the slave open on the master and the slave's IR1 to IR3 and IR7 open, port C
// with the buzzer muted (bit 3) and the RS-232C enables as set, and port B's display switch
// (bit 3) telling the 24 kHz display that the BIOS flag (0x053C bit 7) records.
TEST_F(SystemPortsTest, PowerOnStateIsWhatTheBiosLeaves) {
    start();
    EXPECT_EQ(m->port_in(0x02), 0x7D);
    EXPECT_EQ(m->port_in(0x0A), 0x71);
    EXPECT_EQ(m->port_in(0x35), 0xF9);
    EXPECT_EQ(m->port_in(0x35) & 0x08, 0x08);
    EXPECT_EQ(m->bios_byte(0x053C) & 0x80, 0x80);
    EXPECT_EQ(m->port_in(0x33) & 0x08, 0x08);
    // No cable: the modem inputs read off.
    EXPECT_EQ(m->port_in(0x33) & 0xE0, 0xE0);
}

TEST_F(SystemPortsTest, PortBShowsTheModemInputsActiveLow) {
    settings.port_b_other = 0x1F;
    start();
    struct row {
        bool cts, cd, ri;
        std::uint8_t b;
    };
    const row rows[] = {
        {false, false, false, 0xFF}, {true, false, false, 0xBF}, {false, true, false, 0xDF},
        {false, false, true, 0x7F},  {true, true, true, 0x1F},
    };
    for (const row& r : rows) {
        m->line(0).set_cts(r.cts);
        m->line(0).set_cd(r.cd);
        m->line(0).set_ri(r.ri);
        EXPECT_EQ(m->port_in(0x33), r.b) << r.cts << r.cd << r.ri;
    }
    // Writes to the input port change nothing.
    m->port_out(0x33, 0x00);
    EXPECT_EQ(m->port_in(0x33), 0x1F);
}

TEST_F(SystemPortsTest, PortCReadsBackAndTakesSingleBitSetAndReset) {
    settings.port_c = 0xA8;
    start();
    EXPECT_EQ(m->port_in(0x35), 0xA8);
    struct row {
        std::uint8_t control;
        std::uint8_t c;
    };
    const row rows[] = {
        {0x05, 0xAC}, // bit 2 set
        {0x01, 0xAD}, // bit 0 set
        {0x03, 0xAF}, // bit 1 set
        {0x04, 0xAB}, // bit 2 reset
        {0x0E, 0x2B}, // bit 7 reset
        {0x0F, 0xAB}, // bit 7 set
    };
    for (const row& r : rows) {
        m->port_out(0x37, r.control);
        EXPECT_EQ(m->port_in(0x35), r.c) << int(r.control);
    }
    m->port_out(0x35, 0x12);
    EXPECT_EQ(m->port_in(0x35), 0x12);
    // A mode word clears the output latches.
    m->port_out(0x37, 0x92);
    EXPECT_EQ(m->port_in(0x35), 0x00);
}

} // namespace
