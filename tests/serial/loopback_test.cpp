// Bytes really flowing: a loopback plug on the channel carries a few thousand bytes queued
// with com_putc and taken with com_getc, intact, in order and at the line's rate, on the
// built-in port and on both board channels, also with both board channels at once.
#include "loopback.h"
#include "serial_fixture.h"

namespace {

// A pattern that passes every byte value and no short period.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    unsigned x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245U + 12345U;
        v[i] = static_cast<std::uint8_t>(x >> 16);
    }
    return v;
}

// The main line of one channel: offers the next byte until the ring refuses it (offered again
// next time), and takes whatever has arrived.
struct pump {
    std::uint16_t channel;
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> in;
    std::size_t next = 0;
    unsigned long refusals = 0;

    void step() {
        while (next < out.size()) {
            if (com_putc(channel, out[next]) != 0) {
                ++refusals;
                break;
            }
            ++next;
        }
        while (com_rx_count(channel) != 0) {
            in.push_back(static_cast<std::uint8_t>(com_getc(channel)));
        }
    }
    bool done() const { return in.size() >= out.size(); }
};

class LoopbackFlow : public SerialTest {
  protected:
    void SetUp() override {
        settings.board.present = true;
        settings.board.maker = board_maker::aiwa; // switches: IR3 and IR5
        start();
    }
    // Runs the pumps until all are done or the time limit passes; returns the virtual time.
    machine_time_ns run(std::vector<pump*> pumps, machine_time_ns limit) {
        const machine_time_ns t0 = m->now();
        for (;;) {
            bool all = true;
            for (pump* p : pumps) {
                p->step();
                all = all && p->done();
            }
            if (all || m->now() - t0 > limit) {
                return m->now() - t0;
            }
            m->run_for(2 * ns_per_ms);
        }
    }
};

constexpr std::size_t stream_bytes = 3000;
// 1200 bit/s, 10 bits a character.
constexpr machine_time_ns char_ns = 10 * ns_per_s / 1200;

class LoopbackChannel : public LoopbackFlow, public ::testing::WithParamInterface<int> {};

TEST_P(LoopbackChannel, CarriesAStreamIntactAtTheLineRate) {
    const auto channel = static_cast<std::uint16_t>(GetParam());
    loopback plug;
    plug_guard guard(m->line(channel), plug);
    port_params p = params(4, 3, 0);
    ASSERT_EQ(com_open(channel, &p), 0);
    EXPECT_EQ(usart_bit_rate(m->line(channel).format()), 1200U);

    pump pm{channel, pattern(stream_bytes, 7u + channel), {}};
    const machine_time_ns took = run({&pm}, 40 * ns_per_s);
    EXPECT_EQ(pm.in, pm.out);
    EXPECT_GT(pm.refusals, 0U); // the ring ran full and bytes were offered again
    // Back to back at the line's rate, the first character starting at once.
    EXPECT_GE(took, stream_bytes * char_ns);
    EXPECT_LE(took, stream_bytes * char_ns + 50 * ns_per_ms);
    EXPECT_EQ(plug.sent, stream_bytes);
    com_close(channel);
}

// A main line that takes in bursts with long gaps: the receive ring runs nearly full, RTS
// drops, the plug's CTS stops the transmitter, and nothing is lost.
TEST_P(LoopbackChannel, SlowTakerThrottlesItsOwnTransmitter) {
    const auto channel = static_cast<std::uint16_t>(GetParam());
    loopback plug;
    plug_guard guard(m->line(channel), plug);
    port_params p = params(4, 3, 0);
    ASSERT_EQ(com_open(channel, &p), 0);

    const std::vector<std::uint8_t> bytes = pattern(1000, 11);
    std::vector<std::uint8_t> got;
    std::size_t next = 0;
    unsigned throttled_rounds = 0;
    for (unsigned round = 0; got.size() < bytes.size() && round < 400; ++round) {
        while (next < bytes.size() && com_putc(channel, bytes[next]) == 0) {
            ++next;
        }
        m->run_for(round % 3 == 0 ? ns_per_s : 20 * ns_per_ms);
        if (!m->line(channel).pins_out().rts) {
            ++throttled_rounds;
            EXPECT_GE(com_rx_count(channel), 61);
        }
        for (int i = 0; i < 20 && com_rx_count(channel) != 0; ++i) {
            got.push_back(static_cast<std::uint8_t>(com_getc(channel)));
        }
    }
    EXPECT_EQ(got, bytes);
    EXPECT_GT(throttled_rounds, 0U);
    EXPECT_EQ(com_status(channel) & 0x1000, 0); // no overrun
    com_close(channel);
}

// A burst of three bytes leaves the third in the ring behind the USART's two (shifter and
// buffer) until the first has gone out; then the handler sends it and clears tx_active. A
// second burst queued at every phase around that moment (steps of 20 us over one character
// time) still sends every byte once, in order: none stranded, none twice, no stale slot.
TEST_P(LoopbackChannel, BytesQueuedAsSendingStopsGoOutExactlyOnce) {
    const auto channel = static_cast<std::uint16_t>(GetParam());
    loopback plug;
    plug_guard guard(m->line(channel), plug);
    port_params p = params(4, 3, 0);
    ASSERT_EQ(com_open(channel, &p), 0);

    constexpr std::size_t burst = 3;
    constexpr machine_time_ns sweep_step = 20 * ns_per_us;
    const std::vector<std::uint8_t> bytes = pattern(2 * burst * (char_ns / sweep_step), 5);
    std::vector<std::uint8_t> got;
    std::size_t next = 0;
    for (machine_time_ns gap = char_ns / 2; next < bytes.size(); gap += sweep_step) {
        for (int half = 0; half < 2; ++half) {
            for (std::size_t b = 0; b < burst; ++b, ++next) {
                ASSERT_EQ(com_putc(channel, bytes[next]), 0) << "byte " << next;
            }
            m->run_for(half == 0 ? gap : 2 * burst * char_ns);
        }
        while (com_rx_count(channel) != 0) {
            got.push_back(static_cast<std::uint8_t>(com_getc(channel)));
        }
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(plug.sent, bytes.size());
    EXPECT_EQ(com_tx_count(channel), 0);
    com_close(channel);
}

INSTANTIATE_TEST_SUITE_P(Channels, LoopbackChannel, ::testing::Values(0, 1, 2));

TEST_F(LoopbackFlow, BothBoardChannelsAtOnce) {
    loopback plug1;
    loopback plug2;
    plug_guard guard1(m->line(1), plug1);
    plug_guard guard2(m->line(2), plug2);
    port_params p1 = params(4, 3, 0);
    ASSERT_EQ(com_open(1, &p1), 0);
    port_params p2 = on_own_rings(2, params(4, 3, 0));
    ASSERT_EQ(com_open(2, &p2), 0);

    pump a{1, pattern(stream_bytes, 1), {}};
    pump b{2, pattern(stream_bytes, 2), {}};
    const machine_time_ns took = run({&a, &b}, 40 * ns_per_s);
    EXPECT_EQ(a.in, a.out);
    EXPECT_EQ(b.in, b.out);
    EXPECT_LE(took, stream_bytes * char_ns + 50 * ns_per_ms);
    com_close(2);
    com_close(1);
}

} // namespace
