// Sound of the telephone line as 8 kHz 16-bit linear PCM: touch tones made by spandsp's DTMF
// generator at a given length and level, and silence. For whatever carries the line's audio
// (a recording of a call, in-band tones of a voice connection).
#pragma once

#include "phone/phone_line.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct dtmf_tx_state_s;

// The telephone network's narrow-band rate, and the line time one sample covers.
inline constexpr unsigned line_audio_rate_hz = 8000;
inline constexpr line_time_ns line_audio_sample = sim_s / line_audio_rate_hz;

// A modem's usual touch-tone output: the low-group tone at -10 dBm0 and the high-group tone
// 2 dB louder (positive twist), as telephone networks ask for.
inline constexpr int default_dtmf_level_dbm0 = -10;
inline constexpr int default_dtmf_twist_db = 2;
// Longer keys than any dialler makes are refused rather than filling memory.
inline constexpr line_time_ns longest_dtmf_tone = 10 * sim_s;

// Whole samples that `span` of line time fills.
std::size_t audio_samples(line_time_ns span);

// Appends `span` of silence to `out`.
void append_silence(line_time_ns span, std::vector<std::int16_t>& out);

class dtmf_audio {
  public:
    explicit dtmf_audio(int level_dbm0 = default_dtmf_level_dbm0,
                        int twist_db = default_dtmf_twist_db);
    ~dtmf_audio();
    dtmf_audio(const dtmf_audio&) = delete;
    dtmf_audio& operator=(const dtmf_audio&) = delete;

    // Appends the touch tone of `key` (0-9, A-D or a-d, *, #) sounding for `span`, without a
    // gap after it. False, with nothing appended, for a key that has no tone or a span longer
    // than longest_dtmf_tone, or when the generator could not be had.
    bool tone(char key, line_time_ns span, std::vector<std::int16_t>& out);

  private:
    dtmf_tx_state_s* tx_;
    int level_dbm0_;
    int twist_db_;
};
