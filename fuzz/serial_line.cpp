// Fuzzes the interrupt-driven serial driver on the emulated machine: the main line queues and
// takes bytes while a far end sends bytes (some with parity or framing errors), moves CTS, DSR
// and CD, sends breaks, and time passes, all in the order the input gives. Whatever happens,
// the rings stay within their storage, the far end gets exactly the bytes com_putc accepted,
// in order, and the main line gets a subsequence of what the far end sent (besides the NULs
// a break reads as).
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_support.h"
#include "machine/machine.h"
#include "serial/com.h"

namespace {

constexpr std::size_t ring_size = 64; // as the program's rings
constexpr std::uint8_t mode_8n1 = 0x4C;
constexpr std::uint16_t speed_1200 = 4;
// The 8251A status register: the transmitter has nothing left to send.
constexpr unsigned tx_empty = 0x04;
// Long enough for a full transmit ring (64 characters of 8.3 ms) to drain at 1200 bit/s.
constexpr machine_time_ns drain_ns = 800 * ns_per_ms;

class fuzz_far_end : public far_end {
  public:
    void char_sent(std::uint8_t data, machine_time_ns, machine_time_ns) override {
        got.push_back(data);
    }
    std::vector<std::uint8_t> got;
};

enum class op : std::uint8_t {
    put,        // com_putc(arg)
    take,       // com_getc until the ring is empty
    send,       // the far end sends arg
    send_error, // the far end sends arg with a parity (arg odd) or framing error
    pins,       // CTS bit 0, DSR bit 1, CD bit 2; bit 3 holds a break for arg ms
    run,        // arg ms pass
    status,     // com_status, com_break_seen, com_error_reset by arg % 3
    send_break, // com_send_break, once the transmitter is empty
    count
};

bool is_subsequence(const std::vector<std::uint8_t>& part, const std::vector<std::uint8_t>& all) {
    std::size_t k = 0;
    for (const std::uint8_t b : all) {
        if (k < part.size() && part[k] == b) {
            ++k;
        }
    }
    return k == part.size();
}

void check_rings(std::uint16_t channel) {
    fuzz::check(com_rx_count(channel) <= ring_size, "receive ring count beyond its storage");
    fuzz::check(com_tx_count(channel) <= ring_size, "transmit ring count beyond its storage");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto channel = static_cast<std::uint16_t>(data[0] % 3);
    machine_settings settings;
    settings.board.present = true;
    settings.board.maker = board_maker::aiwa;
    machine m(settings);
    machine_installation installed(m);
    fuzz_far_end far;
    cable& line = m.line(channel);
    line.plug(&far);
    line.set_cts(true);
    line.set_dsr(true);

    std::array<std::uint8_t, ring_size> tx{};
    std::array<std::uint8_t, ring_size> rx{};
    port_params p{speed_1200, tx.data(), rx.data(),    ring_size,  ring_size,
                  mode_8n1,   0,         flow_rts_dtr, vendor_aiwa};
    if (com_open(channel, &p) != 0) {
        line.unplug();
        return 0;
    }
    std::vector<std::uint8_t> accepted;
    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> taken;
    bool held_break = false;
    bool sent_break = false;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const auto what = static_cast<op>(data[i] % static_cast<std::uint8_t>(op::count));
        const std::uint8_t arg = data[i + 1];
        switch (what) {
        case op::put:
            if (com_putc(channel, arg) == 0) {
                accepted.push_back(arg);
            }
            break;
        case op::take:
            while (com_rx_count(channel) != 0) {
                const int c = com_getc(channel);
                fuzz::check(c >= 0 && c <= 255, "com_getc with a count gave no byte");
                taken.push_back(static_cast<std::uint8_t>(c));
            }
            break;
        case op::send:
        case op::send_error: {
            usart_rx_flags flags;
            if (what == op::send_error) {
                ((arg & 1) != 0 ? flags.parity_error : flags.framing_error) = true;
            }
            line.send(arg, flags);
            sent.push_back(arg);
            break;
        }
        case op::pins:
            line.set_cts((arg & 0x01) != 0);
            line.set_dsr((arg & 0x02) != 0);
            line.set_cd((arg & 0x04) != 0);
            if ((arg & 0x08) != 0) {
                held_break = true;
                line.set_break(true);
                m.run_for(arg * ns_per_ms);
                line.set_break(false);
            }
            break;
        case op::run:
            m.run_for(arg * ns_per_ms);
            break;
        case op::status:
            if (arg % 3 == 0) {
                com_status(channel);
            } else if (arg % 3 == 1) {
                const int seen = com_break_seen(channel);
                fuzz::check(seen == 0 || seen == 1, "com_break_seen neither 0 nor 1");
            } else {
                com_error_reset(channel);
            }
            break;
        case op::send_break:
            // A break sent over a character still being shifted out destroys it, as on the
            // hardware: send one only when the transmitter has gone quiet. One per input: a
            // break is 180,000 wait-port writes.
            if (!sent_break && com_tx_count(channel) == 0 &&
                (com_status(channel) >> 8 & tx_empty) != 0) {
                sent_break = true;
                com_send_break(channel);
            }
            break;
        case op::count:
            break;
        }
        check_rings(channel);
    }
    // With CTS asserted the transmitter drains the ring: every accepted byte arrives.
    line.set_cts(true);
    m.run_for(drain_ns);
    while (com_rx_count(channel) != 0) {
        taken.push_back(static_cast<std::uint8_t>(com_getc(channel)));
    }
    if (far.got != accepted) {
        std::size_t same = 0;
        while (same < far.got.size() && same < accepted.size() && far.got[same] == accepted[same]) {
            ++same;
        }
        std::fprintf(stderr, "accepted %zu bytes, the far end got %zu, equal for the first %zu\n",
                     accepted.size(), far.got.size(), same);
        fuzz::fail("the far end did not get exactly the accepted bytes");
    }
    if (held_break) {
        // A line held at space reads as NUL characters with a framing error, as many as fit.
        std::erase(taken, 0);
        std::erase(sent, 0);
    }
    fuzz::check(is_subsequence(taken, sent), "received bytes that were never sent, or reordered");
    com_close(channel);
    line.unplug();
    return 0;
}
