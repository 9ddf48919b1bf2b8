// Touch tones through spandsp's generator: each key starts the generator afresh with the
// tone's whole length as its on time and no off time, so that the samples end with the tone.
#include "phone/dtmf_audio.h"

#include <spandsp.h>

#include <string_view>

namespace {

constexpr std::string_view dtmf_keys = "0123456789ABCD*#";
constexpr int samples_per_ms = static_cast<int>(line_audio_rate_hz / 1000);

char upper_key(char key) {
    return key >= 'a' && key <= 'd' ? static_cast<char>(key - 'a' + 'A') : key;
}

} // namespace

std::size_t audio_samples(line_time_ns span) {
    return static_cast<std::size_t>(span / line_audio_sample);
}

void append_silence(line_time_ns span, std::vector<std::int16_t>& out) {
    out.insert(out.end(), audio_samples(span), 0);
}

dtmf_audio::dtmf_audio(int level_dbm0, int twist_db)
    : tx_(dtmf_tx_init(nullptr)), level_dbm0_(level_dbm0), twist_db_(twist_db) {}

dtmf_audio::~dtmf_audio() {
    dtmf_tx_free(tx_);
}

bool dtmf_audio::tone(char key, line_time_ns span, std::vector<std::int16_t>& out) {
    const char k = upper_key(key);
    if (tx_ == nullptr || k == '\0' || dtmf_keys.find(k) == std::string_view::npos ||
        span > longest_dtmf_tone) {
        return false;
    }
    const int samples = static_cast<int>(audio_samples(span));
    if (samples == 0) {
        return true;
    }
    // The generator counts its timing in whole milliseconds; the tone is cut to its samples.
    const int on_ms = (samples + samples_per_ms - 1) / samples_per_ms;
    dtmf_tx_init(tx_);
    dtmf_tx_set_level(tx_, level_dbm0_, twist_db_);
    dtmf_tx_set_timing(tx_, on_ms, 0);
    dtmf_tx_put(tx_, &k, 1);
    const std::size_t from = out.size();
    out.resize(from + static_cast<std::size_t>(samples));
    const int made = dtmf_tx(tx_, out.data() + from, samples);
    out.resize(from + static_cast<std::size_t>(made));
    return true;
}
