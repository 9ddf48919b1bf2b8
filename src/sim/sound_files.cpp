// WAV files of the line's sound through libsndfile, and the file names built from nicknames,
// which are data: nothing in one can reach outside the directory or start an option.
#include "sim/sound_files.h"

#include "platform/checked_output.h"

#include "platform/text_conversion.h"

#include <sndfile.h>

#include <cstdio>
#include <map>
#include <memory>
#include <utility>

namespace {

constexpr std::size_t longest_name = 64;
constexpr char replacement = '_';
constexpr unsigned char last_ascii = 0x7F;

bool kept_ascii(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// The nickname in UTF-8, a byte that starts no character of code page 932 as "_".
std::string utf8_of(std::string_view nickname) {
    // Not a character (or a lead byte at the end): one byte is passed over. Without the
    // conversion every byte is.
    std::string out;
    text_conversion("UTF-8", "CP932")
        .append_replacing(nickname, std::string_view(&replacement, 1), out);
    return out;
}

// Where a UTF-8 text may be cut to at most `limit` bytes without splitting a character.
std::size_t cut_point(const std::string& text, std::size_t limit) {
    constexpr unsigned char continuation_mask = 0xC0;
    constexpr unsigned char continuation = 0x80;
    if (text.size() <= limit) {
        return text.size();
    }
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & continuation_mask) == continuation) {
        --cut;
    }
    return cut;
}

} // namespace

std::string sound_file_name(int index, std::string_view nickname, int call) {
    std::string safe;
    for (const char c : utf8_of(nickname)) {
        const bool ascii = static_cast<unsigned char>(c) <= last_ascii;
        safe.push_back(!ascii || kept_ascii(c) ? c : replacement);
    }
    safe.resize(cut_point(safe, longest_name));
    char head[24];
    std::snprintf(head, sizeof head, "%02d", index);
    std::string name = head;
    if (!safe.empty()) {
        name.append(1, '-').append(safe);
    }
    if (call > 1) {
        name.append(1, '-').append(std::to_string(call));
    }
    return name + ".wav";
}

bool write_sound_file(const std::string& path, const call_sound& sound, std::string& error) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(line_audio_rate_hz);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        error = sf_strerror(nullptr);
        return false;
    }
    const auto count = static_cast<sf_count_t>(sound.samples.size());
    const sf_count_t written = sf_write_short(file, sound.samples.data(), count);
    if (written != count) {
        error = sf_strerror(file);
        sf_close(file);
        return false;
    }
    if (sf_close(file) != 0) {
        error = "cannot close the file";
        return false;
    }
    return true;
}

audio_phone_line::sound_sink sound_file_sink(std::string dir, call_party_source party) {
    struct file_state {
        std::string dir;
        call_party_source party;
        int calls = 0;
        std::map<int, int> calls_of; // calls so far by the party's place in the group
    };
    auto state = std::make_shared<file_state>();
    state->dir = std::move(dir);
    state->party = std::move(party);
    return [state](const call_sound& sound) {
        ++state->calls;
        const call_party who = state->party ? state->party() : call_party{state->calls, {}};
        const int nth = ++state->calls_of[who.index];
        const std::string path = state->dir + "/" + sound_file_name(who.index, who.nickname, nth);
        std::string error;
        if (!write_sound_file(path, sound, error)) {
            // The run goes on; a sound asked for and not written makes its status 2.
            output_failed("the sound file `" + path + "'", error);
        }
    };
}
