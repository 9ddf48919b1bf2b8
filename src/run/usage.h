// The informational command lines of the programs: "--help" or "--version" as the one
// argument. Any other command line is a run (a lone "-h" is a group file name).
#pragma once

enum class info_request { none, help, version };

// What the command line asks for: help or version only when it is exactly one of the two
// words and nothing else.
info_request info_request_of(int argc, char** argv);

// The version line, which is also the first line of the banner of every run.
constexpr const char version_line[] = "Kelvadin  Ver.1.00\n";

// For a program's main: "--help" prints the version line, an empty line and `usage`;
// "--version" prints `version_prefix` and the version line. Returns 0 when the command line
// asks for one of them; returns -1 (nothing printed) when it is a run.
int answer_info_request(int argc, char** argv, const char* usage, const char* version_prefix);

// For kelvadin's main: prints the help or the version and returns 0 when the command line
// asks for one; returns -1 (nothing printed) when it is a run.
int kelvadin_info(int argc, char** argv);
