// An outside line on a cable: the line follows the USART's format and pins, the USART's
// characters go out, the line's bytes come in one character time apart and only while RTS
// is up, breaks and modem inputs reach the pins, a lost line ends everything once, and the
// trace shows command lines, answers and pin changes. Runs on a bare cable and clock.
#include "line/port_far_end.h"

#include "e2e/program_run.h"

#include "machine/cable.h"
#include "machine/clock.h"
#include "phone/line_trace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A line that records what it is told and gives what the test puts in.
class fake_port : public line_port {
  public:
    int fd() const override { return -1; }
    int lost() const override { return lost_error; }
    void set_format(const line_format& f) override { formats.push_back(f); }
    void set_outputs(bool d, bool r) override {
        dtr = d;
        rts = r;
    }
    void set_break(bool on) override { brk = on; }
    modem_inputs inputs() override { return lost_error != 0 ? modem_inputs{} : in; }
    std::size_t write(const std::uint8_t* bytes, std::size_t count) override {
        if (lost_error != 0) {
            return 0;
        }
        const std::size_t n = count < room ? count : room;
        written.append(reinterpret_cast<const char*>(bytes), n);
        room -= n;
        return n;
    }
    std::size_t read(line_input* into, std::size_t max) override {
        std::size_t n = 0;
        while (n < max && !pending.empty()) {
            into[n++] = pending.front();
            pending.erase(pending.begin());
        }
        return n;
    }
    void close() override {}

    void give(const std::string& bytes) {
        for (const char c : bytes) {
            pending.push_back(line_input{false, static_cast<std::uint8_t>(c)});
        }
    }

    std::vector<line_format> formats;
    bool dtr = false;
    bool rts = false;
    bool brk = false;
    modem_inputs in{true, true, false, false};
    std::string written;
    std::size_t room = 1u << 20;
    std::vector<line_input> pending;
    int lost_error = 0;
};

struct received_char {
    std::uint8_t data;
    machine_time_ns at;
};

// 1200 bit/s 8N1 from the built-in port's default divisor: 10 bits, 8.333 ms a character.
constexpr machine_time_ns char_ns = 8'333'333;

class PortOnCable : public ::testing::Test {
  protected:
    PortOnCable()
        : line(clock, cable::wiring{[this](std::uint8_t d, usart_rx_flags) {
                                        got.push_back({d, clock.now()});
                                    },
                                    [this](usart_pins_in p) { pins_seen.push_back(p); },
                                    [this] { return format; }, [this] { return pins; }}) {}

    void run_for(machine_time_ns d) {
        const machine_time_ns until = clock.now() + d;
        while (clock.run_next(until)) {
        }
        clock.advance_to(until);
    }
    void set_pins(usart_pins_out p) {
        pins = p;
        line.notify_pins_out(p);
    }
    std::string got_text() const {
        std::string s;
        for (const auto& c : got) {
            s.push_back(static_cast<char>(c.data));
        }
        return s;
    }

    machine_clock clock;
    usart_format format{}; // 2.4576 MHz / 128 / 16 = 1200 bit/s, 8N1
    usart_pins_out pins{true, true, false};
    std::vector<received_char> got;
    std::vector<usart_pins_in> pins_seen;
    cable line;
    fake_port port;
    int lost_calls = 0;
    int lost_error = 0;
    port_far_end far{port, nullptr, [this](int e) {
                         ++lost_calls;
                         lost_error = e;
                     }};
};

TEST(LineFormatFor, UsartFormatInHostTerms) {
    struct {
        usart_format usart;
        line_format expected;
    } const cases[] = {
        {{2'457'600, 128, 16, 8, usart_parity::none, 2, false, true},
         {1200, 8, line_parity::none, line_stop_bits::one}},
        {{1'996'800, 13, 16, 7, usart_parity::even, 4, false, true},
         {9600, 7, line_parity::even, line_stop_bits::two}},
        {{2'457'600, 256, 64, 5, usart_parity::odd, 3, false, true},
         {150, 5, line_parity::odd, line_stop_bits::one_and_half}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(line_format_for(c.usart), c.expected) << c.expected.bit_rate;
    }
}

TEST_F(PortOnCable, LineFollowsTheUsartFormatAndPins) {
    line.plug(&far);
    ASSERT_EQ(port.formats.size(), 1u);
    EXPECT_EQ(port.formats[0], (line_format{1200, 8, line_parity::none, line_stop_bits::one}));
    EXPECT_TRUE(port.dtr);
    EXPECT_TRUE(port.rts);

    format.clock_divisor = 16; // 9600 bit/s
    format.parity = usart_parity::even;
    line.notify_format(format);
    ASSERT_EQ(port.formats.size(), 2u);
    EXPECT_EQ(port.formats[1].bit_rate, 9600u);
    EXPECT_EQ(port.formats[1].parity, line_parity::even);

    // A USART without a clock changes nothing on the line.
    format.clock_running = false;
    line.notify_format(format);
    EXPECT_EQ(port.formats.size(), 2u);

    set_pins({false, true, true});
    EXPECT_FALSE(port.dtr);
    EXPECT_TRUE(port.rts);
    EXPECT_TRUE(port.brk);
    line.unplug();
}

TEST_F(PortOnCable, UsartCharactersReachTheLineEvenWhenItIsSlow) {
    line.plug(&far);
    port.room = 2;
    for (const char c : std::string("atz\r")) {
        line.notify_char_sent(static_cast<std::uint8_t>(c), clock.now(), clock.now());
    }
    EXPECT_EQ(port.written, "at");
    port.room = 100;
    run_for(20 * ns_per_ms); // the poll retries
    EXPECT_EQ(port.written, "atz\r");
    line.unplug();
}

TEST_F(PortOnCable, LineBytesArriveACharacterApartAndWaitWhileRtsIsDown) {
    line.plug(&far);
    port.give("OK\r\n");
    run_for(ns_per_ms);
    far.take_input();
    run_for(100 * ns_per_ms);
    ASSERT_EQ(got_text(), "OK\r\n");
    for (std::size_t i = 1; i < got.size(); ++i) {
        EXPECT_GE(got[i].at - got[i - 1].at, char_ns) << i;
    }

    got.clear();
    set_pins({true, false, false}); // the driver's ring is nearly full
    port.give("ERROR");
    far.take_input();
    run_for(100 * ns_per_ms);
    EXPECT_EQ(got_text(), "");
    set_pins({true, true, false});
    run_for(100 * ns_per_ms);
    EXPECT_EQ(got_text(), "ERROR");
    line.unplug();
}

TEST_F(PortOnCable, BreakAndModemInputsReachThePins) {
    line.plug(&far);
    ASSERT_FALSE(pins_seen.empty());
    EXPECT_TRUE(line.pins_in().cts);
    EXPECT_TRUE(line.pins_in().dsr);
    EXPECT_FALSE(line.pins_in().cd);

    port.in = {false, true, true, true};
    run_for(20 * ns_per_ms);
    EXPECT_EQ(line.pins_in(), (usart_pins_in{false, true, true, true, false}));

    port.pending.push_back(line_input{true, 0});
    far.take_input();
    EXPECT_TRUE(line.pins_in().brk);
    run_for(2 * char_ns);
    EXPECT_TRUE(line.pins_in().brk); // held past the 8251A's two character times
    run_for(2 * char_ns);
    EXPECT_FALSE(line.pins_in().brk);
    line.unplug();
}

TEST_F(PortOnCable, LostLineIsADeadModemToldOnce) {
    line.plug(&far);
    port.lost_error = EIO;
    run_for(50 * ns_per_ms);
    EXPECT_EQ(lost_calls, 1);
    EXPECT_EQ(lost_error, EIO);
    EXPECT_EQ(line.pins_in(), usart_pins_in{});
    line.notify_char_sent('a', clock.now(), clock.now());
    run_for(50 * ns_per_ms);
    EXPECT_EQ(port.written, "");
    EXPECT_EQ(lost_calls, 1);
    line.unplug();
}

TEST(PortFarEndTrace, CommandLinesAnswersAndPins) {
    char path[] = "/tmp/kvd-trace-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    machine_clock clock;
    usart_format format{};
    usart_pins_out pins{true, true, false};
    cable line(clock, cable::wiring{[](std::uint8_t, usart_rx_flags) {}, [](usart_pins_in) {},
                                    [&] { return format; }, [&] { return pins; }});
    fake_port port;
    {
        line_trace trace(path, 0);
        port_far_end far(port, &trace, nullptr);
        line.plug(&far);
        for (const char c : std::string("atz\r")) {
            line.notify_char_sent(static_cast<std::uint8_t>(c), 0, 0);
        }
        port.give("atz\r\r\nOK\r\n");
        far.take_input();
        while (clock.run_next(ns_per_s)) {
        }
        pins.dtr = false;
        line.notify_pins_out(pins);
        port.lost_error = EIO;
        far.take_input();
        line.unplug();
    }
    std::vector<std::string> marks;
    for (const e2e::trace_line& t : e2e::read_trace(path)) {
        marks.push_back(std::string(1, t.mark) + " " + t.text);
    }
    ::unlink(path);
    const std::vector<std::string> expected = {
        "= DTR on",  "= RTS on",  "= break off", "= CTS on",
        "= DSR on",  "= CD off",  "= RI off",    "> atz",
        "< atz",     "< OK",      "= DTR off",   "= line lost: Input/output error",
        "= CTS off", "= DSR off",
    };
    EXPECT_EQ(marks, expected);
}

} // namespace
