// The SIP line's settings: KVDLINE values taken and refused, KVDSIP items, and the password
// file, refused when others may read it and read without its text in any message.
#include "line/sip_settings.h"

#include "e2e/program_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct line_case {
    const char* value;
    const char* user;
    const char* host;
    std::uint16_t port;
    sip_transport transport;
};

class SipLineValue : public testing::TestWithParam<line_case> {};

TEST_P(SipLineValue, Taken) {
    const line_case& c = GetParam();
    sip_settings s;
    std::string error;
    ASSERT_TRUE(parse_sip_line(c.value, s, error)) << error;
    EXPECT_EQ(s.user, c.user);
    EXPECT_EQ(s.host, c.host);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.transport, c.transport);
}

INSTANTIATE_TEST_SUITE_P(SipSettings, SipLineValue,
                         testing::Values(line_case{"sip:pbx.example", "", "pbx.example", 0,
                                                   sip_transport::udp},
                                         line_case{"sip:alice@127.0.0.1:5070", "alice", "127.0.0.1",
                                                   5070, sip_transport::udp},
                                         line_case{"sip:bob.k@sip.example;transport=tls", "bob.k",
                                                   "sip.example", 0, sip_transport::tls},
                                         line_case{"sip:[::1]:5062;transport=tcp", "", "::1", 5062,
                                                   sip_transport::tcp}));

TEST(SipSettings, LineValuesRefused) {
    for (const char* bad :
         {"sip:", "sip:@host", "sip:host:0", "sip:host:65536", "sip:host:x", "sip:ho st",
          "sip:host;transport=sctp", "sip:host;lr", "sip:al ice@host", "sip:[::1", "tcp:host:1"}) {
        sip_settings s;
        std::string error;
        EXPECT_FALSE(parse_sip_line(bad, s, error)) << bad;
        EXPECT_EQ(error.rfind(std::string("Bad SIP line `") + bad + "' in KVDLINE: ", 0), 0u)
            << error;
    }
}

TEST(SipSettings, DefaultPortsAndOptions) {
    sip_settings s;
    EXPECT_EQ(sip_server_port(s), 5060);
    s.transport = sip_transport::tls;
    EXPECT_EQ(sip_server_port(s), 5061);
    std::string error;
    ASSERT_TRUE(read_sip_options("dtmf=inband,cafile=/etc/ca.pem,proxy=10.0.0.1:5080", s, error));
    EXPECT_EQ(s.dtmf, dtmf_mode::inband);
    EXPECT_EQ(s.ca_file, "/etc/ca.pem");
    EXPECT_EQ(s.proxy_host, "10.0.0.1");
    EXPECT_EQ(s.proxy_port, 5080);
    EXPECT_TRUE(read_sip_options(nullptr, s, error));
    EXPECT_FALSE(read_sip_options("dtmf=pulse", s, error));
    EXPECT_EQ(error, "Bad item `dtmf=pulse' in KVDSIP: dtmf=auto, events or inband, "
                     "cafile=PATH, proxy=HOST[:PORT], silence=SECONDS (1 to 3600) or "
                     "uri=PATTERN expected.\a\n");
    EXPECT_FALSE(read_sip_options("cafile=", s, error));
    EXPECT_FALSE(read_sip_options("user=x", s, error));
}

// The far end's silence that loses the call: five seconds unless KVDSIP says, whole seconds
// from one to an hour.
TEST(SipSettings, SilenceLimit) {
    sip_settings s;
    EXPECT_EQ(s.silence_s, 5u);
    std::string error;
    ASSERT_TRUE(read_sip_options("silence=2", s, error)) << error;
    EXPECT_EQ(s.silence_s, 2u);
    ASSERT_TRUE(read_sip_options("silence=3600", s, error)) << error;
    EXPECT_EQ(s.silence_s, 3600u);
    for (const char* bad : {"silence=0", "silence=3601", "silence=", "silence=2s", "silence=-1",
                            "silence=99999999999"}) {
        EXPECT_FALSE(read_sip_options(bad, s, error)) << bad;
        EXPECT_EQ(error.rfind(std::string("Bad item `") + bad + "' in KVDSIP: ", 0), 0u) << error;
        EXPECT_EQ(s.silence_s, 3600u) << bad;
    }
}

// The request URI pattern: taken when a sip: or sips: URI holds NUMBER once and nothing a
// header line cannot carry.
TEST(SipSettings, RequestUriPatterns) {
    sip_settings s;
    std::string error;
    ASSERT_TRUE(read_sip_options("uri=sip:NUMBER@pbx.example.com;user=phone,dtmf=events", s, error))
        << error;
    EXPECT_EQ(sip_request_uri(s.uri_pattern, "+81312345678"),
              "sip:+81312345678@pbx.example.com;user=phone");
    ASSERT_TRUE(read_sip_options("uri=sips:9NUMBER@10.0.0.1:5061", s, error)) << error;
    EXPECT_EQ(sip_request_uri(s.uri_pattern, "0312345678"), "sips:90312345678@10.0.0.1:5061");
    for (const char* bad :
         {"uri=", "uri=tel:NUMBER", "uri=sip:pbx.example", "uri=sip:NUMBER@h;x=NUMBER",
          "uri=sip:NUMBER@pbx example", "uri=sip:NUMBER@h\t", "uri=sip:NUMBER@h\r\nVia: x",
          "uri=sip:NUMBER\x7F"}) {
        sip_settings t;
        EXPECT_FALSE(read_sip_options(bad, t, error)) << bad;
        EXPECT_EQ(error, std::string("Bad item `") + bad +
                             "' in KVDSIP: a sip: or sips: URI holding NUMBER once, without "
                             "blanks or control characters, expected.\a\n");
        EXPECT_TRUE(t.uri_pattern.empty());
    }
}

struct auth_case {
    const char* text;
    const char* auth_user;
    const char* password;
};

TEST(SipSettings, PasswordFileLines) {
    for (const auth_case& c :
         {auth_case{"s3cret\n", "alice", "s3cret"},
          auth_case{"s3cret\r\nsecond line\n", "alice", "s3cret"},
          auth_case{"auth-1:pass:with:colons", "auth-1", "pass:with:colons"}}) {
        e2e::scratch_dir dir;
        dir.write("auth", c.text);
        ::chmod((dir / "auth").c_str(), 0600);
        sip_settings s;
        s.user = "alice";
        std::string error;
        ASSERT_TRUE(read_sip_auth((dir / "auth").c_str(), s, error)) << error;
        EXPECT_EQ(s.auth_user, c.auth_user);
        EXPECT_EQ(s.password, c.password);
    }
}

TEST(SipSettings, PasswordFileRefusedWithoutItsText) {
    e2e::scratch_dir dir;
    dir.write("auth", "s3cret\n");
    sip_settings s;
    std::string error;
    for (const mode_t mode : {0644, 0660, 0602, 0610}) {
        ::chmod((dir / "auth").c_str(), mode);
        EXPECT_FALSE(read_sip_auth((dir / "auth").c_str(), s, error)) << mode;
        EXPECT_NE(error.find("(chmod 600 it)"), std::string::npos);
        EXPECT_EQ(error.find("s3cret"), std::string::npos);
        EXPECT_TRUE(s.password.empty());
    }
    ::symlink((dir / "auth").c_str(), (dir / "link").c_str());
    ::chmod((dir / "auth").c_str(), 0600);
    EXPECT_FALSE(read_sip_auth((dir / "link").c_str(), s, error)) << "a link is not followed";
    EXPECT_FALSE(read_sip_auth(dir.path().c_str(), s, error));
    EXPECT_EQ(error, "SIP password file `" + dir.path() + "' is no regular file.\a\n");
}

} // namespace
