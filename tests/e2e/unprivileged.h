// Checks run as an unprivileged process: the suite runs as root, who reads a mode-000 file,
// removes any file and whose kill() reaches every process, so a check of those refusals drops
// to another user first; and a live process of another user for a check that is not root.
#pragma once

#include "e2e/outside_tools.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace e2e {

// The user and group a check drops to: nobody and nogroup on Debian (no entry in the user
// database is needed to take them).
inline constexpr uid_t unprivileged_uid = 65534;
inline constexpr gid_t unprivileged_gid = 65534;

inline bool running_as_root() {
    return ::geteuid() == 0;
}

// Runs `check` in a child process, as unprivileged_uid when this process is root (else as
// this process's user), and returns the text it returned, or why it could not run. `check`
// must not use GoogleTest's assertions (the child's results would be lost): it returns what
// the test then compares. The files it reaches must be open to that user (a scratch
// directory is made 0700: chmod it).
inline std::string as_unprivileged(const std::function<std::string()>& check) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return std::string("no pipe: ") + std::strerror(errno);
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::string text;
        if (running_as_root() && (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_gid) != 0 ||
                                  ::setuid(unprivileged_uid) != 0)) {
            text = std::string("cannot drop to an unprivileged user: ") + std::strerror(errno);
        } else {
            text = check();
        }
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + at, text.size() - at);
            if (n <= 0) {
                break;
            }
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno != EINTR) {
            break;
        }
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        text +=
            " (the unprivileged check did not end normally: status " + std::to_string(status) + ")";
    }
    return text;
}

// The built program `program` where the unprivileged user can run it: the build tree may lie
// under a directory only root enters (/root, as on a fresh machine), so a copy under the
// system's temporary directory, made once per program and test process, removed at its end.
inline std::string reachable_program(const std::string& program) {
    struct copies {
        std::string dir;
        std::vector<std::pair<std::string, std::string>> made;
        ~copies() {
            std::error_code ignored;
            if (!dir.empty()) {
                std::filesystem::remove_all(dir, ignored);
            }
        }
    };
    static copies kept;
    for (const auto& [from, to] : kept.made) {
        if (from == program) {
            return to;
        }
    }
    if (kept.dir.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kvd-programs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return program;
        }
        kept.dir = pattern;
        ::chmod(kept.dir.c_str(), 0755);
    }
    const std::string to = kept.dir + "/" + std::filesystem::path(program).filename().string();
    std::error_code failed;
    std::filesystem::copy_file(program, to, std::filesystem::copy_options::overwrite_existing,
                               failed);
    if (failed || ::chmod(to.c_str(), 0755) != 0) {
        return program;
    }
    kept.made.emplace_back(program, to);
    return to;
}

// A live process of a user other than this process's, 0 when none is seen in /proc.
inline long live_process_of_another_user() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    long found = 0;
    for (dirent* e = ::readdir(proc); e != nullptr && found == 0; e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        struct stat st {};
        const std::string dir = std::string("/proc/") + e->d_name;
        if (pid > 0 && *end == '\0' && ::stat(dir.c_str(), &st) == 0 && st.st_uid != ::geteuid() &&
            ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == EPERM) {
            found = pid;
        }
    }
    ::closedir(proc);
    return found;
}

} // namespace e2e

// Fails the test when `present` is false (`what` names what is missing: root, or a second
// user), or skips it, the reason shown by ctest, when KVD_TEST_SKIP_MISSING=1 asks.
#define REQUIRE_USERS(present, what)                                                               \
    do {                                                                                           \
        if (!(present)) {                                                                          \
            if (!e2e::skip_missing_tools()) {                                                      \
                FAIL() << what << " needed: run the tests as root "                                \
                       << "(KVD_TEST_SKIP_MISSING=1 skips the tests that need it)";                \
            }                                                                                      \
            GTEST_SKIP() << e2e::shown_skip(std::string(what) +                                    \
                                            " needed (KVD_TEST_SKIP_MISSING=1)");                  \
        }                                                                                          \
    } while (false)
