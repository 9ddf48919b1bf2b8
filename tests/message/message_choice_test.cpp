// The choice of the message: the command-line message over the directory's, and a random
// line of a message file for "/r=", with a fixed clock wherever the draw matters.
#include "message/message_choice.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "compose/line_select.h"
#include "machine/machine.h"
#include "message/random_draw.h"
#include "message_fixture.h"
#include "platform/platform.h"

namespace message_test {
namespace {

std::uint32_t clock_value = 0;
std::uint32_t fixed_clock() {
    return clock_value;
}

class ChoiceTest : public MessageTest {
  protected:
    void SetUp() override {
        MessageTest::SetUp();
        set_message_clock(fixed_clock);
        clock_value = 0;
    }
    void TearDown() override {
        set_message_clock(nullptr);
        MessageTest::TearDown();
    }

    std::string choose(const std::string& message) {
        set_text(rs.message, message_capacity, message);
        choose_message();
        return rs.message;
    }
};

// The generator is the C standard's example rand(); these are its first values after seeding
// with 1, as that example prints them.
TEST(RandomDraw, FollowsTheClassicSequence) {
    random_seed(1);
    for (const std::uint32_t expected : {16838u, 5758u, 10113u, 17515u, 31051u, 5627u}) {
        EXPECT_EQ(random_draw(), expected);
    }
    random_seed(1);
    EXPECT_EQ(random_draw(), 16838u);
}

TEST(RandomDraw, StaysInRange) {
    random_seed(0xFFFFFFFFu);
    for (int n = 0; n < 100000; ++n) {
        ASSERT_LE(random_draw(), random_draw_max);
    }
}

// Seed 0 draws 0, so the first message line is taken; seed 1 draws 16838, so of four message
// lines the third (4 * 16838 / 32768 + 1) is taken.
TEST_F(ChoiceTest, FixedClockPicksAPredictableLine) {
    dir.write("msg.txt", "; greetings\n\n111\n;222\n333\n\n444\r\n555\n");
    clock_value = 0;
    EXPECT_EQ(choose("/r=msg.txt"), "111");
    clock_value = 1;
    EXPECT_EQ(choose("/r=msg.txt"), "444");
    EXPECT_EQ(console(), "");
}

TEST_F(ChoiceTest, CommentsAndEmptyLinesAreNeverChosen) {
    // Comments and empty lines first, between and last; "9" alone on the last line, without a
    // line end, is a line of one byte and so empty.
    dir.write("msg.txt", ";x\n\n;\n100\n; 200\n\r\n300\n;400\n\n500\n;600\n\n9");
    std::set<std::string> chosen;
    for (clock_value = 0; clock_value < 200; ++clock_value) {
        chosen.insert(choose("/r=msg.txt"));
    }
    EXPECT_EQ(chosen, (std::set<std::string>{"100", "300", "500"}));
    EXPECT_EQ(console(), "");
}

TEST_F(ChoiceTest, OneMessageIsNotEnoughTwoAre) {
    dir.write("one.txt", ";only one\n123\n\n");
    EXPECT_EQ(choose("/r=one.txt"), "/r=one.txt");
    EXPECT_EQ(console(), "Not enough messages in \"one.txt\".\a\n");

    dir.write("two.txt", ";two\n123\n456\n");
    clock_value = 0;
    EXPECT_EQ(choose("/r=two.txt"), "123");
    EXPECT_EQ(console(), "");
}

TEST_F(ChoiceTest, ChosenLineIsCutAtItsFirstBlank) {
    dir.write("msg.txt", "12 34\n5\t6\n");
    clock_value = 0;
    EXPECT_EQ(choose("/r=msg.txt"), "12");
    clock_value = 1; // 2 * 16838 / 32768 + 1 = 2
    EXPECT_EQ(choose("/r=msg.txt"), "5");
}

TEST_F(ChoiceTest, PrefixInAnyCaseAndNameCutAtBlank) {
    dir.write("msg.txt", "111\n222\n");
    for (const char* message : {"/r=msg.txt", "/R=msg.txt", "/R=msg.txt  rest", "/r=msg.txt\t"}) {
        EXPECT_EQ(choose(message), "111") << message;
    }
    EXPECT_EQ(console(), "");
}

// A line of 127 bytes with its line end fits `message`; one of 128 does not.
TEST_F(ChoiceTest, OverlongChosenLineIsRefused) {
    dir.write("msg.txt", std::string(126, '1') + "\n" + std::string(127, '2') + "\n");
    clock_value = 0;
    EXPECT_EQ(choose("/r=msg.txt"), std::string(126, '1'));
    clock_value = 1;
    EXPECT_EQ(choose("/r=msg.txt"), "/r=msg.txt");
    EXPECT_EQ(console(), "\nMessage is too long.\a\n");
}

// On the program's line the draw is seeded from the machine's DOS clock: the seconds since
// 1970, starting at the host's time when the line starts and running with machine time, so
// the same time of day on another day is another seed.
TEST_F(ChoiceTest, ProgramsLineSeedsWithTheSecondsSince1970) {
    constexpr std::uint32_t count = 1000;
    std::string lines;
    for (std::uint32_t n = 1; n <= count; ++n) {
        lines += std::to_string(n) + "\n";
    }
    dir.write("msg.txt", lines);
    const auto expected_line = [] {
        random_seed(dos_time_s());
        return std::to_string(count * random_draw() / (random_draw_max + 1) + 1);
    };
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_EQ(line_start(0, 0, 0, line_options{}), 0);
    const auto after = static_cast<std::uint32_t>(std::time(nullptr));
    const std::uint32_t start = dos_time_s();
    EXPECT_GE(start, before);
    EXPECT_LE(start, after);
    std::string line = expected_line();
    EXPECT_EQ(choose("/r=msg.txt"), line);
    constexpr std::uint32_t day_s = 86'400;
    line_machine()->run_for(machine_time_ns{day_s} * ns_per_s);
    EXPECT_EQ(dos_time_s(), start + day_s);
    line = expected_line();
    EXPECT_EQ(choose("/r=msg.txt"), line);
    line_stop();
    EXPECT_EQ(console(), "");
}

struct failure_case {
    const char* name;
    std::string message;
    std::string console;
};

// Reading the process's own memory from address 0 fails with an I/O error: a broken file.
const failure_case failure_cases[] = {
    {"not_found", "/r=none.txt", "\n\"none.txt\" not found.\a\n"},
    {"broken", "/r=/proc/self/mem", "\n\"/proc/self/mem\" broken.\a\n"},
    {"empty_file", "/r=empty.txt", "Not enough messages in \"empty.txt\".\a\n"},
};

void PrintTo(const failure_case& c, std::ostream* os) {
    *os << c.name;
}

class ChoiceFailure : public ChoiceTest, public ::testing::WithParamInterface<failure_case> {};

TEST_P(ChoiceFailure, LeavesMessageUnchanged) {
    dir.write("empty.txt", ";\n\n");
    EXPECT_EQ(choose(GetParam().message), GetParam().message);
    EXPECT_EQ(console(), GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(Files, ChoiceFailure, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChoiceTest, CommandLineMessageOverridesTheDirectory) {
    // The run state releases the command-line message with free().
    rs.cmd_message = strdup("5551");
    EXPECT_EQ(choose("1234"), "5551");

    dir.write("msg.txt", "111\n222\n");
    std::free(rs.cmd_message);
    rs.cmd_message = strdup("/R=msg.txt");
    EXPECT_EQ(choose("1234"), "111");
}

TEST_F(ChoiceTest, DirectoryMessageStaysWithoutCommandLine) {
    EXPECT_EQ(choose("1234 56"), "1234 56");
    EXPECT_EQ(choose("r=msg.txt"), "r=msg.txt");
    EXPECT_EQ(console(), "");
}

} // namespace
} // namespace message_test
