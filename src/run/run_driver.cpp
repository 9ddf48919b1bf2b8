// The program's run: banner, start-up steps in their fixed order, the paging loop that takes
// every nickname of the group through lookup, message and call, and the clean-up.
#include "run/run_driver.h"

#include "call/call_pager.h"
#include "call/modem.h"
#include "ground/run_state.h"
#include "ground/sj.h"
#include "message/dictionary.h"
#include "message/message_choice.h"
#include "message/translate.h"
#include "platform/console.h"
#include "run/config.h"
#include "run/group.h"
#include "run/nickname.h"
#include "run/usage.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int max_arguments = 2; // GROUPFILE [MESSAGE]
// The longest KVDDIR that leaves room for the separator in dir_prefix.
constexpr std::size_t max_kvddir = dir_prefix_capacity - 2;

nickname_hook on_nickname = nullptr;
nickname_hook on_nickname_end = nullptr;
command_line_check check_command_line = nullptr;
line_operations line_ops;

int start_line(std::uint8_t channel, std::uint8_t vendor, std::uint8_t address) {
    return line_ops.start != nullptr ? line_ops.start(channel, vendor, address) : 1;
}

void stop_line() {
    if (line_ops.stop != nullptr) {
        line_ops.stop();
    }
}

// True when the last character of s is "\": a 0x5C that is the second byte of a double-byte
// character does not count.
bool ends_in_backslash(const char* s) {
    const char* last = nullptr;
    for (const char* p = s; *p != '\0'; p = sj_advance(p, 1)) {
        last = p;
    }
    return last != nullptr && *last == '\\' && last[1] == '\0';
}

} // namespace

// Arguments after the program name: GROUPFILE and an optional MESSAGE for every nickname.
int take_command_line(int argc, char** argv) {
    // An empty argument vector (argc 0) has no group file either.
    const int count = argc - 1;
    if (count > max_arguments) {
        con_printf("Too many options.\a\n");
        return 1;
    }
    if (count < 1) {
        con_printf("Set group file name.\a\n");
        return 1;
    }
    if (count == max_arguments) {
        // The message is copied into `message` for every nickname, so it must fit there.
        if (std::strlen(argv[2]) >= message_capacity) {
            con_printf("Message is too long.\a\n");
            return 1;
        }
        rs.cmd_message = state_copy(argv[2]);
        if (rs.cmd_message == nullptr) {
            con_printf("Not enough memory.\a\n");
            return 1;
        }
    }
    return 0;
}

int build_dir_prefix(const char* kvddir) {
    const char* value = kvddir != nullptr ? kvddir : "";
    const std::size_t n = std::strlen(value);
    if (n > max_kvddir) {
        con_printf("KVDDIR is too long.\a\n");
        return 1;
    }
    std::strcpy(rs.dir_prefix, value);
    const bool has_separator = n > 0 && (value[n - 1] == '/' || ends_in_backslash(value));
    if (!has_separator) {
        std::strcat(rs.dir_prefix, "/");
    }
    return 0;
}

namespace {

int start_up(int argc, char** argv) {
    if (alloc_run_state() != 0) {
        con_printf("Not enough memory.\a\n");
        return 1;
    }
    if (check_command_line != nullptr && check_command_line(argc, argv) != 0) {
        return 1;
    }
    if (take_command_line(argc, argv) != 0 || build_dir_prefix(std::getenv("KVDDIR")) != 0) {
        return 1;
    }
    if (load_group(argv[1]) != 0 || load_config() != 0) {
        return 1;
    }
    // The machine and the far end of its cable come first: the modem line opens on them.
    if (start_line(rs.channel, rs.vendor, rs.address) != 0 || modem_line_open() != 0) {
        return 1;
    }
    return 0;
}

// One nickname's way through the loop; a failing step skips the rest of this nickname.
void page_nickname(int i) {
    if (lookup_nickname(i) != 0) {
        return;
    }
    // Dictionary, choice and translation report their own failures; the nickname goes on.
    if (rs.dict_file[0] != '\0') {
        load_dictionary();
    }
    choose_message();
    translate_message();
    if (call_pager(i) != 0) {
        con_printf("\nBell call false @ `%s'.\a\n", rs.group_names[i - 1]);
    }
}

void page_group() {
    // group_count is read again for every nickname: a step that sets it to 0 ends the loop.
    for (int i = 1; i <= rs.group_count; ++i) {
        con_printf("\rAccess [%2d/%2d]", i, rs.group_count);
        if (on_nickname != nullptr) {
            on_nickname(i);
        }
        page_nickname(i);
        if (on_nickname_end != nullptr) {
            on_nickname_end(i);
        }
    }
}

} // namespace

void set_line_operations(line_operations operations) {
    line_ops = operations;
}

void set_nickname_hook(nickname_hook hook) {
    on_nickname = hook;
}

void set_nickname_end_hook(nickname_hook hook) {
    on_nickname_end = hook;
}

void set_command_line_check(command_line_check check) {
    check_command_line = check;
}

int abandon_start_up() {
    free_run_state();
    free_ring_buffers();
    stop_line();
    return exit_startup_failure;
}

int page_group_and_close() {
    const unsigned long errors_before = con_error_lines();
    page_group();
    const bool loop_errors = con_error_lines() != errors_before;
    free_run_state();
    modem_line_close();
    // The rings stay allocated until the line is closed: the driver uses them until then.
    free_ring_buffers();
    stop_line();
    return loop_errors ? exit_paging_errors : exit_paged;
}

int run_main(int argc, char** argv) {
    con_printf("%s", version_line);
    con_printf("\n");
    if (start_up(argc, argv) != 0) {
        return abandon_start_up();
    }
    return page_group_and_close();
}
