// Kelvadin: pages every person of a group on their pager through a Hayes modem.
// Usage: kelvadin GROUPFILE [MESSAGE]; kelvadin --help | --version
#include "compose/line_select.h"
#include "platform/break_signals.h"
#include "platform/checked_output.h"
#include "platform/console_charset.h"
#include "platform/data_charset.h"
#include "platform/host_console.h"
#include "report/run_report.h"
#include "run/run_driver.h"
#include "run/usage.h"

namespace {

// The account's end when a second signal leaves no time for the summary: the nicknames
// reported so far stand above it.
constexpr const char second_signal_words[] =
    "kelvadin: the run was broken off by a second signal: the line was closed at once; a "
    "nickname whose outcome is not above is not known to be paged.\n";

} // namespace

int main(int argc, char** argv) {
    // "--help" or "--version" alone answers without reading a file or opening the line.
    const int info_status = kelvadin_info(argc, argv);
    if (info_status >= 0) {
        return checked_output_end(info_status);
    }
    // The message as typed, in the locale's character set, becomes the DOS program's text;
    // the run does it after its banner, which it prints whatever the command line holds.
    set_command_line_check([](int count, char** args) {
        return message_argument_to_sjis(count, args, "kelvadin") ? 0 : exit_startup_failure;
    });
    // The terminal's keys, break signals and the console's character set for the run.
    if (!host_console_setup()) {
        return exit_startup_failure;
    }
    // A closed pipe or a full disk fails that output alone: the run goes on with the others.
    checked_output_setup();
    break_signals_set_last_words(second_signal_words);
    // The account of the run on standard error, beside the console.
    report_start(false, argc > 1 ? argv[1] : nullptr);
    use_selected_line();
    const int status = report_end(run_main(argc, argv));
    report_stop();
    console_end_of_run();
    return checked_output_end(status);
}
