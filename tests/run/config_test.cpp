// The configuration file: defaults without a file, every key with its limits and warnings,
// file order, comments and empty lines, unknown keys and broken files, a file that is there
// but cannot be read among them.
#include "run/config.h"
#include "run_fixture.h"

#include "e2e/unprivileged.h"

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

class Config : public RunFixture {};

struct settings_seen {
    std::string init, type, header, footer;
    int delay, channel, vendor, address;
    bool operator==(const settings_seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const settings_seen& s) {
    return o << "init=" << s.init << " type=" << s.type << " header=" << s.header
             << " footer=" << s.footer << " delay=" << s.delay << " channel=" << s.channel
             << " vendor=" << s.vendor << " address=" << s.address;
}

settings_seen seen() {
    return {rs.init_cmd, rs.dial_type, rs.header, rs.footer,
            rs.delay_s,  rs.channel,   rs.vendor, rs.address};
}

const settings_seen defaults{"atz", "t", "", "##", 5, 0, 0, 0};

TEST_F(Config, NoFileKeepsTheDefaults) {
    EXPECT_EQ(load_config(), 0);
    EXPECT_EQ(seen(), defaults);
    EXPECT_EQ(console(), "");
}

TEST_F(Config, SettingsCases) {
    struct config_case {
        const char* what;
        std::string file;
        settings_seen want;
        std::string out;
    };
    const std::string init63(63, 'i');
    const std::string init64(64, 'i');
    const std::string digits31(31, '1');
    const std::string digits32(32, '2');
    auto with = [](auto change) {
        settings_seen s = defaults;
        change(s);
        return s;
    };
    const config_case cases[] = {
        {"every key",
         "init=atz&f\r\ntype=p\r\nheader=*2*2\r\nfooter=#\r\nauto=yes\r\n"
         "delay=9\r\nvendor=nec\r\nchannel=1\r\naddress=208\r\n",
         {"atz&f", "p", "*2*2", "#", 9, 1, 1, 208},
         ""},
        {"blanks and = mixed", "  INIT  =  atx1  rest\nDelay\t7\n",
         with([](settings_seen& s) { s.init = "atx1", s.delay = 7; }), ""},
        {"delay 3", "delay=3\n", defaults, ""},
        {"delay 6", "delay=6\n", with([](settings_seen& s) { s.delay = 6; }), ""},
        {"delay -10", "delay=-10\n", defaults, ""},
        {"delay not a number", "delay=soon\n", defaults, ""},
        {"type P", "type=P\n", with([](settings_seen& s) { s.type = "p"; }), ""},
        {"type t after p", "type=p\ntype=t\n", with([](settings_seen& s) { s.type = "p"; }), ""},
        {"type other", "type=x\n", defaults, ""},
        {"channel 3", "channel=3\n", defaults, ""},
        {"channel 258", "channel=258\n", with([](settings_seen& s) { s.channel = 2; }), ""},
        {"channel -1", "channel=-1\n", defaults, ""},
        {"address low 8 bits", "address=465\n", with([](settings_seen& s) { s.address = 209; }),
         ""},
        {"vendor any case", "vendor=AiWa\nchannel=2\n",
         with([](settings_seen& s) { s.channel = 2; }), ""},
        {"unsupported vendor", "channel=2\nvendor=ibm\nchannel=1\n",
         with([](settings_seen& s) { s.vendor = 0xFF; }), "Unsupport vendor \"ibm\".\a\n"},
        {"init of 63 bytes", "init=" + init63 + "\r\n",
         with([&](settings_seen& s) { s.init = init63; }), ""},
        {"init of 64 bytes", "init=" + init64 + "\r\n", defaults,
         "`init' command is too long.\a\n"},
        {"header of 31 and footer of 32", "header=" + digits31 + "\nfooter=" + digits32 + "\n",
         with([&](settings_seen& s) { s.header = digits31; }), "`footer' command is too long.\a\n"},
        {"header of 32", "header=" + digits32 + "\n", defaults,
         "`header' command is too long.\a\n"},
        {"comments, empty lines, a word alone", "; init=ath\n\n \nfrobnicate\r\ninit\n", defaults,
         ""},
        {"later line wins", "footer=#1\nfooter=#2\n",
         with([](settings_seen& s) { s.footer = "#2"; }), ""},
        {"Ctrl-Z ends the file",
         "delay=8\n\x1a"
         "bogus=1\n",
         with([](settings_seen& s) { s.delay = 8; }), ""},
    };
    for (const config_case& c : cases) {
        ASSERT_EQ(alloc_run_state(), 0);
        write("kvd.cfg", c.file);
        EXPECT_EQ(load_config(), 0) << c.what;
        EXPECT_EQ(seen(), c.want) << c.what;
        EXPECT_EQ(console(), c.out) << c.what;
    }
}

TEST_F(Config, UnknownKeyFailsWithItsLineNumber) {
    struct error_case {
        const char* what;
        std::string file;
        int line;
    };
    // Bytes 255 on of a long line are read, and counted, as a line of their own: a comment
    // is a comment only in its first 254 bytes.
    const std::string long_comment = ";" + std::string(253, '-') + "speed 1200\r\n";
    const error_case cases[] = {
        {"comments and empty lines count", "; modem\r\n\r\ninit=atz\r\nspeed=1200\r\ndelay=9\r\n",
         4},
        {"the tail of a long comment", "init=atz\r\n" + long_comment + "delay=9\r\n", 3},
    };
    for (const error_case& c : cases) {
        ASSERT_EQ(alloc_run_state(), 0);
        write("kvd.cfg", c.file);
        EXPECT_EQ(load_config(), 1) << c.what;
        EXPECT_EQ(console(), "\"kvd.cfg\" error in line " + std::to_string(c.line) + ".\a\n")
            << c.what;
        EXPECT_EQ(rs.delay_s, 5) << c.what;
    }
}

TEST_F(Config, FoundUnderThePrefixAndByDosName) {
    write("etc/KVD.CFG", "delay=12\n");
    std::strcpy(rs.dir_prefix, (path("etc") + "/").c_str());
    EXPECT_EQ(load_config(), 0);
    EXPECT_EQ(rs.delay_s, 12);
}

TEST_F(Config, BrokenFile) {
    ASSERT_EQ(symlink("/proc/self/mem", path("kvd.cfg").c_str()), 0);
    EXPECT_EQ(load_config(), 1);
    EXPECT_EQ(console(), "\"kvd.cfg\" broken.\a\n");
}

TEST_F(Config, AFileThatIsThereButCannotBeReadIsBrokenAndOnlyAMissingOneKeepsTheDefaults) {
    // Each case in a folder of its own, with "etc/" as the prefix directory; read as an
    // unprivileged process, since root reads a mode-000 file.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    const std::string pulse = "type=p\n";
    const std::string broken = "1 t \"kvd.cfg\" broken.\a\n";
    using make = std::function<void(const std::string& at)>;
    auto unreadable = [&](const std::string& file) {
        return [=, this](const std::string& at) {
            write(at + "/" + file, pulse);
            chmod(path(at + "/" + file).c_str(), 0);
        };
    };
    auto link = [&](const char* target) {
        return [=, this](const std::string& at) {
            std::filesystem::create_directories(path(at));
            symlink(target, path(at + "/kvd.cfg").c_str());
        };
    };
    struct {
        const char* what;
        make files;
        std::string outcome; // load_config's result, the dial type, the console
    } const cases[] = {
        {"at neither place", [](const std::string&) {}, "0 t "},
        {"a good one under the prefix",
         [&](const std::string& at) { write(at + "/etc/kvd.cfg", pulse); }, "0 p "},
        {"mode 000", unreadable("kvd.cfg"), broken},
        {"mode 000, in another case", unreadable("KVD.CFG"), broken},
        {"mode 000 under the prefix", unreadable("etc/kvd.cfg"), broken},
        {"mode 000 here, a good one under the prefix",
         [&](const std::string& at) {
             unreadable("kvd.cfg")(at);
             write(at + "/etc/kvd.cfg", pulse);
         },
         broken},
        {"a directory",
         [&](const std::string& at) { std::filesystem::create_directories(path(at + "/kvd.cfg")); },
         broken},
        {"a loop of symbolic links", link("kvd.cfg"), broken},
        {"a dangling symbolic link", link("gone.cfg"), "0 t "},
        {"a prefix that is a file", [&](const std::string& at) { write(at + "/etc", pulse); },
         "0 t "},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string at = "case" + std::to_string(++n);
        std::filesystem::create_directories(path(at));
        c.files(at);
        const std::string outcome = e2e::as_unprivileged([&] {
            if (chdir(path(at).c_str()) != 0 || alloc_run_state() != 0) {
                return std::string("cannot set up");
            }
            std::strcpy(rs.dir_prefix, (path(at) + "/etc/").c_str());
            const int result = load_config();
            return std::to_string(result) + " " + rs.dial_type + " " + console();
        });
        EXPECT_EQ(outcome, c.outcome) << c.what;
    }
}

} // namespace
