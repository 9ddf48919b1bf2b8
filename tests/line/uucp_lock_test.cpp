// The UUCP locks: the names of a device, the pid record and how one is read, refusal while a
// live process holds a lock under any name (leaving none of ours), another user's live process
// too, a stale lock of a dead process taken over, one naming no process only once a minute old,
// one that cannot be removed named with its pid, the messages, and release.
#include "line/uucp_lock.h"

#include "e2e/program_run.h"
#include "e2e/unprivileged.h"
#include "line/serial_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::dead_pid;
using e2e::pid_record;
using e2e::read_file;

class LockDir : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kvd-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    std::string lock_file(const char* name) const { return dir + "/" + name; }
    // The names in `where` (the test's directory unless given), sorted.
    std::vector<std::string> files(const std::string& where = "") const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(where.empty() ? dir : where)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    void write_file(const std::string& path, const std::string& content) const {
        std::ofstream(path, std::ios::binary) << content;
    }

    std::string dir;
};

// A lock file last written `age_s` seconds ago.
void make_old(const std::string& path, long age_s) {
    const timespec then{::time(nullptr) - age_s, 0};
    const timespec times[2] = {then, then};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// What a take of `device`'s lock in `dir` came to: the result, the holder and the refusing
// file noted, and the reason; the locks taken are let go again.
std::string take_outcome(const std::string& device, const std::string& dir) {
    uucp_lock lock;
    int error = 0;
    const uucp_lock_result result = uucp_lock_take(lock, device.c_str(), dir.c_str(), error);
    const char* const names[] = {"taken", "no_dir", "held", "stale_kept", "failed"};
    std::string text = names[static_cast<int>(result)];
    if (result == uucp_lock_result::taken) {
        uucp_lock_release(lock);
        return text;
    }
    return text + " by " + std::to_string(lock.holder) + " at " + lock.refusing +
           (error != 0 ? std::string(": ") + std::strerror(error) : "");
}

std::vector<std::string> names_of(const std::string& device) {
    uucp_lock_names names;
    EXPECT_TRUE(uucp_lock_names_of(device.c_str(), names)) << device;
    return std::vector<std::string>(names.name, names.name + names.count);
}

TEST(UucpLockNames, EveryNameTheNeighboursGiveADeviceOnce) {
    using names = std::vector<std::string>;
    struct {
        const char* device;
        names expected;
    } const cases[] = {
        {"/dev/ttyUSB0", {"LCK..ttyUSB0"}},
        // Ours and minicom's, then cu's.
        {"/dev/pts/3", {"LCK..pts_3", "LCK..3"}},
        {"/dev/null", {"LCK..null"}},
        {"/tmp/no/such/tty", {"LCK..tmp_no_such_tty", "LCK..tty"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names_of(c.device), c.expected) << c.device;
    }
    uucp_lock_names too_long;
    EXPECT_FALSE(uucp_lock_names_of(("/dev/" + std::string(300, 'x')).c_str(), too_long));
}

TEST_F(LockDir, SymbolicLinkIsLockedUnderItsOwnNameAndItsDevices) {
    const std::string link = dir + "/modem";
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    EXPECT_EQ(names_of(link), (std::vector<std::string>{"LCK..null", "LCK..modem"}));
    // A link below /dev is named by its path there, as minicom does, and by its last part.
    const std::string dev_link = "/dev/kvd-test-" + std::to_string(::getpid());
    if (::symlink("/dev/null", dev_link.c_str()) == 0) {
        const std::string own = dev_link.substr(5);
        EXPECT_EQ(names_of(dev_link), (std::vector<std::string>{"LCK..null", "LCK.." + own}));
        ::unlink(dev_link.c_str());
    }
}

TEST_F(LockDir, TakenLockHoldsOurPidAsTenDigitsAndReleaseRemovesIt) {
    uucp_lock lock;
    int error = -1;
    ASSERT_EQ(uucp_lock_take(lock, "/dev/null", dir.c_str(), error), uucp_lock_result::taken);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string(lock.path[0]), lock_file("LCK..null"));
    EXPECT_EQ(lock.path[1][0], '\0');
    EXPECT_EQ(read_file(lock.path[0]), pid_record(::getpid()));
    // Nothing else is left in the directory (the temporary name is gone).
    EXPECT_EQ(files(), (std::vector<std::string>{"LCK..null"}));

    uucp_lock_release(lock);
    EXPECT_EQ(files(), std::vector<std::string>{});
    EXPECT_EQ(lock.path[0][0], '\0');
    uucp_lock_release(lock); // twice is harmless
}

TEST_F(LockDir, EveryNameOfASymbolicLinkIsTakenAndReleased) {
    const std::string link = dir + "/modem";
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    const std::string locks = dir + "/locks";
    ASSERT_EQ(::mkdir(locks.c_str(), 0755), 0);
    uucp_lock lock;
    int error = 0;
    ASSERT_EQ(uucp_lock_take(lock, link.c_str(), locks.c_str(), error), uucp_lock_result::taken);
    EXPECT_EQ(files(locks), (std::vector<std::string>{"LCK..modem", "LCK..null"}));
    EXPECT_EQ(read_file(locks + "/LCK..modem"), pid_record(::getpid()));
    EXPECT_EQ(read_file(locks + "/LCK..null"), pid_record(::getpid()));
    uucp_lock_release(lock);
    EXPECT_EQ(files(locks), std::vector<std::string>{});
}

TEST_F(LockDir, ANameHeldPartWayLeavesNoneOfOursBehind) {
    const std::string link = dir + "/modem";
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    const std::string locks = dir + "/locks";
    ASSERT_EQ(::mkdir(locks.c_str(), 0755), 0);
    // Process 1 holds the device under the first name taken, then under the last.
    for (const char* held : {"LCK..null", "LCK..modem"}) {
        write_file(locks + "/" + held, pid_record(1));
        uucp_lock lock;
        int error = 0;
        EXPECT_EQ(uucp_lock_take(lock, link.c_str(), locks.c_str(), error), uucp_lock_result::held)
            << held;
        EXPECT_EQ(lock.holder, 1) << held;
        EXPECT_EQ(files(locks), std::vector<std::string>{held});
        EXPECT_EQ(read_file(locks + "/" + held), pid_record(1));
        for (const char* path : lock.path) {
            EXPECT_EQ(path[0], '\0') << held;
        }
        ::unlink((locks + "/" + held).c_str());
    }
}

TEST(UucpLockReadPid, TextFirstThenAFourByteBinaryInt) {
    auto binary = [](std::int32_t pid) {
        return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
    };
    struct {
        const char* what;
        std::string bytes;
        long pid;
    } const cases[] = {
        {"ten digits and a line feed", pid_record(4242), 4242},
        {"digits alone", "4242", 4242},
        {"digits, line feed, more", "17\nx", 17},
        {"four text bytes", "123\n", 123},
        // Old programs' binary pid, first byte a digit ('2' is 50): not the text "2".
        {"binary pid beginning with a digit", binary(50), 50},
        {"binary pid beginning with a blank", binary(0x2032), 0x2032},
        {"binary pid", binary(1), 1},
        {"binary zero", binary(0), 0},
        {"binary negative", binary(-5), 0},
        {"digits and junk", "42 x\n", 0},
        {"eleven digits", "12345678901\n", 0},
        {"no digits", "garbage\n", 0},
        {"blanks only", "          \n", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uucp_lock_read_pid(c.bytes.data(), c.bytes.size()), c.pid) << c.what;
    }
}

TEST_F(LockDir, LockOfALiveProcessRefusesAndIsLeftAlone) {
    // Process 1 is always alive. Old programs wrote the pid as a binary int.
    const int binary_pid = 1;
    struct {
        const char* what;
        std::string content;
        long holder;
    } const cases[] = {
        {"text pid", pid_record(1), 1},
        {"binary pid", std::string(reinterpret_cast<const char*>(&binary_pid), 4), 1},
        {"no pid at all", "garbage\n", 0},
    };
    for (const auto& c : cases) {
        write_file(lock_file("LCK..null"), c.content);
        uucp_lock lock;
        int error = 0;
        EXPECT_EQ(uucp_lock_take(lock, "/dev/null", dir.c_str(), error), uucp_lock_result::held)
            << c.what;
        EXPECT_EQ(lock.holder, c.holder) << c.what;
        EXPECT_EQ(lock.path[0][0], '\0') << c.what;
        EXPECT_EQ(read_file(lock_file("LCK..null")), c.content) << c.what;
    }
}

TEST_F(LockDir, StaleLockOfADeadProcessIsReplaced) {
    write_file(lock_file("LCK..null"), pid_record(dead_pid()));
    uucp_lock lock;
    int error = 0;
    ASSERT_EQ(uucp_lock_take(lock, "/dev/null", dir.c_str(), error), uucp_lock_result::taken);
    EXPECT_EQ(read_file(lock_file("LCK..null")), pid_record(::getpid()));
    uucp_lock_release(lock);
}

TEST_F(LockDir, SecondTakerInTheSameProcessIsRefused) {
    uucp_lock first;
    uucp_lock second;
    int error = 0;
    ASSERT_EQ(uucp_lock_take(first, "/dev/null", dir.c_str(), error), uucp_lock_result::taken);
    EXPECT_EQ(uucp_lock_take(second, "/dev/null", dir.c_str(), error), uucp_lock_result::held);
    EXPECT_EQ(second.holder, static_cast<long>(::getpid()));
    uucp_lock_release(first);
}

TEST_F(LockDir, ReleaseLeavesALockThatAnotherProcessHasTakenOver) {
    uucp_lock lock;
    int error = 0;
    ASSERT_EQ(uucp_lock_take(lock, "/dev/null", dir.c_str(), error), uucp_lock_result::taken);
    write_file(lock.path[0], pid_record(1));
    uucp_lock_release(lock);
    EXPECT_EQ(read_file(lock_file("LCK..null")), pid_record(1));
}

TEST_F(LockDir, MissingOrUnsearchableDirectoryWritesNothingAndUnwritableOneFails) {
    uucp_lock lock;
    int error = 0;
    EXPECT_EQ(uucp_lock_take(lock, "/dev/null", (dir + "/none").c_str(), error),
              uucp_lock_result::no_dir);
    EXPECT_EQ(lock.path[0][0], '\0');

    const std::string file_as_dir = dir + "/plain";
    write_file(file_as_dir, "");
    EXPECT_EQ(uucp_lock_take(lock, "/dev/null", file_as_dir.c_str(), error),
              uucp_lock_result::no_dir);

    if (::geteuid() != 0) { // root writes and searches anywhere
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        EXPECT_EQ(uucp_lock_take(lock, "/dev/null", dir.c_str(), error), uucp_lock_result::failed);
        EXPECT_EQ(error, EACCES);
        // Written to but not searched: no lock of another program could be seen there.
        ASSERT_EQ(::chmod(dir.c_str(), 0666), 0);
        EXPECT_EQ(uucp_lock_take(lock, "/dev/null", dir.c_str(), error), uucp_lock_result::no_dir);
        ::chmod(dir.c_str(), 0755);
    }
}

TEST_F(LockDir, LockNamingNoProcessIsStaleOnlyOnceAMinuteOld) {
    // A program writing its lock has done so long before a minute; a file naming a process is
    // judged by the process, whatever its age.
    const long old_s = uucp_lock_unnamed_stale_s + 60;
    const long young_s = uucp_lock_unnamed_stale_s - 30;
    const std::string path = lock_file("LCK..null");
    const std::string held = "held by 0 at " + path;
    struct {
        const char* what;
        std::string content;
        long age_s;
        std::string outcome;
    } const cases[] = {
        {"empty, just written", "", 0, held},
        {"garbage, half a minute old", "garbage\n", young_s, held},
        {"empty, two minutes old", "", old_s, "taken"},
        {"garbage, two minutes old", "garbage\n", old_s, "taken"},
        {"blanks, two minutes old", "          \n", old_s, "taken"},
        {"binary zero, two minutes old", std::string(4, '\0'), old_s, "taken"},
        {"a live process, two minutes old", pid_record(1), old_s, "held by 1 at " + path},
        {"a pid beyond every pid", pid_record(9'999'999'999), 0, "taken"},
    };
    for (const auto& c : cases) {
        write_file(path, c.content);
        make_old(path, c.age_s);
        EXPECT_EQ(take_outcome("/dev/null", dir), c.outcome) << c.what;
        const bool taken = c.outcome == "taken";
        EXPECT_EQ(files(),
                  taken ? std::vector<std::string>{} : std::vector<std::string>{"LCK..null"})
            << c.what;
        if (!taken) {
            EXPECT_EQ(read_file(path), c.content) << c.what;
        }
        ::unlink(path.c_str());
    }
}

TEST_F(LockDir, LockThatCannotBeReadIsNeverTaken) {
    // Its holder is unknown, however old it is: a file of mode 000 (another user's, or ours),
    // and a symbolic link, which is not followed.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const std::string path = lock_file("LCK..null");
    write_file(path, "");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    make_old(path, uucp_lock_unnamed_stale_s * 10);
    EXPECT_EQ(e2e::as_unprivileged([&] { return take_outcome("/dev/null", dir); }),
              "held by 0 at " + path + ": Permission denied");
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink(pid_record(dead_pid()).c_str(), path.c_str()), 0);
    make_old(path, uucp_lock_unnamed_stale_s * 10);
    EXPECT_EQ(take_outcome("/dev/null", dir),
              "held by 0 at " + path + ": Too many levels of symbolic links");
    EXPECT_EQ(files(), std::vector<std::string>{"LCK..null"});
}

TEST_F(LockDir, LiveLockOfAnotherUserIsNeverTaken) {
    // kill(pid, 0) of another user's live process answers EPERM, not ESRCH: the process is
    // there. Root's kill reaches every process, so the check runs as an unprivileged user
    // against this (root's) process; otherwise against a live process of another user.
    const long holder = e2e::running_as_root() ? static_cast<long>(::getpid())
                                               : e2e::live_process_of_another_user();
    REQUIRE_USERS(holder != 0, "root, or a live process of another user,");
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    const std::string path = lock_file("LCK..null");
    write_file(path, pid_record(holder));
    make_old(path, uucp_lock_unnamed_stale_s * 10);
    const std::string outcome = e2e::as_unprivileged([&] {
        const std::string kill_said =
            ::kill(static_cast<pid_t>(holder), 0) != 0 && errno == EPERM ? "EPERM; " : "no EPERM; ";
        return kill_said + take_outcome("/dev/null", dir);
    });
    EXPECT_EQ(outcome, "EPERM; held by " + std::to_string(holder) + " at " + path);
    EXPECT_EQ(read_file(path), pid_record(holder));
    EXPECT_EQ(files(), std::vector<std::string>{"LCK..null"});
}

TEST_F(LockDir, StaleLockThatCannotBeRemovedIsNamedWithItsPid) {
    // In a sticky lock directory (Debian's /run/lock is 1777) only a file's owner removes it:
    // the lock of another user's ended run stays, and the refusal names it.
    REQUIRE_USERS(e2e::running_as_root(), "root (for a lock file of another user)");
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    const std::string path = lock_file("LCK..null");
    const long ended = dead_pid();
    struct {
        const char* what;
        std::string content;
        std::string outcome;
        std::string message;
    } const cases[] = {
        {"an ended process", pid_record(ended),
         "stale_kept by " + std::to_string(ended) + " at " + path + ": Operation not permitted",
         "Cannot remove stale lock " + path + " of ended process " + std::to_string(ended) +
             ": Operation not permitted. Remove it as its owner or as root.\a\n"},
        {"no process, two minutes old", "",
         "stale_kept by 0 at " + path + ": Operation not permitted",
         "Cannot remove stale lock " + path +
             ", which names no process: Operation not permitted. Remove it as its owner or as "
             "root.\a\n"},
    };
    for (const auto& c : cases) {
        write_file(path, c.content);
        make_old(path, uucp_lock_unnamed_stale_s * 2);
        const std::string seen = e2e::as_unprivileged([&] {
            const std::string outcome = take_outcome("/dev/null", dir);
            // The device's open meets the same lock and says so.
            serial_open_error err;
            const bool refused = serial_device::open("/dev/null", dir.c_str(), err) == nullptr;
            char text[uucp_lock_path_size * 2];
            serial_open_message(err, "/dev/null", dir.c_str(), text, sizeof text);
            return outcome + "\n" + (refused ? text : "opened");
        });
        EXPECT_EQ(seen, c.outcome + "\n" + c.message) << c.what;
        EXPECT_EQ(read_file(path), c.content) << c.what;
    }
}

TEST(UucpLockMessage, EveryRefusalOfALockFileNamesIt) {
    const char* const lock = "/var/lock/LCK..ttyUSB0";
    auto with = [&](serial_open_result result, long holder, int error, bool lock_file) {
        serial_open_error err;
        err.result = result;
        err.holder = holder;
        err.error = error;
        err.lock = result == serial_open_result::failed;
        if (lock_file) {
            std::strcpy(err.lock_file, lock);
        }
        return err;
    };
    struct {
        serial_open_error err;
        std::string message;
    } const cases[] = {
        {with(serial_open_result::in_use, 4242, 0, true),
         "Serial device /dev/ttyUSB0 is in use by process 4242.\a\n"},
        {with(serial_open_result::in_use, 0, 0, true),
         "Serial device /dev/ttyUSB0 is in use: lock file /var/lock/LCK..ttyUSB0 names no "
         "process (taken for stale when a minute old).\a\n"},
        {with(serial_open_result::in_use, 0, EACCES, true),
         "Serial device /dev/ttyUSB0 is in use: lock file /var/lock/LCK..ttyUSB0 cannot be "
         "read: Permission denied.\a\n"},
        {with(serial_open_result::in_use, 0, 0, false),
         "Serial device /dev/ttyUSB0 is in use.\a\n"},
        {with(serial_open_result::failed, 4242, EPERM, true),
         "Cannot remove stale lock /var/lock/LCK..ttyUSB0 of ended process 4242: Operation not "
         "permitted. Remove it as its owner or as root.\a\n"},
        {with(serial_open_result::failed, 0, EPERM, true),
         "Cannot remove stale lock /var/lock/LCK..ttyUSB0, which names no process: Operation "
         "not permitted. Remove it as its owner or as root.\a\n"},
        {with(serial_open_result::failed, 0, EACCES, false),
         "Cannot lock serial device /dev/ttyUSB0 in /var/lock: Permission denied.\a\n"},
    };
    for (const auto& c : cases) {
        char text[uucp_lock_path_size * 2];
        serial_open_message(c.err, "/dev/ttyUSB0", "/var/lock", text, sizeof text);
        EXPECT_EQ(std::string(text), c.message);
    }
}

TEST(UucpLockDir, EnvironmentOverridesTheDefault) {
    ::unsetenv(uucp_lock_dir_variable);
    EXPECT_STREQ(uucp_lock_dir(), "/var/lock");
    ::setenv(uucp_lock_dir_variable, "", 1);
    EXPECT_STREQ(uucp_lock_dir(), "/var/lock");
    ::setenv(uucp_lock_dir_variable, "/tmp/locks", 1);
    EXPECT_STREQ(uucp_lock_dir(), "/tmp/locks");
    ::unsetenv(uucp_lock_dir_variable);
}

} // namespace
