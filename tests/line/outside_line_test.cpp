// The outside lines a KVDLINE value names, and the start-up messages of one that cannot be
// opened.
#include "line/outside_line.h"

#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ParseOutsideLine, PathsAndTcpAddresses) {
    struct {
        const char* value;
        bool outside;
        outside_kind kind;
    } const cases[] = {
        {"/dev/ttyUSB0", true, outside_kind::serial_device},
        {"/dev/pts/3", true, outside_kind::serial_device},
        {"./modem", true, outside_kind::serial_device},
        {"tcp:localhost:2323", true, outside_kind::tcp},
        {"tcp:", true, outside_kind::tcp}, // refused when opened, with its message
        {"sim", false, outside_kind::serial_device},
        {"ttyUSB0", false, outside_kind::serial_device},
        {"", false, outside_kind::serial_device},
        {nullptr, false, outside_kind::serial_device},
    };
    for (const auto& c : cases) {
        outside_kind kind = outside_kind::serial_device;
        EXPECT_EQ(parse_outside_line(c.value, kind), c.outside) << (c.value ? c.value : "null");
        if (c.outside) {
            EXPECT_EQ(kind, c.kind) << c.value;
        }
    }
}

TEST(OutsideLine, LinesThatCannotBeOpenedSayWhy) {
    struct {
        const char* value;
        const char* console;
    } const cases[] = {
        {"/dev/kvd-no-such-tty", "Serial device /dev/kvd-no-such-tty not found.\a\n"},
        {"/dev/null", "/dev/null is not a serial device.\a\n"},
        {"tcp:", "Cannot connect to : not HOST:PORT.\a\n"},
        {"tcp:127.0.0.1:1", "Cannot connect to 127.0.0.1:1: Connection refused.\a\n"},
    };
    for (const auto& c : cases) {
        con_capture_begin();
        EXPECT_EQ(outside_line::open(c.value, nullptr, nullptr), nullptr) << c.value;
        EXPECT_EQ(con_capture_end(), c.console) << c.value;
    }
}

} // namespace
