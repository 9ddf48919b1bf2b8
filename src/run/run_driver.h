// The program's run: banner, start-up, the paging loop over the group, clean-up, and the
// exit statuses it ends with.
#pragma once

#include <cstdint>

// Exit statuses of a run. Error lines of the paging loop are told without any call of their
// own: the console counts every message that ends in "\a\n" (con_error_lines).
constexpr int exit_paged = 0;           // the paging loop printed no error line
constexpr int exit_startup_failure = 1; // command line, a data file or the modem line failed
constexpr int exit_paging_errors = 2;   // the paging loop printed at least one error line

// Prepares the command line's arguments once the banner is out (kelvadin: its MESSAGE, typed in
// the locale's character set, converted in place into the DOS program's text), so that a
// message the run cannot take is refused after the banner like every other fault of the
// command line. 0 to go on; 1 after saying why not. nullptr (the default) for nothing to do.
using command_line_check = int (*)(int argc, char** argv);
void set_command_line_check(command_line_check check);

// Takes the arguments after the program name: GROUPFILE and an optional MESSAGE for every
// nickname (copied into rs.cmd_message). 0 on success; 1 after printing why not.
int take_command_line(int argc, char** argv);

// Builds rs.dir_prefix from the value of KVDDIR (nullptr when unset, which counts as empty):
// the value with "/" appended unless it already ends in "/" or "\\". 0 on success; 1 after
// printing why not (a value too long for dir_prefix).
int build_dir_prefix(const char* kvddir);

// After a failed start-up: releases what start-up took and lets go of the line. Returns the
// start-up failure status.
int abandon_start_up();

// The paging loop on the open modem line, then the clean-up: the run state released, the
// modem line closed, the line let go. Returns the run's exit status.
int page_group_and_close();

// Told when the paging loop takes nickname i (1-based), after its progress line: the account
// of the run learns which nickname the calls that follow belong to. nullptr for none.
using nickname_hook = void (*)(int i);
void set_nickname_hook(nickname_hook hook);
// Told when the paging loop is through with nickname i (1-based), its lookup, message and
// call over, before the next progress line: its account can be written in its place.
// nullptr for none.
void set_nickname_end_hook(nickname_hook hook);

// How the run reaches its serial line: `start` builds the machine and the far end of its cable
// once kvd.cfg has named the channel, the board's maker and its address (0, or 1 after
// printing why not); `stop` lets them go at the end (also when nothing was started). The
// program that composes the line sets them before the run; unset, no line opens.
struct line_operations {
    int (*start)(std::uint8_t channel, std::uint8_t vendor, std::uint8_t address) = nullptr;
    void (*stop)() = nullptr;
};
void set_line_operations(line_operations operations);

// Runs the program with its command line; returns the exit status.
int run_main(int argc, char** argv);
