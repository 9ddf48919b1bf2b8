// kvd-check: lists what kelvadin would key into every pager of a group, or the error it would
// print, reading the same files with the same code and opening no line.
// Usage: kvd-check GROUPFILE [MESSAGE]; kvd-check --help | --version
#include "check/check.h"
#include "platform/checked_output.h"
#include "platform/console_charset.h"
#include "platform/data_charset.h"
#include "run/run_driver.h"

int main(int argc, char** argv) {
    if (!message_argument_to_sjis(argc, argv, "kvd-check")) {
        return exit_startup_failure;
    }
    // The listing is ours: in the user's character set, also through a pipe; a listing that
    // could not be written whole is a failed check.
    console_listing_setup();
    checked_output_setup();
    return checked_output_end(check_main(argc, argv));
}
