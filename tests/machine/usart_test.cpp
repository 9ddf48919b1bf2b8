// The built-in 8251A through its ports (0x30 data, 0x32 control/status), its cable and the
// clock: the control port's state machine, transmit and receive timing, status bits and
// the modem control pins.
#include "machine_fixture.h"

namespace {

constexpr std::uint16_t data = 0x30;
constexpr std::uint16_t control = 0x32;
constexpr std::uint8_t txrdy = 0x01, rxrdy = 0x02, txempty = 0x04, pe = 0x08, oe = 0x10, fe = 0x20,
                       brkdet = 0x40, dsr = 0x80;

class UsartTest : public MachineTest {
  protected:
    void SetUp() override {
        start();
        m->line(0).plug(&far);
    }
    std::uint8_t status() { return m->port_in(control); }
    recording_end far;
};

// Whatever the control port was left expecting, three 0x00 and 0x40 bring it back to a
// mode byte: a 0x00 taken as a synchronous mode byte asks for two sync characters, which
// the other two 0x00 fill, and 0x40 is then the internal reset.
TEST_F(UsartTest, ResetSequenceWorksFromEveryState) {
    const std::vector<std::vector<std::uint8_t>> before = {
        {},                       // fresh: expecting a mode byte
        {0x4E},                   // async mode: expecting a command
        {0x4E, 0x27},             // running
        {0x00},                   // sync mode, two sync characters: expecting the first
        {0x00, 0x16},             // expecting the second
        {0x80},                   // sync mode, one sync character: expecting it
        {0x4E, 0x27, 0x00, 0x00}, // commands that change nothing
    };
    for (const auto& writes : before) {
        SCOPED_TRACE(::testing::PrintToString(writes));
        usart_reset(*m, control);
        for (std::uint8_t w : writes)
            m->port_out(control, w);
        usart_reset(*m, control);
        timer2_divisor(*m, 128);
        m->port_out(control, mode_8n1_x16);
        m->port_out(control, command_normal);
        m->line(0).set_cts(true);
        far.sent.clear();
        m->port_out(data, 0x55);
        m->run_for(10 * ns_per_ms);
        ASSERT_EQ(far.sent.size(), 1U);
        EXPECT_EQ(far.sent[0].data, 0x55);
        EXPECT_EQ(far.sent[0].end - far.sent[0].start, char_1200_ns);
        EXPECT_EQ(usart_bit_rate(m->line(0).format()), 1200U);
        m->line(0).set_cts(false);
    }
}

// A holding register ahead of the shift register: the first byte moves on at once, the
// second waits, and the line carries them back to back.
TEST_F(UsartTest, TransmitterHoldsOneByteBehindTheOneShifting) {
    open_builtin(*m);
    m->line(0).set_cts(true);
    EXPECT_EQ(status() & (txrdy | txempty), txrdy | txempty);
    const machine_time_ns t0 = m->now();
    m->port_out(data, 'a');
    EXPECT_EQ(status() & (txrdy | txempty), txrdy); // 'a' shifting, holding empty
    m->port_out(data, 'b');
    EXPECT_EQ(status() & (txrdy | txempty), 0);
    m->run_for(20 * ns_per_ms);
    ASSERT_EQ(far.sent.size(), 2U);
    EXPECT_EQ(far.sent[0].data, 'a');
    EXPECT_EQ(far.sent[0].start, t0);
    EXPECT_EQ(far.sent[1].data, 'b');
    EXPECT_EQ(far.sent[1].start, far.sent[0].end);
    EXPECT_EQ(far.sent[1].end - far.sent[1].start, char_1200_ns);
    EXPECT_EQ(status() & (txrdy | txempty), txrdy | txempty);
}

// CTS not asserted or TxEN clear holds the byte; the TxRDY status bit still shows an empty
// holding register only, as the data sheet says, while nothing moves.
TEST_F(UsartTest, CtsAndTxenGateTheTransmitter) {
    open_builtin(*m);
    m->port_out(data, 'x');
    m->run_for(20 * ns_per_ms);
    EXPECT_TRUE(far.sent.empty());
    EXPECT_EQ(status() & (txrdy | txempty), 0);
    m->line(0).set_cts(true);
    m->run_for(20 * ns_per_ms);
    ASSERT_EQ(far.sent.size(), 1U);

    m->port_out(control, command_normal & ~0x01); // TxEN off
    m->port_out(data, 'y');
    m->run_for(20 * ns_per_ms);
    EXPECT_EQ(far.sent.size(), 1U);
    m->port_out(control, command_normal);
    m->run_for(20 * ns_per_ms);
    ASSERT_EQ(far.sent.size(), 2U);
    EXPECT_EQ(far.sent[1].data, 'y');
}

// The data sheet (CTS pin): when CTS or TxEN goes off while the transmitter is busy, it
// still sends all data written before that. A byte held behind the one shifting when CTS
// drops, or when a command clears TxEN, follows it on the line; a byte written after that
// waits for both again.
TEST_F(UsartTest, ByteWrittenBeforeCtsOrTxenGoesOffIsStillSent) {
    struct row {
        const char* name;
        bool by_cts;
    };
    for (const row& r : {row{"CTS", true}, row{"TxEN", false}}) {
        SCOPED_TRACE(r.name);
        far.sent.clear();
        open_builtin(*m);
        m->line(0).set_cts(true);
        m->port_out(data, 'a');
        m->port_out(data, 'b');
        m->run_for(char_1200_ns / 2);
        if (r.by_cts)
            m->line(0).set_cts(false);
        else
            m->port_out(control, command_normal & ~0x01);
        m->run_for(3 * char_1200_ns);
        ASSERT_EQ(far.sent.size(), 2U);
        EXPECT_EQ(far.sent[1].data, 'b');
        EXPECT_EQ(far.sent[1].start, far.sent[0].end);
        EXPECT_EQ(status() & (txrdy | txempty), txrdy | txempty);
        m->port_out(data, 'c');
        m->run_for(3 * char_1200_ns);
        EXPECT_EQ(far.sent.size(), 2U);
        if (r.by_cts)
            m->line(0).set_cts(true);
        else
            m->port_out(control, command_normal);
        m->run_for(2 * char_1200_ns);
        ASSERT_EQ(far.sent.size(), 3U);
        EXPECT_EQ(far.sent[2].data, 'c');
        m->line(0).set_cts(false);
    }
}

// The internal reset is a reset operation as the RESET pin's (the data sheet names them
// together): back to the mode instruction, the command cleared (TxEN, RxE, DTR, RTS off),
// and the transmitter idle, the character in flight and the held byte dropped.
TEST_F(UsartTest, InternalResetIdlesTheTransmitterAndClearsTheCommand) {
    open_builtin(*m);
    m->line(0).set_cts(true);
    m->port_out(data, 'a');
    m->port_out(data, 'b');
    m->run_for(char_1200_ns / 2);
    m->port_out(control, 0x40);
    EXPECT_EQ(status() & (txrdy | txempty), txrdy | txempty);
    EXPECT_FALSE(m->line(0).pins_out().dtr);
    EXPECT_FALSE(m->line(0).pins_out().rts);
    m->run_for(3 * char_1200_ns);
    EXPECT_TRUE(far.sent.empty());
    // The next control write is a mode instruction again.
    m->port_out(control, mode_8n1_x16);
    m->port_out(control, command_normal);
    m->port_out(data, 'c');
    m->run_for(2 * char_1200_ns);
    ASSERT_EQ(far.sent.size(), 1U);
    EXPECT_EQ(far.sent[0].data, 'c');
}

TEST_F(UsartTest, ReceivedByteIsReadyAfterOneCharacterTime) {
    open_builtin(*m);
    const machine_time_ns t0 = m->now();
    m->line(0).send(0xA5);
    m->run_until(t0 + char_1200_ns - 2 * port_access_ns);
    EXPECT_EQ(status() & rxrdy, 0);
    m->run_until(t0 + char_1200_ns);
    EXPECT_EQ(status() & (rxrdy | oe | pe | fe), rxrdy);
    EXPECT_EQ(m->port_in(data), 0xA5);
    EXPECT_EQ(status() & rxrdy, 0);
}

// One received byte only: the next one replaces it and sets OE until an error reset.
TEST_F(UsartTest, UnreadByteIsOverrunByTheNext) {
    open_builtin(*m);
    for (std::uint8_t b : {0x01, 0x02, 0x03})
        m->line(0).send(b);
    m->run_for(3 * char_1200_ns + ns_per_ms);
    EXPECT_EQ(status() & (rxrdy | oe), rxrdy | oe);
    EXPECT_EQ(m->port_in(data), 0x03);
    EXPECT_EQ(status() & oe, oe);
    m->port_out(control, command_normal | 0x10); // ER
    EXPECT_EQ(status() & oe, 0);
    // ER is a pulse: the command keeps DTR and RTS.
    EXPECT_TRUE(far.changes.back().pins.dtr);
    EXPECT_TRUE(far.changes.back().pins.rts);
}

TEST_F(UsartTest, ReceiverDisabledDropsCharacters) {
    open_builtin(*m);
    m->port_out(control, command_normal & ~0x04); // RxE off
    m->line(0).send(0x41);
    m->run_for(2 * char_1200_ns);
    EXPECT_EQ(status() & rxrdy, 0);
}

TEST_F(UsartTest, LineFaultsSetParityAndFramingErrors) {
    usart_reset(*m, control);
    timer2_divisor(*m, 128);
    m->port_out(control, 0x7E); // 8 data bits, even parity, 1 stop bit
    m->port_out(control, command_normal);
    m->line(0).send(0x10, {true, false});
    m->run_for(2 * char_1200_ns);
    EXPECT_EQ(status() & (pe | fe), pe);
    m->port_in(data);
    m->line(0).send(0x11, {false, true});
    m->run_for(2 * char_1200_ns);
    EXPECT_EQ(status() & (pe | fe), pe | fe); // PE stays until the error reset
    m->port_out(control, command_normal | 0x10);
    EXPECT_EQ(status() & (pe | fe | oe), 0);
}

// A receive line held at space: all-zero characters with framing errors, one a frame, and
// BRKDET from the second frame on until the line returns to mark.
TEST_F(UsartTest, BreakInIsDetectedAfterTwoFrames) {
    open_builtin(*m);
    const machine_time_ns t0 = m->now();
    m->line(0).set_break(true);
    m->run_until(t0 + char_1200_ns + port_access_ns);
    EXPECT_EQ(status() & (rxrdy | fe | brkdet), rxrdy | fe);
    EXPECT_EQ(m->port_in(data), 0x00);
    m->run_until(t0 + 2 * char_1200_ns + port_access_ns);
    EXPECT_EQ(status() & (rxrdy | brkdet), rxrdy | brkdet);
    m->line(0).set_break(false);
    EXPECT_EQ(status() & brkdet, 0);
    // Characters sent meanwhile wait for the mark and then arrive.
    m->port_in(data);
    m->port_out(control, command_normal | 0x10);
    m->line(0).send(0x5A);
    m->run_for(char_1200_ns + ns_per_ms);
    EXPECT_EQ(status() & (rxrdy | fe), rxrdy);
    EXPECT_EQ(m->port_in(data), 0x5A);
}

TEST_F(UsartTest, CommandBitsDriveThePinsAndDsrShowsInStatus) {
    open_builtin(*m);
    struct row {
        std::uint8_t command;
        usart_pins_out pins;
    };
    const row rows[] = {
        {0x27, {true, true, false}},  {0x05, {false, false, false}}, {0x25, {false, true, false}},
        {0x07, {true, false, false}}, {0x2F, {true, true, true}},
    };
    for (const row& r : rows) {
        m->port_out(control, r.command);
        EXPECT_EQ(far.changes.back().pins, r.pins) << int(r.command);
    }
    // The internal reset drops them all.
    m->port_out(control, 0x40);
    EXPECT_EQ(far.changes.back().pins, (usart_pins_out{false, false, false}));
    EXPECT_EQ(status() & dsr, 0);
    m->line(0).set_dsr(true);
    EXPECT_EQ(status() & dsr, dsr);
}

// The character format that the far end is told and the time a character takes on the
// line, from the mode byte and the 8253 divisor.
TEST_F(UsartTest, ModeByteSetsTheFormatAndTheCharacterTime) {
    struct row {
        std::uint8_t mode;
        std::uint16_t divisor;
        std::uint8_t data_bits;
        usart_parity parity;
        std::uint8_t stop_half_bits;
        std::uint32_t bit_rate;
        machine_time_ns char_ns;
    };
    const row rows[] = {
        {0x4E, 128, 8, usart_parity::none, 2, 1200, 8'333'333},
        {0xFA, 16, 7, usart_parity::even, 4, 9600, 1'145'833}, // 11 bits
        {0x5E, 64, 8, usart_parity::odd, 2, 2400, 4'583'333},
        {0x82, 2048, 5, usart_parity::none, 3, 75, 100'000'000}, // 7.5 bits
        {0x4F, 2, 8, usart_parity::none, 2, 19200, 520'833},     // x64
        {0x4D, 128, 8, usart_parity::none, 2, 19200, 520'833},   // x1
    };
    for (const row& r : rows) {
        SCOPED_TRACE(int(r.mode));
        usart_reset(*m, control);
        timer2_divisor(*m, r.divisor);
        m->port_out(control, r.mode);
        m->port_out(control, command_normal);
        const usart_format f = far.formats.back();
        EXPECT_EQ(f, m->line(0).format());
        EXPECT_EQ(f.data_bits, r.data_bits);
        EXPECT_EQ(f.parity, r.parity);
        EXPECT_EQ(f.stop_half_bits, r.stop_half_bits);
        EXPECT_FALSE(f.synchronous);
        EXPECT_EQ(usart_bit_rate(f), r.bit_rate);
        EXPECT_EQ(usart_char_time_ns(f), r.char_ns);
    }
}

// The far end is told of a format once the mode instruction is whole, not of the passing
// synchronous mode of a reset sequence.
TEST_F(UsartTest, FarEndHearsOnlyCompleteFormats) {
    open_builtin(*m);
    const std::size_t before = far.formats.size();
    usart_reset(*m, control);
    m->port_out(control, mode_8n1_x16);
    m->port_out(control, command_normal);
    for (std::size_t i = before; i < far.formats.size(); ++i)
        EXPECT_FALSE(far.formats[i].synchronous);
}

} // namespace
