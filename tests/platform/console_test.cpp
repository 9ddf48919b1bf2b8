// The console sink: exact bytes of formatted messages, messages longer than the sink's own
// buffer, and the count of error lines that decides the exit status.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Console, CapturesExactBytesAndCountsErrorLines) {
    con_capture_begin();
    const unsigned long before = con_error_lines();
    con_printf("\rAccess [%2d/%2d]", 3, 12);
    con_printf("\nNickname \"%s\" not defined.\a\n", "\x8E\x52\x93\x63");
    con_printf("MODEM command error.\a\n");
    con_printf("ends in BEL only\a");
    con_printf("%s", "");
    EXPECT_EQ(con_capture_end(), "\rAccess [ 3/12]\nNickname \"\x8E\x52\x93\x63\" not defined.\a\n"
                                 "MODEM command error.\a\nends in BEL only\a");
    EXPECT_EQ(con_error_lines() - before, 2u);
}

TEST(Console, MessagesLongerThanTheSinkBuffer) {
    const std::string name(2000, 'n');
    con_capture_begin();
    con_printf("\"%s\" not found.\a\n", name.c_str());
    EXPECT_EQ(con_capture_end(), "\"" + name + "\" not found.\a\n");
}

} // namespace
