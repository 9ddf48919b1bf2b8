// Shared set-up of the libFuzzer targets: a scratch directory that is the current directory
// for the whole run, the fuzz input written there as a data file, a fresh run_state for every
// input (so that a leak or a stale pointer shows at once), the console captured, and checks
// of the fixed buffers' limits that end the run with a report when one is exceeded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sanitizer/common_interface_defs.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "ground/run_state.h"
#include "ground/sj.h"
#include "platform/console.h"

namespace fuzz {

// A failed invariant: print it and abort, which libFuzzer records as a crash with its input.
[[noreturn]] inline void fail(const char* what, const char* detail = "") {
    std::fprintf(stderr, "fuzz invariant broken: %s %s\n", what, detail);
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

// A NUL-terminated text field must end inside its buffer's capacity.
inline void check_text(const char* text, std::size_t capacity, const char* what) {
    if (text == nullptr) {
        fail(what, "is null");
    }
    if (strnlen(text, capacity) >= capacity) {
        fail(what, "exceeds its capacity");
    }
}

// True when a single-byte character of `s` is one of `set` (a byte that is the second half of
// a double-byte character is no character of its own).
inline bool has_char_of(const char* s, const char* set) {
    for (const char* p = s; *p != '\0'; ++p) {
        if (sj_is_lead(static_cast<unsigned char>(*p)) && p[1] != '\0') {
            ++p;
        } else if (std::strchr(set, *p) != nullptr) {
            return true;
        }
    }
    return false;
}

// The bytes a reader sees of a file: DOS text mode reads CR LF as LF and stops at 0x1A.
inline std::string as_text_mode(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i) {
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) {
            out += bytes[i];
        }
    }
    return out;
}

// The sanitizers' reports go to the standard error the process began with, also while a
// target sends standard error to a file (a run's report, a conversion's messages): a fault
// found there must reach the log.
inline void keep_sanitizer_reports() {
    static const int original_stderr = dup(STDERR_FILENO);
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(original_stderr)));
}

// Makes a private scratch directory the current directory; called once per process, removed
// again when the process exits. In memory where the system has it: every input is written as
// a file and read back.
inline const char* scratch() {
    // A plain array: it must outlive the exit handler that removes the directory.
    static char path[64] = "";
    if (path[0] != '\0') {
        return path;
    }
    keep_sanitizer_reports();
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::snprintf(path, sizeof path, "%s/kvd-fuzz-XXXXXX", base);
        if (mkdtemp(path) != nullptr) {
            break;
        }
        path[0] = '\0';
    }
    if (path[0] == '\0' || chdir(path) != 0) {
        fail("cannot make the scratch directory");
    }
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    });
    return path;
}

// Writes bytes exactly as given to a file of the scratch directory.
inline void write_file(const char* name, std::string_view bytes) {
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr) {
        fail("cannot write", name);
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        fail("cannot write", name);
    }
    std::fclose(f);
}

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at its first LF: the head (without the LF) and the rest.
inline std::string_view head_line(std::string_view& input) {
    const std::size_t lf = input.find('\n');
    const std::string_view head = input.substr(0, lf);
    input = lf == std::string_view::npos ? std::string_view{} : input.substr(lf + 1);
    return head;
}

// Copies text into a run_state buffer of `capacity` bytes, cut to fit.
inline void set_text(char* buffer, std::size_t capacity, std::string_view text) {
    const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The run_state of one input: allocated with its defaults and the scratch directory as the
// data directory, the console captured; released again (with a check that nothing of the
// dictionary was left behind) when the input is done.
class session {
  public:
    session() {
        scratch();
        if (alloc_run_state() != 0) {
            fail("alloc_run_state failed");
        }
        set_text(rs.dir_prefix, dir_prefix_capacity, std::string(scratch()) + "/");
        con_capture_begin();
    }
    ~session() {
        console_ = con_capture_end();
        free_run_state();
        free_ring_buffers();
    }
    session(const session&) = delete;
    session& operator=(const session&) = delete;

  private:
    std::string console_;
};

// The dictionary tables: entries in file order, ended by an empty key slot, every value
// present beside its key, at most 511 entries. Returns the number of entries.
inline std::size_t check_dictionary() {
    std::size_t n = 0;
    while (n < dict_slots && rs.dict_keys[n] != nullptr) {
        check(rs.dict_values[n] != nullptr, "dictionary key without a value");
        ++n;
    }
    check(n < dict_slots, "dictionary table has no end slot");
    return n;
}

// The per-nickname fields of run_state within their buffers.
inline void check_nickname_fields() {
    check_text(rs.pager_number, pager_number_capacity, "pager_number");
    check_text(rs.message, message_capacity, "message");
    check_text(rs.translated, translated_capacity, "translated");
    check_text(rs.dict_file, dict_name_capacity, "dict_file");
    check_text(rs.loaded_dict, dict_name_capacity, "loaded_dict");
}

} // namespace fuzz
