// kvd-check: lists what kelvadin would key into every pager of a group, or the error it would
// print, reading the same files with the same code and opening no line.
// Usage: kvd-check GROUPFILE [MESSAGE]; kvd-check --help | --version
#include "platform/data_charset.h"
#include "check/check.h"
#include "run/run_driver.h"

int main(int argc, char** argv) {
    if (!message_argument_to_sjis(argc, argv, "kvd-check")) {
        return exit_startup_failure;
    }
    return check_main(argc, argv);
}
