// The line's sound heard by a DTMF decoder that is not ours (multimon-ng, reading WAV through
// sox): every call's file holds exactly the tones the modem keyed on that call, and where the
// tones are clearly long enough, or clearly too short or too close for both the paging centre
// and the decoder, the two hear the same digits. (Between both detectors' limits, the grey
// zone that docs/manual.md describes, they differ; nothing is tested there.)
#include "e2e/outside_tools.h"
#include "e2e/program_run.h"
#include "sim/line_audio.h"
#include "sim/phone_network.h"
#include "sim/sound_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

#define REQUIRE_DECODER()                                                                          \
    REQUIRE_TOOLS(!e2e::on_path("multimon-ng").empty() && !e2e::on_path("sox").empty(),            \
                  "multimon-ng or sox")

// The digits multimon-ng hears in a WAV file.
std::string decoded(const std::string& wav) {
    const e2e::program_result r = e2e::run_program(
        e2e::on_path("multimon-ng"),
        {{"-q", "-a", "DTMF", "-t", "wav", wav}, {e2e::path_setting()}, "", "", 60});
    std::string digits;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("DTMF: ", 0) == 0 && line.size() > 6) {
            digits.push_back(line[6]);
        }
    }
    return digits;
}

// Per call of the trace, every digit the modem keyed: the number and each later dial string.
std::vector<std::string> keyed_per_call(const std::vector<e2e::trace_line>& trace) {
    std::vector<std::string> calls;
    for (const e2e::trace_line& t : trace) {
        if (t.mark != '=') {
            continue;
        }
        if (t.text == "off hook") {
            calls.emplace_back();
        } else if (t.text.rfind("dialled ", 0) == 0 && !calls.empty()) {
            calls.back() += t.text.substr(8, t.text.find(' ', 8) - 8);
        } else if (t.text.rfind("keyed ", 0) == 0 && !calls.empty()) {
            calls.back() += t.text.substr(6);
        }
    }
    return calls;
}

std::vector<std::string> wav_files(const std::string& dir) {
    std::vector<std::string> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct example_run {
    e2e::scratch_dir dir;
    e2e::program_result result;
    std::vector<std::string> keyed;
    std::vector<std::string> files;
};

// The example group from `from` (the examples unless given).
void run_examples(example_run& run, const std::string& sim, const std::string& from = "") {
    fs::create_directory(run.dir / "sound");
    const std::string examples = std::string(KVD_SOURCE_DIR) + "/examples";
    run.result = e2e::run_program(KVD_PROGRAM, {{"staff.grp"},
                                                {"KVDSIM=audio=" + (run.dir / "sound") + sim,
                                                 "KVDTRACE=" + (run.dir / "trace")},
                                                from.empty() ? examples : from,
                                                "",
                                                120});
    run.keyed = keyed_per_call(e2e::read_trace(run.dir / "trace"));
    run.files = wav_files(run.dir / "sound");
}

TEST(Sound, ExampleGroupsFilesDecodeToExactlyTheKeyedTones) {
    REQUIRE_DECODER();
    example_run run;
    run_examples(run, "");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_EQ(run.keyed.size(), 5u);
    ASSERT_EQ(run.files.size(), run.keyed.size());
    for (std::size_t i = 0; i < run.files.size(); ++i) {
        EXPECT_EQ(decoded(run.files[i]), run.keyed[i]) << run.files[i];
    }
    // One of them spelt out: the number, the free-word header, the message and the footer.
    EXPECT_EQ(run.keyed[0], "0312345678*2*2156185138825043104127133##");
}

TEST(Sound, CentreHearsWhatTheDecoderHearsOfTonesClearlyLongEnough) {
    // The factory S11 of 95 ms, far above both limits: the digits the centre received, with the
    // footer that closed them, are what the decoder hears after the number.
    REQUIRE_DECODER();
    example_run run;
    run_examples(run, "");
    ASSERT_EQ(run.files.size(), 5u);
    std::istringstream report(run.result.err);
    std::string line;
    std::size_t call = 0;
    while (std::getline(report, line)) {
        const std::size_t from = line.find(" received \"");
        if (from == std::string::npos || call >= run.files.size()) {
            continue;
        }
        // "kvdsim: NICKNAME NUMBER shows ..."
        const std::size_t shows = line.find(" shows \"");
        const std::size_t before = line.rfind(' ', shows - 1);
        const std::string number = line.substr(before + 1, shows - before - 1);
        const std::string received = line.substr(from + 11, line.find('"', from + 11) - from - 11);
        EXPECT_EQ(decoded(run.files[call]), number + received + "##") << line;
        ++call;
    }
    EXPECT_EQ(call, 5u) << run.result.err;
}

TEST(Sound, PulseDialledNumberIsClicksNotTones) {
    // With type=p the number goes out as dial pulses: the decoder hears only the message,
    // which is always keyed as tones.
    REQUIRE_DECODER();
    e2e::scratch_dir from;
    const std::string examples = std::string(KVD_SOURCE_DIR) + "/examples/";
    for (const char* file : {"staff.grp", "freeword.dic", "greeting.msg"}) {
        from.write(file, e2e::read_file(examples + file));
    }
    // Pulses take about a second a digit: the waits grow to cover the number.
    std::string names = e2e::read_file(examples + "names.kvd");
    for (std::size_t at = names.find(",10,"); at != std::string::npos;
         at = names.find(",10,", at)) {
        names.replace(at, 4, ",30,");
    }
    from.write("names.kvd", names);
    std::string cfg = e2e::read_file(examples + "kvd.cfg");
    const std::size_t type = cfg.find("type=t");
    ASSERT_NE(type, std::string::npos);
    cfg[type + 5] = 'p';
    from.write("kvd.cfg", cfg);
    example_run run;
    run_examples(run, "", from.path());
    ASSERT_EQ(run.files.size(), 5u);
    std::vector<std::string> messages;
    for (const e2e::trace_line& t : e2e::read_trace(run.dir / "trace")) {
        if (t.mark == '=' && t.text.rfind("keyed ", 0) == 0) {
            messages.push_back(t.text.substr(6));
        }
        EXPECT_FALSE(t.mark == '=' && t.text.rfind("dialled ", 0) == 0 &&
                     !t.text.ends_with(" (pulse)"))
            << t.text;
    }
    ASSERT_EQ(messages.size(), 5u);
    for (std::size_t i = 0; i < run.files.size(); ++i) {
        EXPECT_EQ(decoded(run.files[i]), messages[i]) << run.files[i];
    }
}

// Keys one digit on the line: a tone of `length`, then `gap` of silence.
line_time_ns key(phone_line& line, char d, line_time_ns t, line_time_ns length, line_time_ns gap) {
    line.digit(d, dial_method::tone, t, length);
    return t + length + gap;
}

TEST(Sound, CentreAndDecoderAgreeOnTonesClearlyHeardTooShortOrTooClose) {
    REQUIRE_DECODER();
    e2e::scratch_dir dir;
    std::vector<call_report> reports;
    phone_network network(network_settings{}, [&](const call_report& c) { reports.push_back(c); });
    audio_phone_line line(network, sound_file_sink(dir.path(), {}));
    constexpr line_time_ns s11 = 95 * sim_ms;
    line.off_hook(0);
    line_time_ns t = 2 * sim_s;
    for (const char d : std::string{"0312345678"}) {
        t = key(line, d, t, s11, s11);
    }
    line.dial_string_done(t);
    t += 8 * sim_s; // past ringing and the announcement
    // Clearly heard: "*2*2", "1", "8". Clearly too close: a second "1" straight after the
    // first, no gap at all (one long tone to the decoder, a tone without its gap to the
    // centre). Clearly too short: a 10 ms "5". Then "##".
    for (const char d : std::string{"*2*2"}) {
        t = key(line, d, t, s11, s11);
    }
    t = key(line, '1', t, s11, 0);
    t = key(line, '1', t, s11, s11);
    t = key(line, '5', t, 10 * sim_ms, s11);
    t = key(line, '8', t, s11, s11);
    t = key(line, '#', t, s11, s11);
    t = key(line, '#', t, s11, s11);
    line.dial_string_done(t);
    line.on_hook(t + sim_s);

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].accepted, "*2*218");
    const std::vector<std::string> files = wav_files(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(decoded(files[0]), "0312345678" + reports[0].accepted + "##");
}

} // namespace
