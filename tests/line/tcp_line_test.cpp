// The TCP line: addresses, a refused connection as a clear error, bytes both ways, a ready
// modem while connected, and a closed peer as a lost line.
#include "line/tcp_line.h"

#include "line/tcp_listener.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::size_t read_all(tcp_line& line, std::string& into, std::size_t want) {
    for (int tries = 0; tries < 200 && into.size() < want; ++tries) {
        line_input buf[64];
        const std::size_t n = line.read(buf, 64);
        for (std::size_t i = 0; i < n; ++i) {
            into.push_back(static_cast<char>(buf[i].byte));
        }
        if (n == 0) {
            ::usleep(1000);
        }
    }
    return into.size();
}

TEST(TcpSplitAddress, HostAndPort) {
    struct {
        const char* text;
        bool ok;
        const char* host;
        const char* port;
    } const cases[] = {
        {"localhost:2323", true, "localhost", "2323"},
        {"10.0.0.7:23", true, "10.0.0.7", "23"},
        {"[::1]:4000", true, "::1", "4000"},
        {"modem.lan:65535", true, "modem.lan", "65535"},
        {"localhost", false, "", ""},
        {"localhost:", false, "", ""},
        {":23", false, "", ""},
        {"host:0", false, "", ""},
        {"host:65536", false, "", ""},
        {"host:23x", false, "", ""},
        {"[::1:23", false, "", ""},
    };
    for (const auto& c : cases) {
        char host[64] = "";
        char port[8] = "";
        EXPECT_EQ(tcp_split_address(c.text, host, sizeof host, port, sizeof port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_STREQ(host, c.host) << c.text;
            EXPECT_STREQ(port, c.port) << c.text;
        }
    }
}

TEST(TcpLine, RefusedAndMalformedConnectionsAreClearErrors) {
    tcp_listener l;
    ASSERT_GT(l.port, 0);
    const std::string address = l.address();
    l.stop(); // nothing listens there now
    tcp_open_error err;
    EXPECT_EQ(tcp_line::open(address.c_str(), 1000, err), nullptr);
    EXPECT_EQ(err.error, ECONNREFUSED);
    char text[256];
    tcp_open_message(err, address.c_str(), text, sizeof text);
    EXPECT_EQ(std::string(text), "Cannot connect to " + address + ": Connection refused.\a\n");

    EXPECT_EQ(tcp_line::open("no-port-here", 1000, err), nullptr);
    tcp_open_message(err, "no-port-here", text, sizeof text);
    EXPECT_STREQ(text, "Cannot connect to no-port-here: not HOST:PORT.\a\n");
}

TEST(TcpLine, BytesBothWaysThenAClosedPeerIsALostLine) {
    tcp_listener l;
    ASSERT_GT(l.port, 0);
    tcp_open_error err;
    auto line = tcp_line::open(l.address().c_str(), 1000, err);
    ASSERT_NE(line, nullptr) << err.error;
    const int peer = ::accept(l.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(line->inputs(), (modem_inputs{true, true, true, false}));
    EXPECT_GE(line->fd(), 0);

    const std::string cmd = "atz\r";
    EXPECT_EQ(line->write(reinterpret_cast<const std::uint8_t*>(cmd.data()), cmd.size()),
              cmd.size());
    char buf[16];
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_EQ(::read(peer, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), cmd);

    const std::string answer = "\r\nOK\r\n\xff";
    ASSERT_EQ(::write(peer, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    std::string got;
    EXPECT_EQ(read_all(*line, got, answer.size()), answer.size());
    EXPECT_EQ(got, answer);
    EXPECT_EQ(line->lost(), 0);

    ::close(peer);
    std::string none;
    read_all(*line, none, 1);
    EXPECT_NE(line->lost(), 0);
    EXPECT_EQ(line->fd(), -1);
    EXPECT_EQ(line->inputs(), modem_inputs{});
    EXPECT_EQ(line->write(reinterpret_cast<const std::uint8_t*>(cmd.data()), cmd.size()), 0u);
    line->close();
}

} // namespace
