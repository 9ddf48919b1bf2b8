// kvd-check: the data files read by the program's own readers, in the order of a run (command
// line, KVDDIR, group, kvd.cfg, then lookup, dictionary, choice and translation for every
// nickname), with nothing opened on the line. What a step prints is caught from the console
// and shown as the error or warning it is in a run.
#include "check/check.h"

#include "account/account.h"
#include "call/modem.h"
#include "check/group_copy.h"
#include "check/lint_call.h"
#include "compose/line_select.h"
#include "ground/data_file.h"
#include "ground/run_state.h"
#include "ground/text_file.h"
#include "message/dictionary.h"
#include "message/message_choice.h"
#include "message/random_draw.h"
#include "message/translate.h"
#include "platform/console.h"
#include "report/run_report.h"
#include "report/summary.h"
#include "run/config.h"
#include "run/group.h"
#include "run/nickname.h"
#include "run/run_driver.h"
#include "run/usage.h"
#include "sim/sim_settings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char check_usage[] =
    "Usage: kvd-check GROUPFILE [MESSAGE]\n"
    "       kvd-check --help | --version\n"
    "\n"
    "Reads GROUPFILE, kvd.cfg, names.kvd and the dictionaries and message files as\n"
    "kelvadin would with the same arguments and environment (KVDDIR), without opening\n"
    "the line, and lists for every nickname its pager number, wait, dictionary, message\n"
    "and the digits keyed; for \"/r=FILE\" every message the draw can give. Where the run\n"
    "would print an error line, it is shown after \"error:\", and a warning names each\n"
    "mistake in the files that the run would take without a word (a note, what may be\n"
    "meant and leaves the status). Then the dry run of the group on the simulated line\n"
    "(KVDSIM; nothing is dialled) and its summary.\n"
    "\n"
    "Exit status: 0 clean, 1 the run could not start, 2 an error line, a warning, or a\n"
    "nickname the dry run does not page whole.\n";

// Every error line of the program ends in BEL and line feed; most begin with a line feed,
// which only moves off the progress line.
constexpr const char error_end[] = "\a\n";

// The messages printed by a step, without that framing.
std::vector<std::string> messages_of(const std::string& console) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < console.size()) {
        std::size_t end = console.find(error_end, from);
        const std::size_t next = end == std::string::npos ? console.size() : end + 2;
        if (end == std::string::npos) {
            end = console.size();
        }
        std::string text = console.substr(from, end - from);
        while (!text.empty() && text.front() == '\n') {
            text.erase(0, 1);
        }
        out.push_back(text);
        from = next;
    }
    return out;
}

// Shows what a step printed, each message after `label`; true when it printed nothing.
bool show_messages(const char* label, const std::string& console) {
    const std::vector<std::string> texts = messages_of(console);
    for (const std::string& text : texts) {
        con_printf("  %s: %s\n", label, text.c_str());
    }
    return texts.empty();
}

template <class Step> std::string caught(Step step) {
    con_capture_begin();
    step();
    return con_capture_end();
}

// The random choice is seeded from the clock in seconds; the checker hands it the second
// that makes the generator's first draw the one it wants.
std::uint32_t chosen_second = 0;
std::uint32_t checker_clock() {
    return chosen_second;
}

constexpr std::uint32_t draw_count = random_draw_max + 1;
// Far more seconds than the generator needs to give every draw once.
constexpr std::uint32_t seconds_searched = 1u << 20;

// For every draw, a second whose seed makes it the first draw (none where no second found).
const std::vector<std::int64_t>& second_of_draw() {
    static std::vector<std::int64_t> seconds;
    if (!seconds.empty()) {
        return seconds;
    }
    seconds.assign(draw_count, -1);
    std::uint32_t found = 0;
    for (std::uint32_t t = 0; t < seconds_searched && found < draw_count; ++t) {
        random_seed(t);
        const std::uint32_t r = random_draw();
        if (seconds[r] < 0) {
            seconds[r] = t;
            ++found;
        }
    }
    return seconds;
}

bool choose_with_draw(std::uint32_t r, const std::string& original) {
    const std::int64_t t = second_of_draw()[r];
    if (t < 0) {
        return false;
    }
    chosen_second = static_cast<std::uint32_t>(t);
    std::strcpy(rs.message, original.c_str());
    choose_message();
    return true;
}

// One outcome of the draw: the message it leaves, and what it printed (a line too long).
struct drawn {
    std::string message;
    std::string console;
    bool operator<(const drawn& o) const {
        return message != o.message ? message < o.message : console < o.console;
    }
};

// Every outcome that the draw can give for `original` ("/r=NAME"), in the order of the file,
// each once. The line drawn grows with the draw, so walking every draw meets every line.
// Walking the draws reads the file twice per draw: the result is kept for the next nickname
// that names the same file the same way (the files do not change during a check).
std::vector<drawn> drawable_messages(const std::string& original) {
    static std::map<std::string, std::vector<drawn>> known;
    const auto held = known.find(original);
    if (held != known.end()) {
        return held->second;
    }
    std::vector<drawn> outcomes;
    std::set<drawn> seen;
    for (std::uint32_t r = 0; r < draw_count; ++r) {
        bool chosen = false;
        const std::string console = caught([&] { chosen = choose_with_draw(r, original); });
        drawn d{rs.message, console};
        if (chosen && seen.insert(d).second) {
            outcomes.push_back(std::move(d));
        }
    }
    known.emplace(original, outcomes);
    return outcomes;
}

// The nickname being listed, and where its message comes from.
int listed = 0;
message_source source;

// Translates rs.message and shows it with its digits and what the message command keys;
// a failure with the character or word that stopped it.
bool show_translation() {
    con_printf("  message %s\n", rs.message);
    const bool clean = show_messages("error", caught([] { translate_message(); }));
    con_printf("  digits  %s\n", rs.translated[0] != '\0' ? rs.translated : "(none)");
    con_printf("  keyed   %s%s%s\n", rs.header, rs.translated, rs.footer);
    if (!clean && !names_message_file(rs.message)) {
        lint_translation(listed, source);
    }
    lint_page(listed, source);
    return clean;
}

// Choice and translation; a random message file is shown with every message it can give.
bool show_message() {
    const std::string original = rs.cmd_message != nullptr ? rs.cmd_message : rs.message;
    const bool random = names_message_file(original.c_str());
    if (random) {
        // The file name as the draw takes it: after "/r=", up to the first blank.
        const std::string name = original.substr(3, original.find_first_of(" \t\r\n") - 3);
        lint_charset(name.c_str());
        lint_message_lines(name.c_str(), rs.group_names[listed - 1]);
        source = {name, 0};
    }
    const std::string first = caught([&] { choose_with_draw(0, original); });
    if (!random || !first.empty()) {
        const bool clean = show_messages("error", first);
        return show_translation() && clean;
    }
    const std::vector<drawn> outcomes = drawable_messages(original);
    if (outcomes.empty()) {
        return show_translation();
    }
    con_printf("  message %s draws one of %zu:\n", original.c_str(), outcomes.size());
    bool clean = true;
    for (const drawn& d : outcomes) {
        clean = show_messages("error", d.console) && clean;
        std::strcpy(rs.message, d.message.c_str());
        clean = show_translation() && clean;
    }
    // A later nickname without a message of its own keeps the one drawn; here, the first.
    std::strcpy(rs.message, outcomes.front().message.c_str());
    return clean;
}

// The paging loop's steps for the i-th nickname, without the call; true when the run would
// print no error line for it.
bool show_nickname(int i) {
    con_printf("[%2d/%2d] %s\n", i, rs.group_count, rs.group_names[i - 1]);
    bool found = false;
    const std::string lookup = caught([&] { found = lookup_nickname(i) == 0; });
    if (!found) {
        show_messages("error", lookup);
        lint_entry(i, false, 0);
        return false;
    }
    const std::string dictionary = rs.dict_file[0] != '\0' ? rs.dict_file : rs.loaded_dict;
    con_printf("  number %s, wait %d s, %s%s\n", rs.pager_number, rs.wait_s,
               dictionary.empty() ? "no dictionary" : "dictionary ", dictionary.c_str());
    lint_entry(i, true, lint_wait_needed());
    bool clean = true;
    if (rs.dict_file[0] != '\0') {
        clean = show_messages("error", caught([] { load_dictionary(); }));
        lint_charset(rs.dict_file);
    }
    listed = i;
    source = lint_message_source(i);
    clean = show_message() && clean;
    lint_call(i);
    return clean;
}

const char* dial_name() {
    return std::strcmp(rs.dial_type, "p") == 0 ? "pulse" : "tone";
}

void show_settings(bool found) {
    con_printf("%s: init \"%s\", %s dialling, header \"%s\", footer \"%s\", delay %d s, "
               "channel %u",
               found ? "kvd.cfg" : "no kvd.cfg, defaults", rs.init_cmd, dial_name(), rs.header,
               rs.footer, rs.delay_s, static_cast<unsigned>(rs.channel));
    if (rs.channel != 0) {
        con_printf(" (%s board, address %u)", rs.vendor == vendor_nec ? "nec" : "aiwa",
                   static_cast<unsigned>(rs.address));
    }
    con_printf("\n");
}

// As load_config looks: only a kvd.cfg at neither place is missing (one there that cannot be
// read stops the run before the settings are shown).
bool config_found() {
    int error = 0;
    std::FILE* file = open_data_file_checked("kvd.cfg", rs.line_a, error);
    if (file == nullptr) {
        return false;
    }
    text_close(file);
    return true;
}

// kvd.cfg printed a warning of its own (a value too long, a vendor unknown).
bool config_warned = false;
// The simulated world of the dry run (KVDSIM).
sim_settings world;

// The group as it is read: its copy when it gives its bytes only once (group_copy.h).
group_copy group_read;

const char* group_path(const char* name) {
    return group_read.path.empty() ? name : group_read.path.c_str();
}

// What a step printed, the copy's path (in the run's messages about the group file) written
// as the name the user gave.
std::string as_named(std::string console, const char* name) {
    const std::string& copy = group_read.path;
    if (copy.empty()) {
        return console;
    }
    for (std::size_t at = console.find(copy); at != std::string::npos;
         at = console.find(copy, at + std::strlen(name))) {
        console.replace(at, copy.size(), name);
    }
    return console;
}

// Copies the group when it gives its bytes only once, as a pipe does, so that the listing,
// the warnings and the dry run read the same nicknames the run reads; false when that failed.
bool read_group_once(const char* name) {
    group_read = group_copy_open(name);
    if (!group_read.path.empty()) {
        lint_read_from(name, group_read.path.c_str());
    }
    return group_read.fault.empty();
}

void warn_uncopied_group(const char* name) {
    lint_report({name, 0, "",
                 "the group gives its bytes only once (a pipe, a FIFO or a device) and "
                 "kvd-check could not keep them for its listing and its dry run (" +
                     group_read.fault + "): nothing is checked",
                 std::string("check the group from a file: kvd-check FILE.grp")});
}

// After a failed start-up: a command-line message too long, a group file whose bytes are no
// text as the run reads them (it reads as broken under KVDCHARSET); never a group that gives
// its bytes once and could not be kept.
void lint_start_up(int argc, char** argv) {
    constexpr int message_argc = 3;
    if (argc == message_argc) {
        lint_command_message(argv[2]);
    }
    if (argc >= 2 && argc <= message_argc && rs.dir_prefix != nullptr && group_read.fault.empty()) {
        lint_charset(argv[1]);
    }
}

// Start-up steps up to the line: a failure is shown as the error the run would end with.
bool start_up(int argc, char** argv) {
    bool started = false;
    const std::string startup = caught([&] {
        started = alloc_run_state() == 0 && take_command_line(argc, argv) == 0 &&
                  build_dir_prefix(std::getenv("KVDDIR")) == 0 && read_group_once(argv[1]) &&
                  load_group(group_path(argv[1])) == 0;
    });
    if (!started) {
        show_messages("error", as_named(startup, argv[1]));
        if (!group_read.fault.empty()) {
            warn_uncopied_group(argv[1]);
        }
        lint_start_up(argc, argv);
        return false;
    }
    const bool found = config_found();
    bool configured = false;
    const std::string config = caught([&] { configured = load_config() == 0; });
    config_warned = !show_messages(configured ? "warning" : "error", config) && configured;
    lint_config();
    if (!configured) {
        return false;
    }
    std::string error;
    if (!read_sim_settings(std::getenv("KVDSIM"), world, error)) {
        show_messages("error", error);
        return false;
    }
    show_settings(found);
    return true;
}

// The start-up of a run on the simulated line, whatever KVDLINE names, with no trace and no
// sound files: nothing is dialled and nothing written.
bool start_dry_run(int argc, char** argv) {
    if (alloc_run_state() != 0 || take_command_line(argc, argv) != 0 ||
        build_dir_prefix(std::getenv("KVDDIR")) != 0 || load_group(group_path(argv[1])) != 0 ||
        load_config() != 0) {
        return false;
    }
    line_options options;
    options.kind = line_kind::simulated_modem;
    options.modem = world.modem;
    options.network = world.network;
    return line_start(rs.channel, rs.vendor, rs.address, options) == 0 && modem_line_open() == 0;
}

// The run itself on the simulated line, in virtual time, its console kept from the listing;
// then the summary of its account. Returns the status the account gives.
int dry_run(int argc, char** argv) {
    free_run_state();
    free_ring_buffers();
    // The draw as in a run: seeded from the machine's clock.
    set_message_clock(nullptr);
    report_start(true);
    use_selected_line();
    bool started = false;
    const std::string startup = caught([&] { started = start_dry_run(argc, argv); });
    int status = exit_startup_failure;
    if (!started) {
        abandon_start_up();
        show_messages("error", as_named(startup, argv[1]));
    } else {
        caught([&] { status = page_group_and_close(); });
    }
    status = report_end(status);
    if (status != exit_startup_failure) {
        con_printf("dry run on the simulated line (nothing dialled):\n");
        for (const std::string& line : summary_lines(the_account())) {
            con_printf("%s\n", line.c_str());
        }
    }
    report_stop();
    return status;
}

int check_group(int argc, char** argv) {
    set_message_clock(checker_clock);
    if (!start_up(argc, argv)) {
        return exit_startup_failure;
    }
    con_printf("group \"%s\": %d nickname%s\n", argv[1], rs.group_count,
               rs.group_count == 1 ? "" : "s");
    lint_group(argv[1]);
    lint_empty_group(argv[1]);
    bool clean = true;
    // As in the run, a missing directory sets group_count to 0 and ends the list.
    for (int i = 1; i <= rs.group_count; ++i) {
        clean = show_nickname(i) && clean;
    }
    const bool warned = config_warned || lint_warning_count() > 0;
    const int listed_status = clean && !warned ? exit_paged : exit_paging_errors;
    const int run_status = dry_run(argc, argv);
    if (run_status == exit_startup_failure) {
        return exit_startup_failure;
    }
    return listed_status == exit_paged && run_status == exit_paged ? exit_paged
                                                                   : exit_paging_errors;
}

} // namespace

int check_main(int argc, char** argv) {
    if (const int info = answer_info_request(argc, argv, check_usage, "kvd-check of "); info >= 0) {
        return info;
    }
    const int status = check_group(argc, argv);
    group_copy_close();
    free_run_state();
    free_ring_buffers();
    set_message_clock(nullptr);
    return status;
}
