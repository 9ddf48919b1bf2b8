// The serial device on a pty: refusals that leave the device alone, the lock and the exclusive
// open, raw settings while open and the saved ones back on every way out, the line format in
// termios, a pty counting as a ready modem, bytes and marks both ways, and a lost device.
#include "line/serial_device.h"

#include "line/pty_pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

class SerialOnPty : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        char tmpl[] = "/tmp/kvd-serial-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        locks = tmpl;
        // An extra handle, opened before the device is made exclusive, to watch its settings.
        watch = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Distinctive settings the device must get back.
        termios t{};
        ASSERT_EQ(::tcgetattr(watch, &t), 0);
        t.c_lflag |= ICANON | ECHO;
        t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        ::cfsetispeed(&t, B9600);
        ::cfsetospeed(&t, B9600);
        ASSERT_EQ(::tcsetattr(watch, TCSANOW, &t), 0);
        ASSERT_EQ(::tcgetattr(watch, &before), 0);
    }
    void TearDown() override {
        if (watch >= 0) {
            ::close(watch);
        }
        std::system(("rm -rf " + locks).c_str());
    }

    std::unique_ptr<serial_device> open_device() {
        serial_open_error err;
        auto dev = serial_device::open(pty.slave_path.c_str(), locks.c_str(), err);
        EXPECT_EQ(err.result, serial_open_result::ok) << err.error;
        return dev;
    }
    termios now() const {
        termios t{};
        ::tcgetattr(watch, &t);
        return t;
    }
    bool settings_as_before() const {
        const termios t = now();
        return t.c_iflag == before.c_iflag && t.c_oflag == before.c_oflag &&
               t.c_cflag == before.c_cflag && t.c_lflag == before.c_lflag &&
               ::cfgetospeed(&t) == ::cfgetospeed(&before) &&
               std::memcmp(t.c_cc, before.c_cc, sizeof t.c_cc) == 0;
    }
    std::string lock_path() const {
        uucp_lock_names names;
        uucp_lock_names_of(pty.slave_path.c_str(), names);
        return locks + "/" + names.name[0];
    }
    bool lock_exists() const {
        struct stat st {};
        return ::stat(lock_path().c_str(), &st) == 0;
    }
    std::vector<line_input> read_inputs(serial_device& dev, std::size_t want) {
        std::vector<line_input> got;
        for (int tries = 0; tries < 100 && got.size() < want; ++tries) {
            line_input buf[64];
            const std::size_t n = dev.read(buf, 64);
            got.insert(got.end(), buf, buf + n);
            if (n == 0) {
                ::usleep(2000);
            }
        }
        return got;
    }

    pty_pair pty;
    std::string locks;
    int watch = -1;
    termios before{};
};

TEST(SerialDeviceOpen, RefusalsNameTheDeviceAndLeaveNoLock) {
    char tmpl[] = "/tmp/kvd-serial-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string plain = dir + "/plain";
    std::ofstream(plain) << "not a device\n";
    struct {
        const char* device;
        serial_open_result result;
        const char* message;
    } const cases[] = {
        {"/dev/kvd-no-such-tty", serial_open_result::missing,
         "Serial device /dev/kvd-no-such-tty not found.\a\n"},
        {"/dev/null", serial_open_result::not_terminal, "/dev/null is not a serial device.\a\n"},
        {plain.c_str(), serial_open_result::not_terminal, nullptr},
        {dir.c_str(), serial_open_result::not_terminal, nullptr},
    };
    for (const auto& c : cases) {
        serial_open_error err;
        EXPECT_EQ(serial_device::open(c.device, dir.c_str(), err), nullptr) << c.device;
        EXPECT_EQ(err.result, c.result) << c.device;
        if (c.message != nullptr) {
            char text[256];
            serial_open_message(err, c.device, dir.c_str(), text, sizeof text);
            EXPECT_STREQ(text, c.message);
        }
    }
    // Only the plain file is in the lock directory: no lock file was left behind.
    EXPECT_EQ(std::system(("test $(ls -A " + dir + " | wc -l) -eq 1").c_str()), 0);
    std::system(("rm -rf " + dir).c_str());
}

TEST_F(SerialOnPty, OpenLocksSetsRawAndClosePutsEverythingBack) {
    {
        auto dev = open_device();
        ASSERT_NE(dev, nullptr);
        EXPECT_TRUE(lock_exists());
        EXPECT_STREQ(dev->locks().path[0], lock_path().c_str());
        const termios t = now();
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
        EXPECT_NE(t.c_cflag & HUPCL, 0u);
        EXPECT_NE(t.c_iflag & PARMRK, 0u);
        EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT), 0u);
        EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B1200));
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_FALSE(settings_as_before());
    } // the destructor closes
    EXPECT_TRUE(settings_as_before());
    EXPECT_FALSE(lock_exists());

    auto dev = open_device();
    ASSERT_NE(dev, nullptr);
    dev->close();
    dev->close();
    EXPECT_TRUE(settings_as_before());
    EXPECT_FALSE(lock_exists());
}

TEST_F(SerialOnPty, EmergencyClosePutsTheDeviceBackAndRemovesTheLock) {
    auto dev = open_device();
    ASSERT_NE(dev, nullptr);
    serial_device::emergency_close();
    EXPECT_TRUE(settings_as_before());
    EXPECT_FALSE(lock_exists());
    serial_device::emergency_close(); // nothing left to close
}

TEST_F(SerialOnPty, ADeviceInUseIsRefusedAndLeftAsItWas) {
    auto dev = open_device();
    ASSERT_NE(dev, nullptr);
    serial_open_error err;
    EXPECT_EQ(serial_device::open(pty.slave_path.c_str(), locks.c_str(), err), nullptr);
    EXPECT_EQ(err.result, serial_open_result::in_use);
    EXPECT_EQ(err.holder, static_cast<long>(::getpid()));
    char text[256];
    serial_open_message(err, pty.slave_path.c_str(), locks.c_str(), text, sizeof text);
    EXPECT_EQ(std::string(text), "Serial device " + pty.slave_path + " is in use by process " +
                                     std::to_string(::getpid()) + ".\a\n");
    // The refused open changed nothing: the lock and the raw settings are still the first's.
    EXPECT_TRUE(lock_exists());
    EXPECT_EQ(now().c_lflag & ICANON, 0u);
}

TEST_F(SerialOnPty, ExclusiveOpenKeepsOtherProgramsOut) {
    auto dev = open_device();
    ASSERT_NE(dev, nullptr);
    // Another user's program (the superuser passes TIOCEXCL, so drop to nobody).
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() == 0 && nobody == nullptr) {
        GTEST_SKIP() << "no unprivileged user";
    }
    ::chmod(pty.slave_path.c_str(), 0666);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && ::setuid(nobody->pw_uid) != 0) {
            ::_exit(2);
        }
        const int fd = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd < 0 && errno == EBUSY ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(SerialOnPty, FlockHeldElsewhereRefusesAndOursIsHeldUntilClose) {
    // picocom's and tio's lock: another open of the device holds its flock.
    ASSERT_EQ(::flock(watch, LOCK_EX | LOCK_NB), 0);
    serial_open_error err;
    EXPECT_EQ(serial_device::open(pty.slave_path.c_str(), locks.c_str(), err), nullptr);
    EXPECT_EQ(err.result, serial_open_result::in_use);
    EXPECT_EQ(err.holder, static_cast<long>(::getpid()));
    EXPECT_FALSE(lock_exists());
    EXPECT_TRUE(settings_as_before());
    ASSERT_EQ(::flock(watch, LOCK_UN), 0);

    auto dev = open_device();
    ASSERT_NE(dev, nullptr);
    EXPECT_NE(::flock(watch, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    dev->close();
    EXPECT_EQ(::flock(watch, LOCK_EX | LOCK_NB), 0);
}

TEST_F(SerialOnPty, MissingLockDirectoryStillOpensAndSaysSo) {
    serial_open_error err;
    auto dev = serial_device::open(pty.slave_path.c_str(), (locks + "/none").c_str(), err);
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(err.no_lock_dir);
    EXPECT_EQ(dev->locks().path[0][0], '\0');
    EXPECT_NE(::flock(watch, LOCK_EX | LOCK_NB), 0);
}

TEST(SerialDeviceFormat, LineFormatInTermios) {
    struct {
        line_format format;
        speed_t speed;
        tcflag_t size;
        tcflag_t parity; // PARENB | PARODD as expected
        bool two_stop;
    } const cases[] = {
        {{1200, 8, line_parity::none, line_stop_bits::one}, B1200, CS8, 0, false},
        {{9600, 7, line_parity::even, line_stop_bits::one}, B9600, CS7, PARENB, false},
        {{2400, 7, line_parity::odd, line_stop_bits::two}, B2400, CS7, PARENB | PARODD, true},
        {{300, 5, line_parity::none, line_stop_bits::one_and_half}, B300, CS5, 0, true},
        {{19200, 6, line_parity::even, line_stop_bits::one}, B19200, CS6, PARENB, false},
        // A divisor a little off the standard rate still gets the standard speed.
        {{1202, 8, line_parity::none, line_stop_bits::one}, B1200, CS8, 0, false},
    };
    for (const auto& c : cases) {
        // Start from the opposite of everything, so each field must be set or cleared.
        termios t{};
        t.c_cflag = CSIZE | PARENB | PARODD | CSTOPB | CREAD;
        t.c_iflag = INPCK;
        serial_device::apply_format(t, c.format);
        EXPECT_EQ(::cfgetospeed(&t), c.speed) << c.format.bit_rate;
        EXPECT_EQ(::cfgetispeed(&t), c.speed) << c.format.bit_rate;
        EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.format.bit_rate;
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parity) << c.format.bit_rate;
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop) << c.format.bit_rate;
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity != 0) << c.format.bit_rate;
        EXPECT_NE(t.c_cflag & CREAD, 0u) << c.format.bit_rate;
    }
}

TEST_F(SerialOnPty, LineFormatReachesTheDevice) {
    // A pty keeps speed and stop bits; it forces 8 bits without parity.
    auto dev = open_device();
    ASSERT_NE(dev, nullptr);
    dev->set_format({2400, 8, line_parity::none, line_stop_bits::two});
    termios t = now();
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B2400));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    dev->set_format({1200, 8, line_parity::none, line_stop_bits::one});
    t = now();
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B1200));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

TEST(SerialDeviceSpeed, NearestStandardSpeed) {
    struct {
        std::uint32_t rate;
        speed_t speed;
    } const cases[] = {
        {75, B75},       {150, B150},       {300, B300},   {600, B600},        {1200, B1200},
        {1190, B1200},   {2400, B2400},     {4800, B4800}, {9615, B9600},      {19200, B19200},
        {38400, B38400}, {115200, B115200}, {1, B50},      {1000000, B230400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serial_device::speed_for(c.rate), c.speed) << c.rate;
    }
}

TEST_F(SerialOnPty, PtyCountsAsAReadyModem) {
    auto dev = open_device();
    ASSERT_NE(dev, nullptr);
    EXPECT_FALSE(dev->reports_modem_lines());
    EXPECT_EQ(dev->inputs(), (modem_inputs{true, true, true, false}));
    // Pins and break are requests a pty cannot carry out; they do no harm.
    dev->set_outputs(false, false);
    dev->set_break(true);
    dev->set_break(false);
    EXPECT_EQ(dev->lost(), 0);
}

TEST_F(SerialOnPty, BytesBothWaysWithEveryValue) {
    auto dev = open_device();
    ASSERT_NE(dev, nullptr);
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(dev->write(all.data(), all.size()), all.size());
    const std::string out = pty.read_master(all.size(), 1000);
    EXPECT_EQ(out, std::string(all.begin(), all.end()));

    ASSERT_EQ(::write(pty.master, all.data(), all.size()), 256);
    const auto in = read_inputs(*dev, all.size());
    ASSERT_EQ(in.size(), all.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_FALSE(in[i].is_break) << i;
        EXPECT_EQ(in[i].byte, all[i]) << i;
    }
    line_input none[4];
    EXPECT_EQ(dev->read(none, 4), 0u);
    EXPECT_EQ(dev->lost(), 0);
}

TEST_F(SerialOnPty, ClosedFarSideIsALostDevice) {
    auto dev = open_device();
    ASSERT_NE(dev, nullptr);
    ::close(watch);
    watch = -1;
    pty.close_master();
    line_input buf[4];
    EXPECT_EQ(dev->read(buf, 4), 0u);
    const std::uint8_t c = 'a';
    dev->write(&c, 1);
    EXPECT_NE(dev->lost(), 0);
    EXPECT_EQ(dev->fd(), -1);
    EXPECT_EQ(dev->inputs(), modem_inputs{});
    dev->close();
    EXPECT_FALSE(lock_exists());
}

TEST(ParmrkDecoder, MarksSplitAnywhereBetweenReads) {
    using in = line_input;
    struct {
        const char* what;
        std::vector<std::vector<std::uint8_t>> reads;
        std::vector<in> expected;
    } const cases[] = {
        {"plain", {{'a', 'b'}}, {{false, 'a'}, {false, 'b'}}},
        {"doubled 0xFF", {{0xFF, 0xFF, 'x'}}, {{false, 0xFF}, {false, 'x'}}},
        {"doubled 0xFF split", {{'a', 0xFF}, {0xFF}}, {{false, 'a'}, {false, 0xFF}}},
        {"break", {{'a', 0xFF, 0x00, 0x00, 'b'}}, {{false, 'a'}, {true, 0}, {false, 'b'}}},
        {"break split twice", {{0xFF}, {0x00}, {0x00}}, {{true, 0}}},
        {"bad character", {{0xFF, 0x00, 'q'}}, {{false, 'q'}}},
        {"lone 0xFF", {{0xFF, 'z'}}, {{false, 0xFF}, {false, 'z'}}},
    };
    for (const auto& c : cases) {
        parmrk_decoder decoder;
        std::vector<in> got;
        for (const auto& raw : c.reads) {
            in out[8];
            const std::size_t n = decoder.decode(raw.data(), raw.size(), out, 8);
            got.insert(got.end(), out, out + n);
        }
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].is_break, c.expected[i].is_break) << c.what << " " << i;
            EXPECT_EQ(got[i].byte, c.expected[i].byte) << c.what << " " << i;
        }
    }
}

} // namespace
