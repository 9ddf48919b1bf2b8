// The extension board driver's accesses in order: open for every switch decoding of both
// makers (master and slave lines, refusals), close, status, set line and the handler runs with
// their end of interrupt, compared with the machine's access log.
#include "serial/board.h"
#include "serial_fixture.h"

namespace {

struct board_case {
    board_maker maker;
    std::uint8_t vendor; // in the record: 1 NEC, otherwise AIWA
    std::uint8_t address;
    unsigned k; // board channel
    std::uint8_t int_switch;
    // Bits 7 to 5 above the switch: CI, CS, CD, each high when off. CS stays off (bit 6 set):
    // the sequences are those of a transmitter that CTS holds back.
    std::uint8_t modem_bits;
    int vector; // 0: the switch selects no supported line
};

std::uint16_t board_port(const board_case& c, unsigned offset) {
    return static_cast<std::uint16_t>(c.address << 8 | offset);
}
std::uint16_t enable_port(const board_case& c) {
    return board_port(c, 0xB0 + 2 * c.k);
}
std::uint16_t data_port(const board_case& c) {
    return board_port(c, 0xB1 + 8 * c.k);
}
std::uint16_t control_port(const board_case& c) {
    return board_port(c, 0xB3 + 8 * c.k);
}
std::uint16_t rate_port(const board_case& c) {
    return board_port(c, 0xD1 + 4 * c.k);
}
std::uint16_t setup_port(const board_case& c) {
    return board_port(c, 0xD3 + 4 * c.k);
}
bool on_slave(const board_case& c) {
    return c.vector >= 0x10;
}
int line_bit(const board_case& c) {
    return 1 << (c.vector - (on_slave(c) ? 0x10 : 0x08));
}
interrupt_handler handler_of(unsigned k) {
    return k == 0 ? board_handler<0> : board_handler<1>;
}

void append(std::vector<step>& s, const std::vector<step>& more) {
    s.insert(s.end(), more.begin(), more.end());
}

// The three fillers and the internal reset of the board's 8251A, with their pauses.
void usart_reset(std::vector<step>& s, std::uint16_t control) {
    for (int i = 0; i < 3; ++i) {
        s.push_back(out(control, 0x00));
        pauses(s, 4);
    }
    s.push_back(out(control, 0x40));
    pauses(s, 3);
}

constexpr std::uint8_t master_mask = 0xBC;
constexpr std::uint8_t slave_mask = 0xFF;

std::vector<step> open_steps(const board_case& c) {
    std::vector<step> s = {sti(),
                           bios(0x500),
                           bios(0x501),
                           out(setup_port(c), 0xF2),
                           out(enable_port(c), 0x00),
                           in(enable_port(c), c.int_switch | c.modem_bits)};
    if (c.vector == 0) {
        return s;
    }
    const auto v = static_cast<std::uint8_t>(c.vector);
    append(s, {get_vec(v, foreign_handler), set_vec(v, handler_of(c.k))});
    usart_reset(s, control_port(c));
    append(s, {out(rate_port(c), 7), out(control_port(c), 0x4E)});
    pauses(s, 4);
    s.push_back(out(control_port(c), 0x27));
    pauses(s, 3);
    s.push_back(out(enable_port(c), 0x01));
    pauses(s, 3);
    s.push_back(cli());
    if (!on_slave(c)) {
        s.push_back(in(0x02, master_mask));
        pauses(s, 1);
        s.push_back(out(0x02, master_mask & ~line_bit(c)));
    } else {
        s.push_back(in(0x02, master_mask));
        pauses(s, 4);
        append(s, {out(0x02, master_mask & ~0x80), in(0x0A, slave_mask)});
        pauses(s, 4);
        s.push_back(out(0x0A, slave_mask & ~line_bit(c)));
    }
    s.push_back(sti());
    return s;
}

std::vector<step> close_steps(const board_case& c) {
    const std::uint16_t mask_port = on_slave(c) ? 0x0A : 0x02;
    const int unmasked = on_slave(c) ? slave_mask & ~line_bit(c) : master_mask & ~line_bit(c);
    return {out(enable_port(c), 0x00),
            in(enable_port(c), c.int_switch | c.modem_bits),
            set_vec(static_cast<std::uint8_t>(c.vector), foreign_handler),
            cli(),
            in(mask_port, unmasked),
            out(0x5F, unmasked | line_bit(c)),
            out(mask_port, unmasked | line_bit(c)),
            sti()};
}

// The end of interrupt of the channel's line, then the interrupt return.
void end_run(std::vector<step>& s, const board_case& c) {
    if (on_slave(c)) {
        s.push_back(out(0x08, 0x20));
        pauses(s, 1);
        s.push_back(out(0x08, 0x0B));
        pauses(s, 1);
        s.push_back(in(0x08, 0x00));
    }
    append(s, {out(0x00, 0x20), leave(static_cast<std::uint8_t>(c.vector))});
}

// One receive run of the handler, ending with the end of interrupt of its line.
std::vector<step> receive_run(const board_case& c, std::uint8_t byte) {
    std::vector<step> s = {enter(static_cast<std::uint8_t>(c.vector)),
                           out(enable_port(c), 0x00),
                           in(control_port(c)),
                           in(data_port(c), byte),
                           in(control_port(c)),
                           out(enable_port(c), 0x01)};
    end_run(s, c);
    return s;
}

class BoardSequence : public SerialTest, public ::testing::WithParamInterface<board_case> {
  protected:
    void SetUp() override {
        const board_case& c = GetParam();
        settings.master_mask = master_mask;
        settings.slave_mask = slave_mask;
        settings.board.present = true;
        settings.board.maker = c.maker;
        settings.board.address = c.address;
        settings.board.channel[c.k] = {c.int_switch, 0};
        start();
        cable& line = m->line(1 + static_cast<int>(c.k));
        line.set_ri((c.modem_bits & 0x80) == 0);
        line.set_cd((c.modem_bits & 0x20) == 0);
        for (std::uint8_t v : {0x0B, 0x0D, 0x0E, 0x11, 0x14, 0x15}) {
            set_vector(v, foreign_handler);
        }
    }
    std::uint16_t channel() const { return static_cast<std::uint16_t>(GetParam().k + 1); }
    int open() {
        port_params p = params(4, 3, GetParam().vendor, GetParam().address);
        return com_open(channel(), &p);
    }
    void open_then_close() {
        const board_case& c = GetParam();
        log_on();
        const int result = open();
        EXPECT_TRUE(matches(log_off(), open_steps(c)));
        if (c.vector == 0) {
            // Refused: nothing installed, the line masks untouched, the channel's interrupts off.
            EXPECT_EQ(result, -1);
            EXPECT_EQ(port_in(0x02), master_mask);
            EXPECT_EQ(port_in(0x0A), slave_mask);
            return;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(get_vector(static_cast<std::uint8_t>(c.vector)), handler_of(c.k));
        log_on();
        EXPECT_EQ(com_close(channel()), 0);
        EXPECT_TRUE(matches(log_off(), close_steps(c)));
        EXPECT_EQ(get_vector(static_cast<std::uint8_t>(c.vector)), foreign_handler);
    }
};

// Switches that give no vector, and one that the driver decodes with the other maker's mask
// (the board then interrupts on another line than the one the driver unmasked).
class BoardOpenOnly : public BoardSequence {};

TEST_P(BoardSequence, OpenThenClose) {
    open_then_close();
}
TEST_P(BoardOpenOnly, OpenThenClose) {
    open_then_close();
}

TEST_P(BoardSequence, ReceiveRunEndsWithTheLinesEndOfInterrupt) {
    const board_case& c = GetParam();
    ASSERT_EQ(open(), 0);
    log_on();
    m->line(static_cast<int>(channel())).send(0x9A);
    m->run_for(20 * ns_per_ms);
    EXPECT_TRUE(matches(log_off(), receive_run(c, 0x9A)));
    EXPECT_EQ(com_getc(channel()), 0x9A);
    com_close(channel());
}

// com_putc switches the transmit interrupt on; each run sends one byte and writes 0x05 while
// bytes remain, 0x01 after the last. The bytes are queued while CTS holds TxRDY low.
TEST_P(BoardSequence, SendRunsKeepTheTransmitInterruptOnWhileBytesRemain) {
    const board_case& c = GetParam();
    ASSERT_EQ(open(), 0);
    log_on();
    ASSERT_EQ(com_putc(channel(), 'a'), 0);
    ASSERT_EQ(com_putc(channel(), 'b'), 0);
    EXPECT_TRUE(matches(log_off(), {cli(), out(enable_port(c), 0x05), sti(), cli(), sti()}));

    log_on();
    m->line(static_cast<int>(channel())).set_cts(true);
    m->run_for(40 * ns_per_ms);
    std::vector<step> want;
    const struct {
        std::uint8_t byte;
        std::uint8_t enables_after;
    } runs[] = {{'a', 0x05}, {'b', 0x01}};
    for (const auto& r : runs) {
        append(want, {enter(static_cast<std::uint8_t>(c.vector)), out(enable_port(c), 0x00),
                      in(control_port(c)), in(control_port(c)), out(data_port(c), r.byte),
                      out(enable_port(c), r.enables_after)});
        end_run(want, c);
    }
    EXPECT_TRUE(matches(log_off(), want));
    EXPECT_EQ(com_tx_count(channel()), 0);
    com_close(channel());
}

TEST_P(BoardSequence, StatusAndSetLineUseTheChannelsPorts) {
    const board_case& c = GetParam();
    ASSERT_EQ(open(), 0);
    log_on();
    const std::uint16_t status = com_status(channel());
    const std::vector<access_entry> log = log_off();
    ASSERT_TRUE(matches(log, {in(control_port(c)), out(0x5F, any_value),
                              in(enable_port(c), c.int_switch | c.modem_bits)}));
    EXPECT_EQ(log[1].value, log[0].value);
    EXPECT_EQ(status, log[0].value << 8 | log[2].value);

    log_on();
    ASSERT_EQ(com_set_line(channel(), 5, 0x7F), 0);
    std::vector<step> want;
    usart_reset(want, control_port(c));
    want.push_back(out(control_port(c), 0x7E));
    pauses(want, 4);
    append(want, {out(control_port(c), 0x27), out(rate_port(c), 6)});
    EXPECT_TRUE(matches(log_off(), want));

    log_on();
    com_error_reset(channel());
    EXPECT_TRUE(matches(log_off(), {out(control_port(c), 0x37)}));
    com_close(channel());
}

constexpr board_maker nec = board_maker::nec;
constexpr board_maker aiwa = board_maker::aiwa;

INSTANTIATE_TEST_SUITE_P(
    Switches, BoardSequence,
    ::testing::Values(
        board_case{nec, 1, 0x00, 0, 0, 0xE0, 0x0B},
        board_case{nec, 1, 0x00, 0, 3, 0xE0, 0x11}, // slave IR1
        board_case{nec, 1, 0x0C, 0, 2, 0x40, 0x0E}, // CI and CD on: the not-ready bit alone
        board_case{nec, 1, 0x00, 1, 2, 0xE0, 0x14}, // translated to 5
        board_case{nec, 1, 0x07, 1, 3, 0xE0, 0x15}, // translated to 6
        board_case{nec, 1, 0x00, 1, 0, 0xE0, 0x0B},
        board_case{aiwa, 0, 0x00, 1, 4, 0xE0, 0x0D}, // translated to 1: IR5
        board_case{aiwa, 0, 0x00, 1, 5, 0xE0, 0x0E}, board_case{aiwa, 0, 0x00, 1, 6, 0xE0, 0x11},
        board_case{aiwa, 0, 0xFF, 0, 5, 0xC0, 0x14}, board_case{aiwa, 2, 0x00, 0, 6, 0xE0, 0x15}));

INSTANTIATE_TEST_SUITE_P(
    Switches, BoardOpenOnly,
    ::testing::Values(board_case{nec, 1, 0x00, 1, 1, 0xE0, 0}, // translated to 4: no vector
                      board_case{aiwa, 0, 0x00, 1, 7, 0xE0, 0},
                      board_case{aiwa, 0, 0x00, 0, 4, 0xE0, 0},
                      board_case{aiwa, 0, 0x00, 0, 7, 0xE0, 0},
                      board_case{aiwa, 1, 0x00, 0, 5, 0xE0, 0x0D})); // NEC mask: 5 & 3 = 1

// Stands for a slave interrupt whose handler has not ended yet: serves board channel 1 by
// hand and ends only the master's interrupt, so slave IR4 stays in service.
void slave_ir4_still_in_service() {
    port_out(0xB2, 0x00);
    (void)port_in(0xB9);
    port_out(0x00, 0x20);
}

class BoardDriver : public SerialTest {};

// With another slave interrupt still in service, the slave's in-service register does not
// read 0 after the handler's end of interrupt, and the master's is not sent.
TEST_F(BoardDriver, MasterEoiOnlyWhenNoSlaveInterruptIsInService) {
    settings.board.present = true;
    settings.board.maker = board_maker::nec;
    settings.board.channel[0] = {3, 0}; // slave IR1
    settings.board.channel[1] = {2, 0}; // translated to 5: slave IR4
    start();
    port_params p1 = params(4, 3, 1);
    ASSERT_EQ(com_open(1, &p1), 0);
    port_params p2 = on_own_rings(2, params(4, 3, 1));
    ASSERT_EQ(com_open(2, &p2), 0);
    set_vector(0x14, slave_ir4_still_in_service);

    m->line(2).send(0x01);
    m->run_for(20 * ns_per_ms);
    log_on();
    m->line(1).send(0x9A);
    m->run_for(20 * ns_per_ms);
    const board_case c{board_maker::nec, 1, 0x00, 0, 3, 0x00, 0x11};
    std::vector<step> want = receive_run(c, 0x9A);
    want.erase(want.end() - 3, want.end()); // in 0x08, out 0x00, iret
    append(want, {in(0x08, 0x10), leave(0x11)});
    EXPECT_TRUE(matches(log_off(), want));
    EXPECT_EQ(com_getc(1), 0x9A);
    com_close(2);
    com_close(1);
}

// The board's open chooses the wait port from the BIOS flag word too; status, break and close
// write to it.
TEST_F(BoardDriver, BoardOpenSelectsTheWaitPort) {
    settings.bios_0500 = 0x00;
    settings.board.present = true;
    start();
    const interrupt_handler before = get_vector(0x0B);
    port_params p = params(4, 3, 1);
    ASSERT_EQ(com_open(1, &p), 0);
    log_on();
    com_status(1);
    com_close(1);
    EXPECT_TRUE(matches(log_off(), {in(0xB3), out(0xBFDB, any_value), in(0xB0), out(0xB0, 0x00),
                                    in(0xB0), set_vec(0x0B, before), cli(), in(0x02),
                                    out(0xBFDB, any_value), out(0x02, any_value), sti()}));
}

} // namespace
