// The UUCP locks: the names of a device, the pid record and how one is read, refusal while a
// live process holds a lock under any name (leaving none of ours), a stale lock of a dead
// process taken over, and release.
#include "line/uucp_lock.h"

#include "e2e/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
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
