// What translating a message costs: a 127-byte message (63 double-byte katakana and one
// digit) with a dictionary of 511 entries, the most the tables hold. Every lookup walks the
// entries in file order, so the argument puts the entries the message uses first (0) or
// behind 450 entries it never uses (1), the worst case.
#include "ground/run_state.h"
#include "message/dictionary.h"
#include "message/translate.h"
#include "platform/console.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int entries = 511;
constexpr int used_keys = 61;     // katakana 0x8340 upwards, each keyed as two digits
constexpr int message_chars = 63; // 126 bytes, and one digit: 127 bytes
constexpr unsigned kana_base = 0x8340;
constexpr unsigned filler_base = 0x889F; // kanji the message never holds

std::string sjis(unsigned code) {
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// The dictionary file: the used entries first or last, filler entries for the rest.
std::string dictionary_text(bool used_last) {
    std::string used;
    for (int k = 0; k < used_keys; ++k) {
        char value[8];
        std::snprintf(value, sizeof value, "%02d", 10 + k);
        used += sjis(kana_base + static_cast<unsigned>(k)) + "=" + value + "\r\n";
    }
    std::string filler;
    for (int k = 0; k < entries - used_keys; ++k) {
        // Second bytes 0x9F to 0xFC keep every filler a valid double-byte character.
        const unsigned code =
            filler_base + static_cast<unsigned>(k / 94) * 0x100 + static_cast<unsigned>(k % 94);
        filler += sjis(code) + "=99\r\n";
    }
    return used_last ? filler + used : used + filler;
}

std::string message_text() {
    std::string m;
    for (int k = 0; k < message_chars; ++k) {
        m += sjis(kana_base + static_cast<unsigned>((k * 7) % used_keys));
    }
    return m + "1";
}

void translate_127_bytes_511_entries(benchmark::State& state) {
    if (alloc_run_state() != 0) {
        state.SkipWithError("no memory");
        return;
    }
    const char* path = "/tmp/kvd-bench-translate.dic";
    if (std::FILE* f = std::fopen(path, "wb"); f != nullptr) {
        const std::string text = dictionary_text(state.range(0) != 0);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::strcpy(rs.dict_file, path);
    con_capture_begin();
    const int loaded = load_dictionary();
    const std::string message = message_text();
    std::strcpy(rs.message, message.c_str());
    int status = 0;
    for (auto _ : state) {
        status = translate_message();
        benchmark::DoNotOptimize(rs.translated);
    }
    const std::string console = con_capture_end();
    std::remove(path);
    if (loaded != 0 || status != 0 || std::strlen(rs.translated) != 127) {
        state.SkipWithError(("the translation failed: " + console).c_str());
    }
    free_run_state();
    free_ring_buffers();
    state.counters["message_bytes"] = static_cast<double>(message.size());
    state.counters["entries"] = entries;
}
BENCHMARK(translate_127_bytes_511_entries)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
