// The cable between a USART and its far end: what a far end is handed when it plugs in,
// how characters it sends are spaced on the receive line, and the pins it drives.
#include "machine_fixture.h"

namespace {

constexpr std::uint16_t data = 0x30, control = 0x32;
constexpr std::uint8_t rxrdy = 0x02;

class CableTest : public MachineTest {
  protected:
    void SetUp() override { start(); }
    // Members, so that they outlive the unplugging at tear-down.
    recording_end first, second;
};

TEST_F(CableTest, PluggingHandsOverTheFormatAndPinsAndReplacesTheFarEnd) {
    open_builtin(*m);
    m->line(0).plug(&first);
    ASSERT_EQ(first.formats.size(), 1U);
    EXPECT_EQ(usart_bit_rate(first.formats[0]), 1200U);
    EXPECT_EQ(first.changes[0].pins, (usart_pins_out{true, true, false}));
    EXPECT_EQ(m->line(0).plugged(), &first);
    m->line(0).set_cts(true);
    m->line(0).plug(&second);
    EXPECT_EQ(first.line, nullptr); // told it was unplugged
    EXPECT_EQ(m->line(0).plugged(), &second);
    // The pins the first far end set stay as it left them.
    EXPECT_TRUE(m->line(0).pins_in().cts);
    m->port_out(data, 'z');
    m->run_for(10 * ns_per_ms);
    EXPECT_TRUE(first.sent.empty());
    ASSERT_EQ(second.sent.size(), 1U);
}

// Characters queued at once follow each other on the line, one a character time, and each
// is ready in the USART as its stop bit ends.
TEST_F(CableTest, QueuedCharactersArriveOneCharacterTimeApart) {
    open_builtin(*m);
    const machine_time_ns t0 = m->now();
    for (std::uint8_t b : {'O', 'K', '\r', '\n'})
        m->line(0).send(b);
    EXPECT_EQ(m->line(0).chars_in_flight(), 4U);
    std::string got;
    for (int i = 1; i <= 4; ++i) {
        m->run_until(t0 + i * char_1200_ns - 2 * port_access_ns);
        EXPECT_EQ(m->port_in(control) & rxrdy, 0) << i;
        m->run_until(t0 + i * char_1200_ns);
        EXPECT_EQ(m->port_in(control) & rxrdy, rxrdy) << i;
        got += static_cast<char>(m->port_in(data));
    }
    EXPECT_EQ(got, "OK\r\n");
    EXPECT_EQ(m->line(0).chars_in_flight(), 0U);
}

// A start bit given in the past (a loopback passing on the transmitter's start) lands the
// byte as that character's last stop bit ends.
TEST_F(CableTest, SendAtStartsTheCharacterWhenGiven) {
    open_builtin(*m);
    // Long enough that half a character ago is still after power-on.
    m->run_for(char_1200_ns);
    const machine_time_ns start = m->now() - char_1200_ns / 2;
    m->line(0).send_at(0x77, start);
    m->run_until(start + char_1200_ns - 2 * port_access_ns);
    EXPECT_EQ(m->port_in(control) & rxrdy, 0);
    m->run_until(start + char_1200_ns);
    EXPECT_EQ(m->port_in(control) & rxrdy, rxrdy);
}

// With no baud clock yet, the receive line waits; the count loaded, it moves.
TEST_F(CableTest, ReceiveLineWaitsForTheUsartClock) {
    usart_reset(*m, control);
    m->port_out(control, mode_8n1_x16);
    m->port_out(control, command_normal);
    m->line(0).send(0x21);
    m->run_for(100 * ns_per_ms);
    EXPECT_EQ(m->port_in(control) & rxrdy, 0);
    timer2_divisor(*m, 128);
    m->run_for(char_1200_ns + ns_per_ms);
    EXPECT_EQ(m->port_in(control) & rxrdy, rxrdy);
    EXPECT_EQ(m->port_in(data), 0x21);
}

// Far ends schedule their own events on the machine's clock; a reply sent from one
// arrives in order with the devices' own events.
TEST_F(CableTest, FarEndEventsRunOnTheMachineClock) {
    open_builtin(*m);
    cable& c = m->line(0);
    c.clock().schedule_at(50 * ns_per_ms, [&c] { c.send('A'); });
    m->run_until(50 * ns_per_ms + char_1200_ns - 2 * port_access_ns);
    EXPECT_EQ(m->port_in(control) & rxrdy, 0);
    m->run_until(50 * ns_per_ms + char_1200_ns);
    EXPECT_EQ(m->port_in(data), 'A');
}

} // namespace
