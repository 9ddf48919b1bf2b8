// The informational command lines: kelvadin's usage text and the version line. They read no
// file and open no line, so they can be asked for anywhere.
#include "run/usage.h"

#include "platform/console.h"

#include <cstring>

namespace {

constexpr const char kelvadin_usage[] =
    "Usage: kelvadin GROUPFILE [MESSAGE]\n"
    "       kelvadin --help | --version\n"
    "\n"
    "Pages every nickname of GROUPFILE, one after another, through a Hayes modem.\n"
    "MESSAGE, if given, is sent to every nickname instead of its own message;\n"
    "\"/r=FILE\" sends one line of FILE drawn at random. Escape breaks off the run.\n"
    "\n"
    "Files (Shift-JIS text unless KVDCHARSET says otherwise; looked for as named,\n"
    "then in the directory KVDDIR):\n"
    "  GROUPFILE   the nicknames to page, one a line\n"
    "  kvd.cfg     modem and line settings (optional)\n"
    "  names.kvd   nickname,dictionary,number,wait,message for every person\n"
    "  and the dictionaries and random message files that names.kvd names\n"
    "\n"
    "Environment:\n"
    "  KVDDIR      directory searched for the data files after the current one\n"
    "  KVDCHARSET  the data files' character set (UTF-8, any name iconv knows);\n"
    "              unset, Shift-JIS\n"
    "  KVDLINE     the line: unset or \"sim\" (the simulated modem, in virtual time),\n"
    "              a serial device such as /dev/ttyUSB0, tcp:HOST:PORT, or\n"
    "              sip:[USER@]HOST[:PORT][;transport=udp|tcp|tls] (a SIP phone line)\n"
    "  KVDLOCKDIR  directory of a serial device's lock files instead of /var/lock\n"
    "  KVDSIP      the SIP line's settings, item=value,... (kelvadin(1))\n"
    "  KVDSIPAUTH  file holding the SIP account's password\n"
    "  KVDSIM      settings of the simulated modem, network and pagers, key=value,...\n"
    "  KVDTRACE    file to which a trace of the line is appended\n"
    "  KVDREPORT   file to which the run's page (HTML) is written\n"
    "  KVDCONSOLE  unset, the console in the locale's character set; \"dos\", the DOS\n"
    "              program's bytes (Shift-JIS, CR and BEL)\n"
    "\n"
    "Standard error is the report: a line for every call or nickname, then a summary\n"
    "of every nickname's outcome (paged; paged, part lost; paged, message lost;\n"
    "not paged; not called; on a real line probably not paged; keyed, not confirmed)\n"
    "and the totals.\n"
    "\n"
    "Exit status:\n"
    "  0  every nickname was paged as far as the run can know (simulated line: every\n"
    "     page whole; real line: every command answered OK)\n"
    "  1  the run could not start (command line, group file, kvd.cfg, modem line)\n"
    "  2  some nickname was not: an error line, a loss in the report, a result code\n"
    "     other than OK\n"
    "\n"
    "kvd-check GROUPFILE [MESSAGE] lists what a run would send, opening no line.\n";

} // namespace

info_request info_request_of(int argc, char** argv) {
    constexpr int one_argument = 2; // the program name and the word
    if (argc != one_argument) {
        return info_request::none;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        return info_request::help;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        return info_request::version;
    }
    return info_request::none;
}

int answer_info_request(int argc, char** argv, const char* usage, const char* version_prefix) {
    switch (info_request_of(argc, argv)) {
    case info_request::help:
        con_printf("%s\n%s", version_line, usage);
        return 0;
    case info_request::version:
        con_printf("%s%s", version_prefix, version_line);
        return 0;
    case info_request::none:
        break;
    }
    return -1;
}

int kelvadin_info(int argc, char** argv) {
    return answer_info_request(argc, argv, kelvadin_usage, "");
}
