// Test helper: the outside programs some tests check our outputs with (a DTMF decoder, a
// browser, SIP phones), found on the PATH. tools/test-tools installs them all; a test that
// misses one fails, unless KVD_TEST_SKIP_MISSING=1 asks for a skip that ctest shows.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <iostream>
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

// KVD_TEST_SKIP_MISSING=1 in the environment of the tests (ctest hands it on): a test that
// needs an outside program which is not installed is skipped instead of failed. Without it such
// a test fails, so that a run which did not check what these programs check cannot pass
// unnoticed; the switch is for a machine where tools/test-tools cannot install them (no root,
// no Debian, no network). Each such skip is named in ctest's output: ctest shows a skipped
// test's own output only under -V, but its "Label Time Summary" lists every label a test gave
// itself with <CTestLabel> (CTest 3.22 and later), as
//     skipped: sipp not installed (KVD_TEST_SKIP_MISSING=1)    =   0.01 sec*proc (9 tests)
// beside "The following tests did not run:", which names the tests.
inline bool skip_missing_tools() {
    const char* value = std::getenv("KVD_TEST_SKIP_MISSING");
    return value != nullptr && std::string(value) == "1";
}

// The label that names the reason of a skip in ctest's summary; GoogleTest's skip message
// holds it too, for a run of the test program by hand.
inline std::string shown_skip(const std::string& reason) {
    std::cout << "<CTestLabel>skipped: " << reason << "</CTestLabel>" << std::endl;
    return reason;
}

} // namespace e2e

// Fails the test when `present` is false (`what` names the programs), or skips it, the
// reason shown by ctest, when KVD_TEST_SKIP_MISSING=1 asks.
#define REQUIRE_TOOLS(present, what)                                                               \
    do {                                                                                           \
        if (!(present)) {                                                                          \
            if (!e2e::skip_missing_tools()) {                                                      \
                FAIL() << what << " not installed: tools/test-tools installs it "                  \
                       << "(KVD_TEST_SKIP_MISSING=1 skips the tests that need it)";                \
            }                                                                                      \
            GTEST_SKIP() << e2e::shown_skip(std::string(what) +                                    \
                                            " not installed (KVD_TEST_SKIP_MISSING=1)");           \
        }                                                                                          \
    } while (false)
