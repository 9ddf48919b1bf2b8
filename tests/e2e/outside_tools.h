// Test helper: the outside programs some tests check our outputs with (a DTMF decoder, a
// browser), found on the PATH. CI installs them (tools/test-tools) and a test that misses one
// fails there; on a machine without them such a test is skipped.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace e2e {

// The program on the PATH, or empty.
inline std::string on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= dirs.size()) {
        const std::size_t colon = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, colon - from) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        from = colon + 1;
    }
    return {};
}

// "PATH=..." of this process, for a program that runs others by name.
inline std::string path_setting() {
    const char* path = std::getenv("PATH");
    return std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin");
}

} // namespace e2e

// Skips the test when `present` is false, or fails it under CI, which must have the tools.
#define REQUIRE_TOOLS(present, what)                                                               \
    do {                                                                                           \
        if (!(present)) {                                                                          \
            if (std::getenv("CI") != nullptr) {                                                    \
                FAIL() << what << " missing: tools/test-tools installs it";                        \
            }                                                                                      \
            GTEST_SKIP() << what << " not installed (tools/test-tools)";                           \
        }                                                                                          \
    } while (false)
