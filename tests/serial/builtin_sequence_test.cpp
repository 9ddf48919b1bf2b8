// The built-in port driver's accesses in order: open, close, status, set line, error reset,
// send break and each kind of handler run, compared with the machine's access log.
#include "loopback.h"
#include "serial/builtin_port.h"
#include "serial_fixture.h"

namespace {

constexpr std::uint8_t vector_0c = 0x0C;

struct machine_case {
    std::uint8_t bios_0500; // low byte of the BIOS flag word
    std::uint8_t bios_0501; // high byte
    timer_clock timer;
    std::uint8_t port_c;      // as the BIOS left it
    std::uint8_t master_mask; // as the BIOS left it
    std::uint8_t mode;        // in the record
    std::uint16_t wait_port;
    std::uint16_t divisor; // index 4 on this timer clock
    std::uint8_t mode_written;
};

std::vector<step> reset_steps(std::uint16_t wait) {
    return {out(0x32, 0x00), out(wait, 0x00), out(0x32, 0x00), out(wait, 0x00),
            out(0x32, 0x00), out(wait, 0x40), out(0x32, 0x40)};
}

std::vector<step> baud_steps(std::uint16_t wait, std::uint16_t divisor) {
    const int lo = divisor & 0xFF;
    const int hi = divisor >> 8;
    return {out(0x77, 0xB6), out(wait, lo), out(0x75, lo), out(wait, hi), out(0x75, hi)};
}

void append(std::vector<step>& s, const std::vector<step>& more) {
    s.insert(s.end(), more.begin(), more.end());
}

std::vector<step> open_steps(const machine_case& c) {
    const std::uint16_t w = c.wait_port;
    const int portc_off = c.port_c & ~0x07;
    const int unmasked = c.master_mask & ~0x10;
    std::vector<step> s = {in(0x42),
                           sti(),
                           bios(0x500, c.bios_0500),
                           bios(0x501, c.bios_0501),
                           in(0x35, c.port_c),
                           out(0x35, portc_off)};
    append(s, reset_steps(w));
    s.push_back(get_vec(vector_0c, foreign_handler));
    s.push_back(set_vec(vector_0c, builtin_handler));
    append(s, baud_steps(w, c.divisor));
    append(s, {cli(), out(0x32, c.mode_written), out(w, c.mode_written), out(0x32, 0x27),
               in(0x35, portc_off), out(w, portc_off | 0x01), out(0x35, portc_off | 0x01),
               in(0x02, c.master_mask), out(w, unmasked), out(0x02, unmasked), sti()});
    return s;
}

class BuiltinOpenSequence : public SerialTest, public ::testing::WithParamInterface<machine_case> {
  protected:
    void SetUp() override {
        const machine_case& c = GetParam();
        settings.bios_0500 = c.bios_0500;
        settings.bios_0501 = c.bios_0501;
        settings.timer = c.timer;
        settings.port_c = c.port_c;
        settings.master_mask = c.master_mask;
        start();
        set_vector(vector_0c, foreign_handler);
    }
};

TEST_P(BuiltinOpenSequence, OpenThenClose) {
    const machine_case& c = GetParam();
    port_params p = params();
    p.mode = c.mode;
    log_on();
    ASSERT_EQ(com_open(0, &p), 0);
    EXPECT_TRUE(matches(log_off(), open_steps(c)));

    const std::uint16_t w = c.wait_port;
    const int portc_off = c.port_c & ~0x07;
    const int unmasked = c.master_mask & ~0x10;
    log_on();
    com_close(0);
    EXPECT_TRUE(matches(log_off(),
                        {cli(), in(0x35, portc_off | 0x01), out(w, portc_off), out(0x35, portc_off),
                         in(0x02, unmasked), out(w, unmasked | 0x10), out(0x02, unmasked | 0x10),
                         set_vec(vector_0c, foreign_handler), sti()}));
}

TEST_P(BuiltinOpenSequence, StatusReadsTheUsartThenPortB) {
    const machine_case& c = GetParam();
    port_params p = params();
    ASSERT_EQ(com_open(0, &p), 0);
    log_on();
    const std::uint16_t status = com_status(0);
    const std::vector<access_entry> log = log_off();
    ASSERT_TRUE(matches(log, {in(0x32), out(c.wait_port, any_value), in(0x33)}));
    EXPECT_EQ(log[1].value, log[0].value); // the dummy write carries the status byte
    EXPECT_EQ(status, log[0].value << 8 | log[2].value);
    com_close(0);
}

// The set line of a negative index: the divisor is the base itself.
TEST_P(BuiltinOpenSequence, SetLineResetsTheUsartAndReloadsTheClock) {
    const machine_case& c = GetParam();
    port_params p = params();
    ASSERT_EQ(com_open(0, &p), 0);
    log_on();
    ASSERT_EQ(com_set_line(0, -1, c.mode), 0);
    const std::uint16_t w = c.wait_port;
    std::vector<step> want = {in(0x42), bios(0x500, c.bios_0500), bios(0x501, c.bios_0501)};
    append(want, reset_steps(w));
    append(want,
           {out(w, 0x40), out(0x32, c.mode_written), out(w, c.mode_written), out(0x32, 0x27)});
    append(want, baud_steps(w, c.divisor << 4));
    EXPECT_TRUE(matches(log_off(), want));
    com_close(0);
}

constexpr timer_clock fast = timer_clock::mhz_2_4576;
constexpr timer_clock slow = timer_clock::mhz_1_9968;

INSTANTIATE_TEST_SUITE_P(
    Machines, BuiltinOpenSequence,
    ::testing::Values(
        // Divisor 128: 0xB6, then 0x80 and 0x00; 0x4C reaches the USART as 0x4E.
        machine_case{0x01, 0x00, fast, 0x00, 0xBC, 0x4C, 0x5F, 128, 0x4E},
        // No wait-port bit in the flag word: 0xBFDB. Port C's other bits are kept.
        machine_case{0x00, 0x00, fast, 0xA7, 0xBC, 0x4F, 0xBFDB, 128, 0x4E},
        machine_case{0x00, 0x08, slow, 0x58, 0xFF, 0x7D, 0x5F, 104, 0x7E},
        machine_case{0x00, 0x10, fast, 0x00, 0x00, 0xCE, 0x5F, 128, 0xCE},
        machine_case{0xFE, 0xE7, slow, 0x02, 0xBC, 0x4C, 0xBFDB, 104, 0x4E},
        // Port C and the master's mask as the BIOS leaves them (buzzer muted, receive enable
        // set with IR4 masked).
        machine_case{0x01, 0x00, fast, 0xF9, 0x7D, 0x4C, 0x5F, 128, 0x4E}));

class BuiltinSequence : public SerialTest {
  protected:
    void SetUp() override {
        // Port C's other bits clear, so that its reads show the driver's enables alone.
        settings.port_c = 0x00;
        start();
        port_params p = params();
        ASSERT_EQ(com_open(0, &p), 0);
    }
    void TearDown() override {
        com_close(0);
        SerialTest::TearDown();
    }

    // The entries of the first handler run in the log, from its entry to its return.
    static std::vector<access_entry> first_run(const std::vector<access_entry>& log,
                                               std::size_t from = 0) {
        std::vector<access_entry> run;
        bool inside = false;
        for (std::size_t i = from; i < log.size(); ++i) {
            const access_entry& e = log[i];
            if (e.kind == access_kind::interrupt_enter) {
                inside = true;
            }
            if (inside) {
                run.push_back(e);
            }
            if (inside && e.kind == access_kind::interrupt_return) {
                break;
            }
        }
        return run;
    }
};

TEST_F(BuiltinSequence, ErrorResetWrites0x37) {
    log_on();
    com_error_reset(0);
    EXPECT_TRUE(matches(log_off(), {out(0x32, 0x37)}));
    EXPECT_EQ(com_break_seen(0), 0);
}

// Without a cause left, the handler turns the receive interrupt on again and ends.
TEST_F(BuiltinSequence, HandlerWithNothingToDo) {
    const interrupt_handler h = get_vector(vector_0c);
    ASSERT_EQ(h, builtin_handler);
    interrupts_off();
    log_on();
    h();
    const std::vector<access_entry> log = log_off();
    interrupts_on();
    EXPECT_TRUE(matches(log, {in(0x35, 0x01), out(0x5F, 0x01), out(0x35, 0x00), in(0x32),
                              out(0x37, 0x01), out(0x00, 0x20)}));
}

TEST_F(BuiltinSequence, HandlerReceivingAByte) {
    log_on();
    m->line(0).send(0xC3);
    m->run_for(20 * ns_per_ms);
    const std::vector<access_entry> log = log_off();
    EXPECT_TRUE(matches(first_run(log), {enter(vector_0c), in(0x35, 0x01), out(0x5F, 0x01),
                                         out(0x35, 0x00), in(0x32), in(0x30, 0xC3), in(0x32),
                                         out(0x37, 0x01), out(0x00, 0x20), leave(vector_0c)}));
    EXPECT_EQ(com_rx_count(0), 1);
    EXPECT_EQ(com_getc(0), 0xC3);
}

// com_putc starts the transmit interrupt; each run sends one byte and keeps the interrupt on
// while bytes remain. The bytes are queued while CTS holds the TxRDY pin low.
TEST_F(BuiltinSequence, HandlerSendingTwoBytes) {
    log_on();
    ASSERT_EQ(com_putc(0, 'a'), 0);
    ASSERT_EQ(com_putc(0, 'b'), 0);
    // The first com_putc publishes the byte and starts the interrupt with interrupts off; the
    // second finds tx_active set.
    EXPECT_TRUE(matches(log_off(), {cli(), out(0x37, 0x05), sti(), cli(), sti()}));
    log_on();
    m->line(0).set_cts(true);
    m->run_for(40 * ns_per_ms);
    const std::vector<access_entry> log = log_off();
    const std::vector<access_entry> first = first_run(log);
    EXPECT_TRUE(matches(first, {enter(vector_0c), in(0x35, 0x05), out(0x5F, 0x05), out(0x35, 0x00),
                                in(0x32), in(0x32), out(0x30, 'a'), out(0x37, 0x05),
                                out(0x37, 0x01), out(0x00, 0x20), leave(vector_0c)}));
    std::size_t after_first = 0;
    while (log[after_first].kind != access_kind::interrupt_return) {
        ++after_first;
    }
    EXPECT_TRUE(
        matches(first_run(log, after_first + 1),
                {enter(vector_0c), in(0x35, 0x05), out(0x5F, 0x05), out(0x35, 0x00), in(0x32),
                 in(0x32), out(0x30, 'b'), out(0x37, 0x01), out(0x00, 0x20), leave(vector_0c)}));
    EXPECT_EQ(com_tx_count(0), 0);
}

// A byte arriving while the transmitter still holds a byte: the handler receives, finds no
// TxRDY, sends nothing and turns the transmit interrupt on again.
TEST_F(BuiltinSequence, HandlerReceivingWhileTheTransmitterIsBusy) {
    m->line(0).set_cts(true);
    m->line(0).send(0x11); // arrives one character time from now
    m->run_for(ns_per_ms);
    for (const char c : {'x', 'y', 'z'}) {
        ASSERT_EQ(com_putc(0, static_cast<std::uint8_t>(c)), 0);
    }
    log_on();
    m->run_for(30 * ns_per_ms);
    const std::vector<access_entry> log = log_off();
    std::size_t rx_at = 0;
    while (rx_at < log.size() &&
           !(log[rx_at].kind == access_kind::port_in && log[rx_at].port == 0x30)) {
        ++rx_at;
    }
    ASSERT_LT(rx_at, log.size());
    std::size_t run_start = rx_at;
    while (log[run_start].kind != access_kind::interrupt_enter) {
        --run_start;
    }
    const std::vector<access_entry> run = first_run(log, run_start);
    ASSERT_TRUE(matches(run, {enter(vector_0c), in(0x35, 0x05), out(0x5F, 0x05), out(0x35, 0x00),
                              in(0x32), in(0x30, 0x11), in(0x32), in(0x32), out(0x37, 0x05),
                              out(0x37, 0x01), out(0x00, 0x20), leave(vector_0c)}));
    EXPECT_EQ(run[7].value & 0x01, 0); // the status the transmit step saw: no TxRDY
    EXPECT_EQ(com_getc(0), 0x11);
}

// Bit 6 of the low byte is what the modem exchange takes as "not ready": set while the
// modem's CS is not asserted. DSR shows in bit 7 of the high byte.
TEST_F(BuiltinSequence, StatusWordFollowsTheModemLines) {
    struct {
        bool cts;
        bool dsr;
    } const cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        m->line(0).set_cts(c.cts);
        m->line(0).set_dsr(c.dsr);
        m->run_for(ns_per_ms);
        const std::uint16_t status = com_status(0);
        EXPECT_EQ((status & 0x0040) != 0, !c.cts) << "cts " << c.cts;
        EXPECT_EQ((status & 0x8000) != 0, c.dsr) << "dsr " << c.dsr;
    }
}

} // namespace
