// kvd-check's warnings about the data files as read: what they say that the program takes
// without a word and pages wrongly (a blank after a comma, a missing field, a kvd.cfg line
// skipped or cut, a file in UTF-8...). Each names the file, the line and the nickname where
// there is one, what the run will do, and the fix. They read the files again after the
// program's own steps and never change what those steps did.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// One warning.
struct lint_warning {
    std::string file;     // as the run names it; "command-line" for the message argument
    int line = 0;         // counting from 1; 0 when no line is meant
    std::string nickname; // empty when no nickname is meant
    std::string what;     // what is wrong and what the run does with it
    std::string fix;
};

// Prints `w` into the listing ("  warning: FILE line N (NICKNAME): WHAT", then "    fix: ")
// and counts it.
void lint_report(const lint_warning& w);
unsigned lint_warning_count();
// Prints `w` as a note ("  note: FILE line N (NICKNAME): WHAT"), for what may well be meant:
// not counted, so it leaves the exit status as it is; its fix is not shown.
void lint_note(const lint_warning& w);

// From here on the warnings read the file the run names `name` from `path`, which holds its
// bytes (a group read once through a pipe); their words keep `name`.
void lint_read_from(const char* name, const char* path);
// Opens a data file as the run's reader of it does (kvd.cfg stops at a file there that cannot
// be read); nullptr when the run finds none. `into` (line_capacity bytes) gets its path.
std::FILE* lint_open(const char* name, char* into);

// A data file whose bytes are UTF-8 (or begin with a byte order mark) while KVDCHARSET is
// unset, a byte that is no text in the set it is read in, and each line that holds a NUL
// byte (where every reader's line ends). Each file is looked at once.
void lint_charset(const char* name);

// kvd.cfg, line by line, after load_config: lines skipped or cut, values that are no
// number or no dial type, a key that is none (the run's error) with the key it may mean; a
// kvd.cfg that is there but cannot be read, with why.
void lint_config();

// The group file: where each nickname stands, and lines whose further words are not paged.
void lint_group(const char* path);
// The line of the group file that gave the i-th nickname (from 1); 0 when not known.
int lint_group_line(int i);
// After lint_group: a group of no nickname (empty, or comments only), which pages nobody.
void lint_empty_group(const char* path);

// The command line's message, when it is too long to be taken ("Message is too long.").
void lint_command_message(const char* message);
// The lines of a random message file too long to be a message, once for each file;
// `nickname` is the first whose message names the file.
void lint_message_lines(const char* name, const std::string& nickname);

// The directory's entry of the i-th nickname after lookup_nickname: blanks in fields, empty
// or missing fields, a comma in the message; for a nickname not found, the line that was
// meant (other separators than commas, another case or width) or the fix to add it. False
// when the nickname has no entry. `wait_needed` is the least wait its call needs
// (lint_wait_needed), taken into a fix when the nickname was found.
bool lint_entry(int i, bool found, int wait_needed);
// The line of names.kvd that is the i-th nickname's entry; 0 when it has none.
int lint_entry_line();
// The current entry written right, with `wait` as its wait.
std::string lint_entry_with_wait(int wait);

// Where the message of the i-th nickname comes from, for the warnings about it.
struct message_source {
    std::string file;
    int line = 0;
};
message_source lint_message_source(int i);
