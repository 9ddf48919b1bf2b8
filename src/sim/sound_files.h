// The line's sound as files (KVDSIM=audio=DIR): one WAV file per call, 8 kHz 16-bit mono,
// named by the nickname's place in the group and the nickname, made safe as a file name.
#pragma once

#include "sim/line_audio.h"

#include <functional>
#include <string>
#include <string_view>

// Whom a call is made for: the nickname's place in the group (1 for the first) and the
// nickname as the group file spells it.
struct call_party {
    int index = 0;
    std::string nickname;
};
using call_party_source = std::function<call_party()>;

// The file name of the sound of the `call`-th call (1 for the first) made for nickname `index`
// of the group: "03-taro.wav", "03-taro-2.wav" for a second call. The nickname (code page
// 932 text from a data file) is written in UTF-8, every ASCII character but letters, digits,
// "-" and "_" and every byte that is no character as "_", and cut to at most 64 bytes.
std::string sound_file_name(int index, std::string_view nickname, int call);

// Writes `sound` to `path` as a WAV file; false with `error` set when it cannot.
bool write_sound_file(const std::string& path, const call_sound& sound, std::string& error);

// The sink that writes every call's sound into `dir`, named for the party `party` gives when
// the call ends (without one, calls are numbered in order and have no nickname). A file that
// cannot be written is told on standard error and the run goes on.
audio_phone_line::sound_sink sound_file_sink(std::string dir, call_party_source party);
