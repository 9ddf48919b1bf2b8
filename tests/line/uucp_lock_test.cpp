// The UUCP lock: file names, the pid record, refusal while a live process holds the lock,
// a stale lock of a dead process taken over, and release.
#include "line/uucp_lock.h"

#include "e2e/program_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using e2e::dead_pid;
using e2e::pid_record;
using e2e::read_file;

class lock_dir : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kvd-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }

    std::string lock_file(const char* name) const { return dir + "/" + name; }
    void write_file(const std::string& path, const std::string& content) const {
        std::ofstream(path, std::ios::binary) << content;
    }

    std::string dir;
};

TEST(uucp_lock_name, device_path_below_dev_with_slashes_as_underscores) {
    struct {
        const char* device;
        const char* expected;
    } const cases[] = {
        {"/dev/ttyUSB0", "LCK..ttyUSB0"},
        {"/dev/pts/3", "LCK..pts_3"},
        {"/dev/null", "LCK..null"},
        {"/tmp/no/such/tty", "LCK..tmp_no_such_tty"},
    };
    for (const auto& c : cases) {
        char name[64];
        ASSERT_TRUE(uucp_lock_name(c.device, name, sizeof name)) << c.device;
        EXPECT_STREQ(name, c.expected) << c.device;
    }
    char tiny[8];
    EXPECT_FALSE(uucp_lock_name("/dev/ttyUSB0", tiny, sizeof tiny));
}

TEST_F(lock_dir, symbolic_link_shares_the_lock_of_its_device) {
    const std::string link = dir + "/modem";
    ASSERT_EQ(::symlink("/dev/null", link.c_str()), 0);
    char name[64];
    ASSERT_TRUE(uucp_lock_name(link.c_str(), name, sizeof name));
    EXPECT_STREQ(name, "LCK..null");
}

TEST_F(lock_dir, taken_lock_holds_our_pid_as_ten_digits_and_release_removes_it) {
    uucp_lock lock;
    int error = -1;
    ASSERT_EQ(uucp_lock_take(lock, "/dev/null", dir.c_str(), error), uucp_lock_result::taken);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string(lock.path), lock_file("LCK..null"));
    EXPECT_EQ(read_file(lock.path), pid_record(::getpid()));
    // Nothing else is left in the directory (the temporary name is gone).
    EXPECT_EQ(std::system(("test $(ls -A " + dir + " | wc -l) -eq 1").c_str()), 0);

    uucp_lock_release(lock);
    struct stat st {};
    EXPECT_NE(::stat(lock_file("LCK..null").c_str(), &st), 0);
    EXPECT_EQ(lock.path[0], '\0');
    uucp_lock_release(lock); // twice is harmless
}

TEST_F(lock_dir, lock_of_a_live_process_refuses_and_is_left_alone) {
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
        EXPECT_EQ(lock.path[0], '\0') << c.what;
        EXPECT_EQ(read_file(lock_file("LCK..null")), c.content) << c.what;
    }
}

TEST_F(lock_dir, stale_lock_of_a_dead_process_is_replaced) {
    write_file(lock_file("LCK..null"), pid_record(dead_pid()));
    uucp_lock lock;
    int error = 0;
    ASSERT_EQ(uucp_lock_take(lock, "/dev/null", dir.c_str(), error), uucp_lock_result::taken);
    EXPECT_EQ(read_file(lock_file("LCK..null")), pid_record(::getpid()));
    uucp_lock_release(lock);
}

TEST_F(lock_dir, second_taker_in_the_same_process_is_refused) {
    uucp_lock first;
    uucp_lock second;
    int error = 0;
    ASSERT_EQ(uucp_lock_take(first, "/dev/null", dir.c_str(), error), uucp_lock_result::taken);
    EXPECT_EQ(uucp_lock_take(second, "/dev/null", dir.c_str(), error), uucp_lock_result::held);
    EXPECT_EQ(second.holder, static_cast<long>(::getpid()));
    uucp_lock_release(first);
}

TEST_F(lock_dir, release_leaves_a_lock_that_another_process_has_taken_over) {
    uucp_lock lock;
    int error = 0;
    ASSERT_EQ(uucp_lock_take(lock, "/dev/null", dir.c_str(), error), uucp_lock_result::taken);
    write_file(lock.path, pid_record(1));
    uucp_lock_release(lock);
    EXPECT_EQ(read_file(lock_file("LCK..null")), pid_record(1));
}

TEST_F(lock_dir, missing_directory_writes_nothing_and_unwritable_one_fails) {
    uucp_lock lock;
    int error = 0;
    EXPECT_EQ(uucp_lock_take(lock, "/dev/null", (dir + "/none").c_str(), error),
              uucp_lock_result::no_dir);
    EXPECT_EQ(lock.path[0], '\0');

    const std::string file_as_dir = dir + "/plain";
    write_file(file_as_dir, "");
    EXPECT_EQ(uucp_lock_take(lock, "/dev/null", file_as_dir.c_str(), error),
              uucp_lock_result::no_dir);

    if (::geteuid() != 0) { // root writes anywhere
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        EXPECT_EQ(uucp_lock_take(lock, "/dev/null", dir.c_str(), error), uucp_lock_result::failed);
        EXPECT_EQ(error, EACCES);
        ::chmod(dir.c_str(), 0755);
    }
}

TEST(uucp_lock_dir, environment_overrides_the_default) {
    ::unsetenv(uucp_lock_dir_variable);
    EXPECT_STREQ(uucp_lock_dir(), "/var/lock");
    ::setenv(uucp_lock_dir_variable, "", 1);
    EXPECT_STREQ(uucp_lock_dir(), "/var/lock");
    ::setenv(uucp_lock_dir_variable, "/tmp/locks", 1);
    EXPECT_STREQ(uucp_lock_dir(), "/tmp/locks");
    ::unsetenv(uucp_lock_dir_variable);
}

} // namespace
