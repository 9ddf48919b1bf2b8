// Receive flow control: the thresholds for several ring sizes, which lines each flow code
// drops and the command bytes written, a far end that honours RTS and one that does not, and
// the commands written while throttled.
#include "loopback.h"
#include "serial/ring.h"
#include "serial_fixture.h"
#include "stream_source.h"

#include <numeric>

namespace {

constexpr machine_time_ns char_ns = 10 * ns_per_s / 1200;

std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), std::uint8_t{1});
    return v;
}

class FlowTest : public SerialTest {
  protected:
    void SetUp() override {
        settings.board.present = true;
        settings.board.maker = board_maker::aiwa;
        start();
    }
    // One byte from the far end, and time for the handler to take it.
    void receive_one(std::uint16_t channel, std::uint8_t byte) {
        m->line(channel).send(byte);
        m->run_for(char_ns + ns_per_ms);
    }
    usart_pins_out pins(std::uint16_t channel) { return m->line(channel).pins_out(); }
};

struct threshold_case {
    std::uint16_t size;
    std::uint16_t throttle_at; // bytes held when the lines drop; 0: never
    std::uint16_t release_at;  // bytes held when taking raises them again
};

class FlowThresholds : public FlowTest, public ::testing::WithParamInterface<threshold_case> {};

TEST_P(FlowThresholds, DropAndRaiseAtTheShiftsOfTheSize) {
    const threshold_case c = GetParam();
    std::vector<std::uint8_t> rx_storage(c.size);
    port_params p = params();
    p.rx_buf = rx_storage.data();
    p.rx_size = c.size;
    ASSERT_EQ(com_open(0, &p), 0);

    std::uint16_t dropped_at = 0;
    for (unsigned i = 1; i < c.size; ++i) {
        receive_one(0, static_cast<std::uint8_t>(i));
        ASSERT_EQ(com_rx_count(0), i);
        if (!pins(0).rts && dropped_at == 0) {
            dropped_at = static_cast<std::uint16_t>(i);
        }
    }
    EXPECT_EQ(dropped_at, c.throttle_at);
    if (c.throttle_at == 0) {
        com_close(0);
        return;
    }
    EXPECT_FALSE(pins(0).dtr);
    unsigned expected = 1;
    while (com_rx_count(0) > c.release_at) {
        EXPECT_FALSE(pins(0).rts) << com_rx_count(0) << " held";
        ASSERT_EQ(com_getc(0), static_cast<int>(expected++));
    }
    EXPECT_TRUE(pins(0).rts);
    EXPECT_TRUE(pins(0).dtr);
    com_close(0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlowThresholds,
                         ::testing::Values(threshold_case{64, 61, 48},
                                           threshold_case{32, 31, 24}, // only when full
                                           threshold_case{31, 0, 0}, threshold_case{16, 0, 0},
                                           threshold_case{100, 95, 75},
                                           threshold_case{128, 121, 96}));

struct flow_code_case {
    std::uint8_t flow;
    std::uint8_t throttled_command;
    bool dtr_dropped;
    bool rts_dropped;
    std::uint8_t error_reset_throttled;
    std::uint8_t break_on_throttled;
};

class FlowCodes : public FlowTest, public ::testing::WithParamInterface<flow_code_case> {};

// Which lines drop, the command written at the 61st byte and again at every byte above the
// threshold (the 64th too, which finds the ring full and is dropped), and the error reset and
// break commands that keep them dropped.
TEST_P(FlowCodes, DropTheChosenLines) {
    const flow_code_case c = GetParam();
    port_params p = params(4, c.flow);
    ASSERT_EQ(com_open(0, &p), 0);
    for (unsigned i = 1; i <= 60; ++i) {
        receive_one(0, static_cast<std::uint8_t>(i));
    }
    ASSERT_TRUE(pins(0).rts);
    ASSERT_TRUE(pins(0).dtr);
    log_on();
    for (unsigned i = 61; i <= 64; ++i) {
        receive_one(0, static_cast<std::uint8_t>(i));
    }
    const std::vector<access_entry> log = log_off();
    unsigned commands = 0;
    for (const access_entry& e : log) {
        if (e.kind == access_kind::port_out && e.port == 0x32) {
            EXPECT_EQ(e.value, c.throttled_command);
            ++commands;
        }
    }
    EXPECT_EQ(commands, 4U);
    EXPECT_EQ(com_rx_count(0), 63);
    EXPECT_EQ(pins(0).dtr, !c.dtr_dropped);
    EXPECT_EQ(pins(0).rts, !c.rts_dropped);

    log_on();
    com_error_reset(0);
    EXPECT_TRUE(matches(log_off(), {out(0x32, c.error_reset_throttled)}));
    EXPECT_EQ(pins(0).dtr, !c.dtr_dropped);
    EXPECT_EQ(pins(0).rts, !c.rts_dropped);

    log_on();
    com_send_break(0);
    const std::vector<access_entry> brk = log_off();
    ASSERT_GE(brk.size(), 2U);
    EXPECT_TRUE(matches({brk.front()}, {out(0x32, c.break_on_throttled)}));
    EXPECT_TRUE(matches({brk.back()}, {out(0x32, c.throttled_command)}));
    com_close(0);
}

INSTANTIATE_TEST_SUITE_P(Codes, FlowCodes,
                         ::testing::Values(flow_code_case{3, 0x05, true, true, 0x15, 0x0D},
                                           flow_code_case{2, 0x25, true, false, 0x35, 0x2D},
                                           flow_code_case{1, 0x07, false, true, 0x17, 0x0F}));

class FlowFarEnd : public FlowTest, public ::testing::WithParamInterface<int> {
  protected:
    std::uint16_t channel() const { return static_cast<std::uint16_t>(GetParam()); }
    void open() {
        port_params p = params(4, 3, 0);
        ASSERT_EQ(com_open(channel(), &p), 0);
    }
    // Takes bytes until the ring is empty, noting the lines when it holds 48.
    std::vector<std::uint8_t> take_all(bool& raised_at_48) {
        std::vector<std::uint8_t> got;
        raised_at_48 = false;
        while (com_rx_count(channel()) != 0) {
            got.push_back(static_cast<std::uint8_t>(com_getc(channel())));
            if (com_rx_count(channel()) == 48) {
                raised_at_48 = pins(channel()).rts && pins(channel()).dtr;
            }
            if (com_rx_count(channel()) == 49) {
                EXPECT_FALSE(pins(channel()).rts);
            }
        }
        return got;
    }
};

// A far end that honours RTS stops while the lines are dropped and loses nothing.
TEST_P(FlowFarEnd, HonouringRtsLosesNothing) {
    const std::vector<std::uint8_t> bytes = counting(200);
    stream_source source(bytes, true);
    plug_guard guard(m->line(channel()), source);
    open();
    source.begin();
    m->run_for(100 * char_ns);
    // Throttled at the 61st byte; at most the character already started follows it.
    ASSERT_FALSE(source.changes.empty());
    EXPECT_FALSE(source.changes.front().pins.rts);
    EXPECT_FALSE(source.changes.front().pins.dtr);
    EXPECT_LE(source.sent(), 62U);
    EXPECT_GE(com_rx_count(channel()), 61);
    EXPECT_LE(com_rx_count(channel()), 62);

    std::vector<std::uint8_t> got;
    while (got.size() < bytes.size()) {
        while (com_rx_count(channel()) != 0) {
            got.push_back(static_cast<std::uint8_t>(com_getc(channel())));
        }
        m->run_for(50 * char_ns);
        if (source.finished() && com_rx_count(channel()) == 0) {
            break;
        }
    }
    EXPECT_EQ(got, bytes);
    EXPECT_TRUE(pins(channel()).rts);
    com_close(channel());
}

// A far end that ignores RTS overfills the ring: the first 63 bytes stay intact and in order,
// the rest are dropped; taking down to 48 raises the lines again.
TEST_P(FlowFarEnd, IgnoringRtsLosesOnlyWhatFindsTheRingFull) {
    const std::vector<std::uint8_t> bytes = counting(100);
    stream_source source(bytes, false);
    plug_guard guard(m->line(channel()), source);
    open();
    source.begin();
    m->run_for(110 * char_ns);
    ASSERT_TRUE(source.finished());
    EXPECT_EQ(com_rx_count(channel()), 63);
    ASSERT_FALSE(source.changes.empty());
    // Dropped as the 61st byte arrived; the next character may have started at that moment.
    EXPECT_GE(source.changes.front().sent, 61U);
    EXPECT_LE(source.changes.front().sent, 62U);
    EXPECT_FALSE(pins(channel()).rts);
    EXPECT_EQ(com_status(channel()) & 0x1000, 0); // no overrun: the handler kept up

    bool raised_at_48 = false;
    const std::vector<std::uint8_t> got = take_all(raised_at_48);
    EXPECT_EQ(got, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 63));
    EXPECT_TRUE(raised_at_48);
    com_close(channel());
}

INSTANTIATE_TEST_SUITE_P(Channels, FlowFarEnd, ::testing::Values(0, 1, 2));

// Set line raises the lines without clearing the throttle; a byte that then finds the ring
// full is dropped but drops the lines again, and the bytes held stay intact.
TEST_F(FlowTest, ByteAtAFullRingDropsTheLinesAgainAfterSetLine) {
    port_params p = params();
    ASSERT_EQ(com_open(0, &p), 0);
    for (unsigned i = 1; i <= 63; ++i) {
        receive_one(0, static_cast<std::uint8_t>(i));
    }
    ASSERT_EQ(com_set_line(0, 4, 0x4C), 0);
    ASSERT_TRUE(pins(0).rts);
    ASSERT_TRUE(pins(0).dtr);
    receive_one(0, 0xEE);
    EXPECT_FALSE(pins(0).rts);
    EXPECT_FALSE(pins(0).dtr);
    std::vector<std::uint8_t> got;
    while (com_rx_count(0) != 0) {
        got.push_back(static_cast<std::uint8_t>(com_getc(0)));
    }
    EXPECT_EQ(got, counting(63));
    com_close(0);
}

// Set line writes the normal command but keeps `throttled`: an error reset right after it
// writes the throttled form (0x37 XOR 0x22), and the takes down to 48 bytes release.
class FlowSetLine : public FlowTest, public ::testing::WithParamInterface<int> {};

TEST_P(FlowSetLine, KeepsTheThrottle) {
    const auto channel = static_cast<std::uint16_t>(GetParam());
    const std::uint16_t control = channel == 0 ? 0x32 : channel == 1 ? 0xB3 : 0xBB;
    port_params p = params(4, 3, 0); // the AIWA board of the fixture
    ASSERT_EQ(com_open(channel, &p), 0);
    for (unsigned i = 1; i <= 61; ++i) {
        receive_one(channel, static_cast<std::uint8_t>(i));
    }
    ASSERT_EQ(com_rx_count(channel), 61);
    ASSERT_FALSE(pins(channel).rts);
    ASSERT_EQ(com_set_line(channel, 4, 0x4C), 0);
    EXPECT_TRUE(pins(channel).rts);
    log_on();
    com_error_reset(channel);
    EXPECT_TRUE(matches(log_off(), {out(control, 0x15)}));
    EXPECT_FALSE(pins(channel).rts);
    EXPECT_FALSE(pins(channel).dtr);
    while (com_rx_count(channel) > 49) {
        com_getc(channel);
    }
    log_on();
    com_getc(channel);
    EXPECT_TRUE(matches(log_off(), {out(control, 0x27)}));
    EXPECT_TRUE(pins(channel).rts);
    com_close(channel);
}

INSTANTIATE_TEST_SUITE_P(Channels, FlowSetLine, ::testing::Values(0, 1, 2));

// Bytes arriving while interrupts stay disabled overrun the USART: the newer byte is kept,
// the lost one shows only as the overrun bit until the error reset.
TEST_F(FlowTest, OverrunWhileInterruptsAreHeldOff) {
    port_params p = params();
    ASSERT_EQ(com_open(0, &p), 0);
    for (std::uint8_t b : {0x01, 0x02, 0x03}) {
        m->line(0).send(b);
    }
    interrupts_off();
    m->run_for(4 * char_ns);
    interrupts_on();
    m->run_for(ns_per_ms);
    EXPECT_EQ(com_rx_count(0), 1);
    EXPECT_EQ(com_getc(0), 0x03);
    EXPECT_EQ(com_status(0) & 0x1000, 0x1000);
    com_error_reset(0);
    EXPECT_EQ(com_status(0) & 0x1000, 0);
    com_close(0);
}

// An empty ring while throttled cannot arise through the handler and com_getc alone; the
// state is set up directly on a channel record.
TEST_F(FlowTest, GetcOnAnEmptyRingWhileThrottledReleases) {
    std::array<std::uint8_t, 64> tx_storage{};
    std::array<std::uint8_t, 64> rx_storage{};
    serial_channel ch;
    channel_reset(ch, tx_storage.data(), 64, rx_storage.data(), 64, 0x22);
    ch.control_port = 0x32;
    ch.throttled = 1;
    log_on();
    EXPECT_EQ(channel_getc(ch), -1);
    EXPECT_TRUE(matches(log_off(), {out(0x32, 0x27)}));
    EXPECT_EQ(ch.throttled, 0);
}

// With the USART never showing TxRDY (nothing at the far end asserts CTS), a 64-byte ring
// takes 63 bytes and refuses the 64th, wherever its positions stand.
class TxRingFull : public FlowTest, public ::testing::WithParamInterface<int> {};

TEST_P(TxRingFull, Takes63BytesWhereverThePositionsStand) {
    const int sent_before = GetParam();
    port_params p = params();
    ASSERT_EQ(com_open(0, &p), 0);
    m->line(0).set_cts(true);
    for (int i = 0; i < sent_before; ++i) {
        ASSERT_EQ(com_putc(0, 0xEE), 0);
        m->run_for(char_ns + ns_per_ms);
    }
    m->run_for(3 * char_ns);
    ASSERT_EQ(com_tx_count(0), 0);
    m->line(0).set_cts(false);
    m->run_for(ns_per_ms);
    for (int i = 0; i < 63; ++i) {
        ASSERT_EQ(com_putc(0, static_cast<std::uint8_t>(i)), 0) << "byte " << i;
    }
    log_on();
    EXPECT_EQ(com_putc(0, 0xAA), -1);
    EXPECT_TRUE(matches(log_off(), {})); // refused without disabling interrupts
    EXPECT_EQ(com_tx_count(0), 63);
    com_close(0);
}

INSTANTIATE_TEST_SUITE_P(Positions, TxRingFull, ::testing::Values(0, 1, 2, 30, 63, 64));

} // namespace
