// The choice of the message for the current nickname: the command-line message, or one line
// drawn at random from a message file named by "/r=". A message file holds one message per
// line; ";" at the start of a line makes it a comment, a line of at most one byte is empty.
#include "message/message_choice.h"

#include <cstring>
#include <ctime>

#include "ground/run_state.h"
#include "ground/sj.h"
#include "ground/text_file.h"
#include "message/random_draw.h"
#include "platform/console.h"

namespace {

constexpr const char random_prefix[] = "/r=";
constexpr std::size_t random_prefix_length = sizeof random_prefix - 1;
// A file name and a message both end at the first blank or line end.
constexpr const char* name_end = " \n\r\t";
constexpr const char* message_end = " \n\r\t";
// The selection scales a draw of 0..32767 to a line number: k = count * r / 32768 + 1.
constexpr std::uint64_t draw_range = random_draw_max + 1;

std::uint32_t host_clock() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

time_source message_clock = host_clock;

// Counts the message lines of the file, reading into line_b. False when reading stopped
// before the end of the file.
bool count_messages(std::FILE* file, std::uint32_t& count) {
    count = 0;
    while (text_read_line(rs.line_b, line_read_limit, file) != nullptr) {
        if (!text_line_is_empty(rs.line_b)) {
            ++count;
        }
    }
    return text_at_end(file);
}

std::uint32_t draw_line_number(std::uint32_t count) {
    random_seed(message_clock());
    const std::uint64_t r = random_draw();
    return static_cast<std::uint32_t>(count * r / draw_range + 1);
}

// Reads message lines into line_a until the k-th; false when reading stopped before it.
bool read_message_line(std::FILE* file, std::uint32_t k) {
    while (text_read_line(rs.line_a, line_read_limit, file) != nullptr) {
        if (!text_line_is_empty(rs.line_a) && --k == 0) {
            return true;
        }
    }
    return false;
}

// Draws one message line of the open file into line_a; `name` is the file as named.
bool draw_message(std::FILE* file, const char* name) {
    std::uint32_t count = 0;
    if (!count_messages(file, count)) {
        con_printf("\n\"%s\" broken.\a\n", name);
        return false;
    }
    if (count <= 1) {
        con_printf("Not enough messages in \"%s\".\a\n", name);
        return false;
    }
    text_rewind(file);
    if (!read_message_line(file, draw_line_number(count))) {
        con_printf("\n\"%s\" broken.\a\n", name);
        return false;
    }
    return true;
}

} // namespace

void set_message_clock(time_source clock) {
    message_clock = clock != nullptr ? clock : host_clock;
}

bool names_message_file(const char* message) {
    return ncasecmp_blind(message, random_prefix, random_prefix_length) == 0;
}

void choose_message() {
    if (rs.cmd_message != nullptr) {
        // The command line's message was refused at start-up if it does not fit.
        std::strncpy(rs.message, rs.cmd_message, message_capacity - 1);
        rs.message[message_capacity - 1] = '\0';
    }
    if (names_message_file(rs.message)) {
        pick_random_message();
    }
}

void pick_random_message() {
    // The name is kept apart from line_a and line_b, which the reading overwrites; being part
    // of `message`, it always fits.
    char name[message_capacity];
    std::strcpy(name, rs.message + random_prefix_length);
    name[std::strcspn(name, name_end)] = '\0';
    std::strcpy(rs.line_a, name);

    std::FILE* file = open_data_file(rs.line_a, rs.line_b);
    if (file == nullptr) {
        con_printf("\n\"%s\" not found.\a\n", name);
        return;
    }
    const bool drawn = draw_message(file, name);
    text_close(file);
    if (!drawn) {
        return;
    }
    if (std::strlen(rs.line_a) >= message_capacity) {
        con_printf("\nMessage is too long.\a\n");
        return;
    }
    char* end = sj_find_any(rs.line_a, message_end);
    if (end != nullptr) {
        *end = '\0';
    }
    std::strcpy(rs.message, rs.line_a);
}
