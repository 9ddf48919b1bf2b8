// The built program on a SIP line in real time, on the loopback address only: baresip as the
// phones that answer every call of the example group (the telephone-events it logs, the audio
// it records, decoded with multimon-ng), SIPp for what baresip cannot play (busy, an unknown
// number, no answer, a registrar that checks the digest, a peer that falls silent, Escape and
// Ctrl-C in a call), and a TLS server whose certificate is refused.
#include "e2e/outside_tools.h"
#include "e2e/program_run.h"
#include "e2e/session_run.h"
#include "line/pty_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::banner;
using e2e::program_run;
using e2e::run_result;
using e2e::scratch_dir;
using e2e::strings;
using e2e::trace_line;

constexpr const char tool_path[] = "/usr/bin:/bin:/usr/sbin:/sbin";
constexpr const char password[] = "Pa55-w0rd:for;the-test";

bool have_tool(const std::string& name) {
    std::istringstream dirs(tool_path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Each program the test starts, looked for where the test starts it from.
#define NEED_TOOLS(...)                                                                            \
    do {                                                                                           \
        for (const char* tool : {__VA_ARGS__}) {                                                   \
            REQUIRE_TOOLS(have_tool(tool), tool);                                                  \
        }                                                                                          \
    } while (0)

// A port on the loopback address that is free now.
int free_port(int type) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

// Whether something listens on the loopback UDP (or TCP) port.
bool port_taken(int port, int type) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    return taken;
}

bool wait_until(int timeout_ms, const std::function<bool()>& done) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (done()) {
            return true;
        }
        ::usleep(20'000);
    }
    return done();
}

// A helper program in the background in a session of its own, its output in `log`; ended by
// SIGTERM (then SIGKILL) unless it ended by itself.
class background {
  public:
    background(strings argv, const std::string& log, const std::string& cwd) {
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            // It goes with the test, however the test ends.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || ::chdir(cwd.c_str()) != 0) {
                ::_exit(126);
            }
            ::dup2(in, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~background() { stop(); }
    background(const background&) = delete;
    // Still running (it has not ended by itself).
    bool running() {
        int w = 0;
        if (pid_ > 0 && ::waitpid(pid_, &w, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
        }
        return pid_ > 0;
    }
    background& operator=(const background&) = delete;

    // Its exit status once it ended by itself; -1 when it had to be killed after `timeout_s`.
    int wait(int timeout_s) {
        if (pid_ <= 0) {
            return status_;
        }
        int w = 0;
        for (int waited = 0; waited < timeout_s * 50; ++waited) {
            if (::waitpid(pid_, &w, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
                return status_;
            }
            ::usleep(20'000);
        }
        stop();
        return -1;
    }
    void stop() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGTERM);
        int w = 0;
        for (int waited = 0; waited < 250; ++waited) {
            if (::waitpid(pid_, &w, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            ::usleep(20'000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &w, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

std::string replaced(std::string text, const std::map<std::string, std::string>& places) {
    for (const auto& [place, value] : places) {
        for (std::size_t at = text.find(place); at != std::string::npos;
             at = text.find(place, at + value.size())) {
            text.replace(at, place.size(), value);
        }
    }
    return text;
}

// 16-bit mono WAV of silence at 8000 Hz: baresip's audio source, so that it sends RTP.
std::string silence_wav(int seconds) {
    const std::uint32_t data = static_cast<std::uint32_t>(seconds) * 8000 * 2;
    std::string w = "RIFF";
    auto u32 = [&w](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            w.push_back(static_cast<char>(v >> (8 * i)));
        }
    };
    auto u16 = [&w](std::uint16_t v) {
        w.push_back(static_cast<char>(v));
        w.push_back(static_cast<char>(v >> 8));
    };
    u32(36 + data);
    w += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    w += "data";
    u32(data);
    w.append(data, '\0');
    return w;
}

// The example data in `dir`, with each nickname's wait and the hang-up delay shortened so
// that a call takes seconds; the numbers of the directory in order.
strings example_data(const scratch_dir& dir, int wait_s, int delay_s) {
    const std::string examples = std::string(KVD_SOURCE_DIR) + "/examples";
    for (const auto& entry : std::filesystem::directory_iterator(examples)) {
        if (!entry.is_regular_file()) {
            continue; // another example group's folder
        }
        dir.write(entry.path().filename().string(), e2e::read_file(entry.path().string()));
    }
    std::istringstream names(e2e::read_file(examples + "/names.kvd"));
    std::string out;
    strings numbers;
    std::string line;
    while (std::getline(names, line)) {
        std::size_t comma[4] = {};
        std::size_t from = 0;
        bool whole = true;
        for (std::size_t& c : comma) {
            c = line.find(',', from);
            whole = whole && c != std::string::npos;
            from = c + 1;
        }
        if (whole && !line.empty() && line[0] != ';') {
            numbers.push_back(line.substr(comma[1] + 1, comma[2] - comma[1] - 1));
            line = line.substr(0, comma[2] + 1) + std::to_string(wait_s) + line.substr(comma[3]);
        }
        out += line + "\n";
    }
    dir.write("names.kvd", out);
    std::string cfg = e2e::read_file(examples + "/kvd.cfg");
    cfg = replaced(cfg, {{"delay=10", "delay=" + std::to_string(delay_s)}});
    dir.write("kvd.cfg", cfg);
    dir.write("one.grp", "jiro\n");
    return numbers;
}

strings program_env(const scratch_dir& dir, const std::string& line, const strings& more = {}) {
    strings env = {"KVDLINE=" + line, "KVDTRACE=" + dir / "trace", "PATH=/usr/bin:/bin"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

std::vector<trace_line> trace_of(const scratch_dir& dir) {
    return e2e::read_trace(dir / "trace");
}

// The digits the modem keyed on its calls, a string a call.
strings keyed_by_call(const std::vector<trace_line>& trace) {
    strings calls;
    for (const std::string& text : e2e::marked_texts(trace, '=')) {
        if (text.rfind("keyed ", 0) == 0) {
            calls.push_back(text.substr(6));
        }
    }
    return calls;
}

// The digits the modem keyed on its calls, in order.
std::string keyed_digits(const std::vector<trace_line>& trace) {
    std::string digits;
    for (const std::string& call : keyed_by_call(trace)) {
        digits += call;
    }
    return digits;
}

// The account of the run on standard error: what became of jiro, the one nickname.
std::string account_of_jiro(const scratch_dir& dir) {
    const std::string err = e2e::read_file(dir / "stderr");
    const std::string lead = "jiro 0344445555 ";
    const std::size_t at = err.find(lead);
    return at == std::string::npos
               ? err
               : err.substr(at + lead.size(), err.find('\n', at) - at - lead.size());
}

int count_starting(const strings& texts, const std::string& start) {
    return static_cast<int>(std::count_if(
        texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(start, 0) == 0; }));
}

bool has_line(const strings& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// baresip as one auto-answering phone per number on 127.0.0.1: what it decodes is recorded by
// its sndfile module (ALSA's null device as the player it needs), silence is its source.
class baresip_phones {
  public:
    // `certificate`: a PEM file with the certificate and its key; baresip then also takes
    // SIP over TLS, on the port after its UDP one.
    baresip_phones(const scratch_dir& dir, const strings& numbers,
                   const std::string& certificate = "")
        : home_(dir / "baresip") {
        std::filesystem::create_directories(home_ + "/rec");
        dir.write("baresip/silence.wav", silence_wav(60));
        std::string accounts;
        for (const std::string& n : numbers) {
            accounts += "<sip:" + n + "@127.0.0.1>;regint=0;answermode=auto\n";
        }
        dir.write("baresip/accounts", accounts);
        // A port another test took between the choice and baresip's start: a new one.
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
            port_ = free_port(SOCK_DGRAM);
            start(dir, certificate);
        }
    }

    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string log() const { return e2e::read_file(home_ + "/log"); }
    void stop() { process_->stop(); }

    // The telephone-events baresip received, call by call.
    strings events_by_call() const {
        strings calls;
        std::istringstream in(log());
        std::string line;
        const std::string mark = "received event: '";
        while (std::getline(in, line)) {
            if (line.find(": Call established: ") != std::string::npos) {
                calls.emplace_back();
            }
            const std::size_t at = line.find(mark);
            if (at != std::string::npos && line.find("(end=0)") != std::string::npos &&
                !calls.empty()) {
                calls.back().push_back(line[at + mark.size()]);
            }
        }
        return calls;
    }
    // The recordings of what each call brought, in the order of the calls.
    strings recordings() const {
        strings files;
        for (const auto& entry : std::filesystem::directory_iterator(home_ + "/rec")) {
            const std::string name = entry.path().string();
            if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0) {
                files.push_back(name);
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

  private:
    void start(const scratch_dir& dir, const std::string& certificate) {
        dir.write(
            "baresip/config",
            "sip_listen 127.0.0.1:" + std::to_string(port_) +
                "\n"
                "net_interface 127.0.0.1\n"
                // Up to a second of audio held for a phone that a loaded host starves: a
                // jitter buffer that overflows drops frames, and the tones either side of a
                // lost gap would be heard as one.
                "jitter_buffer_delay 5-50\n"
                "audio_player alsa,null\n"
                "audio_alert alsa,null\n"
                "audio_source aufile," +
                home_ +
                "/silence.wav\n"
                "module_path /usr/lib/baresip/modules\n"
                "module g711.so\n"
                "module alsa.so\n"
                "module aufile.so\n"
                "module sndfile.so\n"
                "module_app account.so\n"
                "module_app menu.so\n"
                "snd_path " +
                home_ + "/rec\n" +
                (certificate.empty() ? std::string() : "sip_certificate " + certificate + "\n"));
        process_ = std::make_unique<background>(strings{"baresip", "-f", home_, "-v"},
                                                home_ + "/log", home_);
        ready_ = wait_until(10'000, [this] {
            return e2e::read_file(home_ + "/log").find("baresip is ready") != std::string::npos;
        });
        ready_ = ready_ && process_->running();
    }
    std::string home_;
    int port_ = -1;
    std::unique_ptr<background> process_;
    bool ready_ = false;
};

// The DTMF digits multimon-ng hears in a recording (converted by sox to its raw input).
std::string decoded_digits(const scratch_dir& dir, const std::string& wav) {
    const std::string raw = dir / "decode.raw";
    e2e::program_options sox;
    sox.args = {wav, "-t", "raw", "-r", "22050", "-e", "signed", "-b", "16", "-c", "1", raw};
    sox.env = {"PATH=/usr/bin:/bin"};
    e2e::run_program("/usr/bin/sox", sox);
    e2e::program_options mm;
    mm.args = {"-q", "-a", "DTMF", "-t", "raw", raw};
    mm.env = {"PATH=/usr/bin:/bin"};
    const e2e::program_result r = e2e::run_program("/usr/bin/multimon-ng", mm);
    std::string digits;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("DTMF: ", 0) == 0 && line.size() > 6) {
            digits.push_back(line[6]);
        }
    }
    return digits;
}

// SIPp playing one scenario of tests/e2e/sip on 127.0.0.1, for `calls` calls.
class sipp_peer {
  public:
    // `tcp`: SIP over TCP instead of UDP. A port that another test took between the choice
    // and SIPp's start is given up for a new one.
    sipp_peer(const scratch_dir& dir, const std::string& scenario,
              const std::map<std::string, std::string>& places, int calls = 1, bool tcp = false)
        : messages_(dir / (scenario + "-messages.log")) {
        const std::string source =
            e2e::read_file(std::string(KVD_SOURCE_DIR) + "/tests/e2e/sip/" + scenario + ".xml");
        dir.write(scenario + ".xml", replaced(source, places));
        const int type = tcp ? SOCK_STREAM : SOCK_DGRAM;
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
            port_ = free_port(type);
            const strings args = {"sipp",
                                  "-sf",
                                  dir / (scenario + ".xml"),
                                  "-i",
                                  "127.0.0.1",
                                  "-p",
                                  std::to_string(port_),
                                  "-mi",
                                  "127.0.0.1",
                                  "-mp",
                                  std::to_string(free_port(SOCK_DGRAM)),
                                  "-cp",
                                  std::to_string(free_port(SOCK_DGRAM)),
                                  "-m",
                                  std::to_string(calls),
                                  "-timeout",
                                  "60s",
                                  "-timeout_error",
                                  "-nostdin",
                                  "-trace_msg",
                                  "-message_file",
                                  messages_,
                                  "-t",
                                  tcp ? "t1" : "u1"};
            process_ = std::make_unique<background>(args, dir / (scenario + ".log"), dir.path());
            ready_ = wait_until(
                5000, [this, type] { return port_taken(port_, type) && process_->running(); });
            // A port held by someone else looks taken too; SIPp then ends at once.
            ::usleep(100'000);
            ready_ = ready_ && process_->running();
        }
    }

    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string line() const { return "sip:127.0.0.1:" + std::to_string(port_); }
    int finish(int timeout_s) { return process_->wait(timeout_s); }
    std::string messages() const { return e2e::read_file(messages_); }

  private:
    int port_ = -1;
    std::string messages_;
    std::unique_ptr<background> process_;
    bool ready_ = false;
};

class SipPaging : public testing::TestWithParam<const char*> {};

// Every nickname of the example group is paged through baresip: each call answered, and the
// digits that reach the phone are the digits keyed, as telephone-events or as tones.
TEST_P(SipPaging, ExampleGroupThroughBaresip) {
    const std::string mode = GetParam();
    NEED_TOOLS("baresip", "sox", "multimon-ng");
    scratch_dir dir;
    // Touch tones of 70 ms (and 70 ms gaps), so that the hang-up delay of 5 s outlasts keying
    // the longest message.
    const strings numbers = example_data(dir, 1, 5);
    baresip_phones phones(dir, numbers);
    ASSERT_TRUE(phones.ready()) << phones.log();
    program_run run(dir, {"staff.grp"},
                    program_env(dir, "sip:127.0.0.1:" + std::to_string(phones.port()),
                                {"KVDSIP=dtmf=" + mode, "KVDSIM=s11=70"}));
    const run_result r = run.finish(200);
    ::usleep(500'000);
    phones.stop();

    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind(banner, 0), 0u);
    EXPECT_NE(r.out.find("\rAccess [ 5/ 5]"), std::string::npos);
    EXPECT_EQ(r.out.find('\a'), std::string::npos) << r.out;
    const std::string account = e2e::read_file(dir / "stderr");
    EXPECT_NE(account.find("5 nicknames: 5 keyed, not confirmed"), std::string::npos) << account;
    const std::vector<trace_line> trace = trace_of(dir);
    const strings events = e2e::marked_texts(trace, '=');
    const strings results = e2e::marked_texts(trace, '<');
    EXPECT_EQ(count_starting(events, "call "), 5);
    // A BYE a call; over UDP it goes again while its 200 is late (the phone on a loaded host),
    // and the trace shows every request on the wire.
    EXPECT_GE(count_starting(events, "SIP > BYE "), 5);
    EXPECT_EQ(count_starting(events, "SIP audio PCMU to 127.0.0.1:"), 5);
    EXPECT_EQ(std::count(results.begin(), results.end(), "OK"), 5 * 4) << "atz, two dials, ath0";
    EXPECT_EQ(count_starting(events, "keyed *2*2"), 5);
    const std::string keyed = keyed_digits(trace);
    if (mode == "events") {
        // Call by call: each pager hears its own digits whole, and none of another's.
        EXPECT_EQ(phones.events_by_call(), keyed_by_call(trace));
        return;
    }
    EXPECT_EQ(phones.events_by_call(), strings(5, ""));
    const strings recordings = phones.recordings();
    ASSERT_EQ(recordings.size(), 5u);
    std::string heard;
    for (const std::string& wav : recordings) {
        heard += decoded_digits(dir, wav);
    }
    EXPECT_EQ(heard, keyed);
}

INSTANTIATE_TEST_SUITE_P(SipLine, SipPaging, testing::Values("events", "inband"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

struct refusal_case {
    const char* name;
    const char* status_line;
    const char* result;
};

class SipRefusal : public testing::TestWithParam<refusal_case> {};

// A refused call ends on hook with the modem's result for that status; the message command
// that follows is refused instead of calling its digits.
TEST_P(SipRefusal, ModemResultAndNoCallOfTheMessage) {
    const refusal_case& c = GetParam();
    NEED_TOOLS("sipp");
    scratch_dir dir;
    example_data(dir, 3, 1);
    sipp_peer peer(dir, "refuse", {{"STATUS_LINE", c.status_line}});
    ASSERT_TRUE(peer.ready());
    program_run run(dir, {"one.grp"}, program_env(dir, peer.line()));
    const run_result r = run.finish(60);
    EXPECT_EQ(peer.finish(10), 0);

    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    EXPECT_EQ(r.status, 2) << "a page lost";
    EXPECT_EQ(account_of_jiro(dir), std::string("probably not paged: the modem answered ") +
                                        c.result + " to the dial (SIP " + c.status_line + ")");
    const std::vector<trace_line> trace = trace_of(dir);
    const strings events = e2e::marked_texts(trace, '=');
    EXPECT_TRUE(has_line(events, std::string("SIP < SIP/2.0 ") + c.status_line));
    EXPECT_EQ(e2e::marked_texts(trace, '<'), (strings{"OK", c.result, "ERROR", "OK"}));
    EXPECT_EQ(count_starting(events, "SIP > INVITE "), 1);
    EXPECT_TRUE(has_line(events, "dial refused \"t*2*24010378896979899##\""));
}

INSTANTIATE_TEST_SUITE_P(
    SipLine, SipRefusal,
    testing::Values(refusal_case{"busy", "486 Busy Here", "BUSY"},
                    refusal_case{"everywhere_busy", "600 Busy Everywhere", "BUSY"},
                    refusal_case{"not_found", "404 Not Found", "NO CARRIER"},
                    refusal_case{"address_incomplete", "484 Address Incomplete", "NO CARRIER"},
                    refusal_case{"nowhere", "604 Does Not Exist Anywhere", "NO CARRIER"},
                    refusal_case{"server_error", "500 Server Internal Error", "NO CARRIER"}),
    [](const testing::TestParamInfo<refusal_case>& info) { return info.param.name; });

// Over TCP through an outbound proxy: the request names the account's server, the proxy
// gets it.
TEST(SipLine, OverTcpThroughAnOutboundProxy) {
    NEED_TOOLS("sipp");
    scratch_dir dir;
    example_data(dir, 3, 1);
    sipp_peer proxy(dir, "refuse", {{"STATUS_LINE", "486 Busy Here"}}, 1, true);
    ASSERT_TRUE(proxy.ready());
    program_run run(dir, {"one.grp"},
                    program_env(dir, "sip:pbx.example;transport=tcp",
                                {"KVDSIP=proxy=127.0.0.1:" + std::to_string(proxy.port())}));
    const run_result r = run.finish(60);
    EXPECT_EQ(proxy.finish(10), 0);

    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    const strings events = e2e::marked_texts(trace_of(dir), '=');
    EXPECT_TRUE(has_line(events, "SIP > INVITE sip:0344445555@pbx.example SIP/2.0"));
    EXPECT_TRUE(has_line(events, "SIP < SIP/2.0 486 Busy Here"));
    EXPECT_NE(proxy.messages().find("Via: SIP/2.0/TCP "), std::string::npos);
}

// KVDSIP's uri pattern: the INVITE's request URI is the pattern with the dialled number in it,
// whatever the server's name.
TEST(SipLine, RequestUriFollowsThePattern) {
    NEED_TOOLS("sipp");
    scratch_dir dir;
    example_data(dir, 3, 1);
    sipp_peer peer(dir, "refuse", {{"STATUS_LINE", "404 Not Found"}});
    ASSERT_TRUE(peer.ready());
    program_run run(
        dir, {"one.grp"},
        program_env(dir, peer.line(), {"KVDSIP=uri=sip:9NUMBER@pbx.example.com;user=phone"}));
    const run_result r = run.finish(60);
    EXPECT_EQ(peer.finish(10), 0);

    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    EXPECT_NE(peer.messages().find("INVITE sip:90344445555@pbx.example.com;user=phone SIP/2.0"),
              std::string::npos)
        << peer.messages();
    EXPECT_TRUE(has_line(e2e::marked_texts(trace_of(dir), '='),
                         "SIP > INVITE sip:90344445555@pbx.example.com;user=phone SIP/2.0"));
}

// Nobody answers within S7 (set below the nickname's wait, which would otherwise abort the
// ringing dial first): NO ANSWER, and CANCEL reaches the phone.
TEST(SipLine, NoAnswerWithinS7CancelsTheCall) {
    NEED_TOOLS("sipp");
    scratch_dir dir;
    example_data(dir, 5, 1);
    sipp_peer peer(dir, "ringing", {});
    ASSERT_TRUE(peer.ready());
    program_run run(dir, {"one.grp"}, program_env(dir, peer.line(), {"KVDSIM=s7=2"}));
    const run_result r = run.finish(60);
    EXPECT_EQ(peer.finish(10), 0);

    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(account_of_jiro(dir), "probably not paged: the modem answered NO ANSWER to the dial "
                                    "(SIP CANCEL, hung up while it rang)");
    const std::vector<trace_line> trace = trace_of(dir);
    EXPECT_EQ(e2e::marked_texts(trace, '<'), (strings{"OK", "NO ANSWER", "ERROR", "OK"}));
    const double dialled = e2e::trace_time(trace, '>', "atdt0344445555;");
    const double gave_up = e2e::trace_time(trace, '<', "NO ANSWER");
    EXPECT_NEAR(gave_up - dialled, 2.0, 0.2);
    EXPECT_NE(peer.messages().find("CANCEL sip:0344445555@"), std::string::npos);
}

// The far end answers, sends two seconds of audio and falls silent: the call is lost as a
// carrier is, NO CARRIER before the message, BYE to the peer.
TEST(SipLine, PeerThatFallsSilentEndsTheCall) {
    NEED_TOOLS("sipp");
    scratch_dir dir;
    example_data(dir, 9, 1);
    dir.write("two-seconds.ulaw", std::string(16000, '\xFF'));
    sipp_peer peer(dir, "answer", {{"RTP_STREAM", dir / "two-seconds.ulaw,1,0"}});
    ASSERT_TRUE(peer.ready());
    program_run run(dir, {"one.grp"}, program_env(dir, peer.line()));
    const run_result r = run.finish(60);
    EXPECT_EQ(peer.finish(10), 0);

    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(account_of_jiro(dir), "probably not paged: the modem answered ERROR to the message");
    const std::vector<trace_line> trace = trace_of(dir);
    EXPECT_EQ(e2e::marked_texts(trace, '<'), (strings{"OK", "OK", "NO CARRIER", "ERROR", "OK"}));
    std::vector<double> results;
    for (const trace_line& t : trace) {
        if (t.mark == '<') {
            results.push_back(t.t);
        }
    }
    ASSERT_GE(results.size(), 3u);
    const double answered = results[1];
    const double lost = results[2];
    EXPECT_GT(lost - answered, 6.5) << "two seconds of audio, then five of silence";
    EXPECT_LT(lost - answered, 8.0);
    EXPECT_NE(peer.messages().find("BYE sip:"), std::string::npos);
}

// What far ends answer that the line must not take at its word: each case's 200 (its Contact
// line and SDP media lines), the modem's results, jiro's account and the exit status; the peer
// ends well only when it got the ACK and our BYE.
struct far_answer_case {
    const char* name;
    const char* contact; // the 200's Contact line, or nothing
    const char* media;   // its SDP media lines
    strings results;     // the modem's results, in order
    const char* account;
    int status;
    const char* event; // what a line of the trace holds
};

constexpr char phone_contact[] = "Contact: <sip:[local_ip]:[local_port];transport=[transport]>\n";
constexpr char paged[] = "keyed, not confirmed";

class SipFarAnswer : public testing::TestWithParam<far_answer_case> {};

TEST_P(SipFarAnswer, ModemResultsAndAccount) {
    const far_answer_case& c = GetParam();
    NEED_TOOLS("sipp");
    scratch_dir dir;
    example_data(dir, 1, 1);
    dir.write("silence.ulaw", std::string(8000, '\xFF'));
    sipp_peer peer(dir, "far_answer",
                   {{"CONTACT_LINE\n", c.contact},
                    {"MEDIA_LINES", c.media},
                    {"RTP_STREAM", dir / "silence.ulaw,-1,0"}});
    ASSERT_TRUE(peer.ready());
    program_run run(dir, {"one.grp"}, program_env(dir, peer.line(), {"KVDSIM=s11=50"}));
    const run_result r = run.finish(60);
    EXPECT_EQ(peer.finish(10), 0) << "ACK and BYE" << peer.messages();

    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(account_of_jiro(dir), c.account);
    const std::vector<trace_line> trace = trace_of(dir);
    EXPECT_EQ(e2e::marked_texts(trace, '<'), c.results);
    const strings events = e2e::marked_texts(trace, '=');
    EXPECT_TRUE(
        std::any_of(events.begin(), events.end(),
                    [&](const std::string& e) { return e.find(c.event) != std::string::npos; }))
        << c.event << "\n"
        << e2e::read_file(dir / "trace");
    EXPECT_EQ(count_starting(events, "SIP > INVITE "), 1);
    EXPECT_EQ(count_starting(events, "SIP > ACK "), 1);
}

const strings all_ok = {"OK", "OK", "OK", "OK"};
const strings dial_refused = {"OK", "NO CARRIER", "ERROR", "OK"};

INSTANTIATE_TEST_SUITE_P(
    SipLine, SipFarAnswer,
    testing::Values(
        // Static payload type 0 is PCMU without an rtpmap (RFC 3551).
        far_answer_case{"pcmu_without_rtpmap", phone_contact, "m=audio [media_port] RTP/AVP 0",
                        all_ok, paged, 0, ", digits as in-band tones"},
        far_answer_case{"g722_only", phone_contact,
                        "m=audio [media_port] RTP/AVP 9\na=rtpmap:9 G722/8000", dial_refused,
                        "probably not paged: the modem answered NO CARRIER to the dial (SIP "
                        "answer without audio we can send, no PCMU or PCMA: G722)",
                        2, "SIP answer without audio we can send, no PCMU or PCMA: G722"},
        far_answer_case{"inactive", phone_contact,
                        "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\na=inactive",
                        dial_refused,
                        "probably not paged: the modem answered NO CARRIER to the dial (SIP "
                        "answer takes no audio from us: a=inactive)",
                        2, "SIP answer takes no audio from us: a=inactive"},
        // Events for the digits only: the * and # of the message go in-band.
        far_answer_case{"events_for_digits_only", phone_contact,
                        "m=audio [media_port] RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\n"
                        "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-9",
                        all_ok, paged, 0,
                        ", digits as telephone-events 0-9, the others as in-band tones"},
        // A 200 without Contact makes no dialog: acknowledged and ended all the same.
        far_answer_case{"no_contact", "", "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000",
                        dial_refused,
                        "probably not paged: the modem answered NO CARRIER to the dial (SIP 200 "
                        "without a Contact we can use: ACK and BYE sent)",
                        2, "SIP > BYE sip:0344445555@127.0.0.1:"}),
    [](const testing::TestParamInfo<far_answer_case>& info) { return info.param.name; });

// A redirect to what is not a plain number's URI (the message's digits as the user part) is
// not followed: the call fails with the status named, the 302 acknowledged, no second INVITE.
TEST(SipLine, RedirectToFeatureCodesNotFollowed) {
    NEED_TOOLS("sipp");
    scratch_dir dir;
    example_data(dir, 3, 1);
    sipp_peer peer(dir, "redirect", {{"TARGET", "sip:*2*2123%23%23@127.0.0.1"}});
    ASSERT_TRUE(peer.ready());
    program_run run(dir, {"one.grp"}, program_env(dir, peer.line()));
    const run_result r = run.finish(60);
    EXPECT_EQ(peer.finish(10), 0) << "the 302 acknowledged, nothing after it";

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(account_of_jiro(dir),
              "probably not paged: the modem answered NO CARRIER to the dial (SIP 302 Moved "
              "Temporarily, redirect to `sip:*2*2123%23%23@127.0.0.1' not followed)");
    const std::vector<trace_line> trace = trace_of(dir);
    EXPECT_EQ(e2e::marked_texts(trace, '<'), dial_refused);
    const strings events = e2e::marked_texts(trace, '=');
    EXPECT_EQ(count_starting(events, "SIP > INVITE "), 1);
    EXPECT_TRUE(has_line(
        events, "SIP > ACK sip:0344445555@127.0.0.1:" + std::to_string(peer.port()) + " SIP/2.0"));
}

// A UDP socket on the loopback address that counts the RTP packets of one payload type.
class rtp_capture {
  public:
    rtp_capture() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port_ = ntohs(a.sin_port);
        }
    }
    ~rtp_capture() { ::close(fd_); }
    rtp_capture(const rtp_capture&) = delete;
    rtp_capture& operator=(const rtp_capture&) = delete;
    int port() const { return port_; }
    int count(int pt) {
        unsigned char b[1500];
        for (;;) {
            const ssize_t n = ::recv(fd_, b, sizeof b, MSG_DONTWAIT);
            if (n < 12) {
                return counted_;
            }
            counted_ += (b[1] & 0x7f) == pt ? 1 : 0;
        }
    }

  private:
    int fd_;
    int port_ = -1;
    int counted_ = 0;
};

// The far end moves the media by a re-INVITE mid-call: answered, and the audio goes to the
// new address in the new payload type from then on.
TEST(SipLine, ReInviteMovesTheMedia) {
    NEED_TOOLS("sipp");
    scratch_dir dir;
    example_data(dir, 2, 1);
    dir.write("silence.ulaw", std::string(8000, '\xFF'));
    rtp_capture moved;
    ASSERT_GT(moved.port(), 0);
    sipp_peer peer(
        dir, "reinvite",
        {{"MOVED_PORT", std::to_string(moved.port())}, {"RTP_STREAM", dir / "silence.ulaw,-1,0"}});
    ASSERT_TRUE(peer.ready());
    program_run run(dir, {"one.grp"}, program_env(dir, peer.line(), {"KVDSIM=s11=50"}));
    const run_result r = run.finish(60);
    EXPECT_EQ(peer.finish(10), 0) << peer.messages();

    EXPECT_EQ(r.status, 0) << e2e::read_file(dir / "stderr");
    EXPECT_EQ(account_of_jiro(dir), paged);
    const strings events = e2e::marked_texts(trace_of(dir), '=');
    EXPECT_TRUE(has_line(events, "SIP > SIP/2.0 200 OK"));
    EXPECT_TRUE(has_line(events, "SIP audio PCMA to 127.0.0.1:" + std::to_string(moved.port()) +
                                     ", digits as in-band tones"));
    // Two seconds of wait, the message and the hang-up delay at 50 frames a second.
    EXPECT_GT(moved.count(8), 100) << "the audio follows the re-INVITE";
}

// A far end that leaves while the message is keyed: by BYE, or by sending neither RTP nor
// RTCP from its answer on (KVDSIP's silence limit). The modem answers NO CARRIER to the
// message at once and keys nothing more; a BYE after the footer's last tone (centres hang up on
// the "##") leaves the call as it was earned.
struct far_end_leaves_case {
    const char* name;
    const char* scenario;
    std::map<std::string, std::string> places;
    const char* silence; // KVDSIP's silence=
    strings results;
    const char* account;
    int status;
    bool all_keyed; // the whole message went out
};

class SipFarEndLeaves : public testing::TestWithParam<far_end_leaves_case> {};

TEST_P(SipFarEndLeaves, ModemResultsAndAccount) {
    const far_end_leaves_case& c = GetParam();
    NEED_TOOLS("sipp");
    scratch_dir dir;
    example_data(dir, 1, 3);
    dir.write("silence.ulaw", std::string(8000, '\xFF'));
    std::map<std::string, std::string> places = c.places;
    places.emplace("RTP_STREAM", dir / "silence.ulaw,-1,0");
    places.emplace("CONTACT_LINE\n", phone_contact);
    places.emplace("MEDIA_LINES", "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000");
    sipp_peer peer(dir, c.scenario, places);
    ASSERT_TRUE(peer.ready());
    program_run run(dir, {"one.grp"},
                    program_env(dir, peer.line(), {std::string("KVDSIP=silence=") + c.silence}));
    const run_result r = run.finish(60);
    EXPECT_EQ(peer.finish(10), 0) << peer.messages();

    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(account_of_jiro(dir), c.account);
    const std::vector<trace_line> trace = trace_of(dir);
    EXPECT_EQ(e2e::marked_texts(trace, '<'), c.results) << e2e::read_file(dir / "trace");
    const std::string keyed = keyed_digits(trace);
    EXPECT_EQ(keyed == "*2*24010378896979899##", c.all_keyed) << keyed;
}

INSTANTIATE_TEST_SUITE_P(
    SipLine, SipFarEndLeaves,
    testing::Values(
        // The message keys from about 1 s after the answer for 4.2 s.
        far_end_leaves_case{"bye_during_the_message",
                            "hang_up",
                            {{"BYE_AFTER", "2500"}},
                            "5",
                            {"OK", "OK", "NO CARRIER", "OK"},
                            "probably not paged: the modem answered NO CARRIER to the message "
                            "(SIP BYE from the far end)",
                            2,
                            false},
        far_end_leaves_case{"silent_from_the_answer",
                            "far_answer",
                            {{"<exec rtp_stream=\"RTP_STREAM\"/>", ""}},
                            "3",
                            {"OK", "OK", "NO CARRIER", "OK"},
                            "probably not paged: the modem answered NO CARRIER to the message "
                            "(SIP no RTP or RTCP from the far end for 3 s)",
                            2,
                            false},
        far_end_leaves_case{"bye_after_the_footer",
                            "hang_up",
                            {{"BYE_AFTER", "6500"}},
                            "5",
                            {"OK", "OK", "OK", "NO CARRIER", "OK"},
                            paged,
                            0,
                            true}),
    [](const testing::TestParamInfo<far_end_leaves_case>& info) { return info.param.name; });

class SipBreak : public testing::TestWithParam<const char*> {};

// Escape or Ctrl-C while the call is up: the break hangs up, and the peer sees the BYE.
TEST_P(SipBreak, DuringTheCallSendsBye) {
    const std::string key = GetParam();
    NEED_TOOLS("sipp");
    scratch_dir dir;
    example_data(dir, 20, 1);
    dir.write("tone.ulaw", std::string(8000, '\x7F'));
    sipp_peer peer(dir, "answer", {{"RTP_STREAM", dir / "tone.ulaw,-1,0"}});
    ASSERT_TRUE(peer.ready());
    pty_pair terminal;
    ASSERT_TRUE(terminal.ok());
    program_run run(dir, {"one.grp"}, program_env(dir, peer.line()), terminal.slave_path);
    ASSERT_TRUE(wait_until(20'000, [&] {
        return e2e::marked_texts(trace_of(dir), '<').size() >= 2;
    })) << "the dial answered";
    ASSERT_EQ(::write(terminal.master, key.data(), key.size()), 1);
    const run_result r = run.finish(30);
    EXPECT_EQ(peer.finish(10), 0);

    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]\nBell call break @ `jiro'.\a\n")
        << e2e::read_file(dir / "trace") << e2e::read_file(dir / "answer.log");
    EXPECT_EQ(r.status, 2);
    const std::vector<trace_line> trace = trace_of(dir);
    EXPECT_EQ(e2e::marked_texts(trace, '>'), (strings{"atz", "atdt0344445555;", "ath0;"}));
    EXPECT_NE(peer.messages().find("BYE sip:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SipLine, SipBreak, testing::Values("\x1b", "\x03"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[0] == '\x1b' ? "escape" : "ctrl_c");
                         });

// The account's password file: only its owner may read it; the password is nowhere else.
void write_auth(const scratch_dir& dir, const std::string& text, mode_t mode) {
    dir.write("sip.auth", text);
    ::chmod((dir / "sip.auth").c_str(), mode);
}

std::string everything_but_secrets(const scratch_dir& dir) {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "sip.auth" && name != "registrar.xml") {
            all += e2e::read_file(entry.path().string());
        }
    }
    return all;
}

// A registrar that challenges with 401 and checks the digest: the call follows the
// registration, and the password is in no output, trace or log.
TEST(SipLine, RegistersWithTheDigestOfThePasswordFile) {
    NEED_TOOLS("sipp");
    scratch_dir dir;
    example_data(dir, 3, 1);
    sipp_peer peer(dir, "registrar", {{"USER", "alice"}, {"PASSWORD", password}}, 2);
    ASSERT_TRUE(peer.ready());
    write_auth(dir, std::string("alice:") + password + "\n", 0600);
    program_run run(dir, {"one.grp"},
                    program_env(dir, "sip:alice@127.0.0.1:" + std::to_string(peer.port()),
                                {"KVDSIPAUTH=" + dir / "sip.auth"}));
    const run_result r = run.finish(60);
    EXPECT_EQ(peer.finish(10), 0) << "the digest checked, the unregistration taken";

    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(account_of_jiro(dir),
              "probably not paged: the modem answered BUSY to the dial (SIP 486 Busy Here)");
    const strings events = e2e::marked_texts(trace_of(dir), '=');
    EXPECT_TRUE(has_line(events, "SIP < SIP/2.0 401 Unauthorized"));
    EXPECT_EQ(count_starting(events, "SIP > REGISTER "), 3) << "challenged, answered, ended";
    EXPECT_TRUE(has_line(events, "SIP < SIP/2.0 486 Busy Here"));
    EXPECT_EQ(everything_but_secrets(dir).find(password), std::string::npos);
}

TEST(SipLine, WrongPasswordEndsTheStart) {
    NEED_TOOLS("sipp");
    scratch_dir dir;
    example_data(dir, 3, 1);
    sipp_peer peer(dir, "registrar", {{"USER", "alice"}, {"PASSWORD", password}});
    ASSERT_TRUE(peer.ready());
    write_auth(dir, "alice:not-the-password\n", 0600);
    program_run run(dir, {"one.grp"},
                    program_env(dir, "sip:alice@127.0.0.1:" + std::to_string(peer.port()),
                                {"KVDSIPAUTH=" + dir / "sip.auth"}));
    const run_result r = run.finish(30);
    peer.finish(10);

    EXPECT_EQ(r.out, banner + "SIP registration of alice at 127.0.0.1 failed: 403 Forbidden.\a\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(everything_but_secrets(dir).find("not-the-password"), std::string::npos);
}

struct auth_file_case {
    const char* name;
    const char* text;
    mode_t mode;
    const char* message_end;
};

class SipAuthFile : public testing::TestWithParam<auth_file_case> {};

// A password file that others may read, or that holds none, is refused before any traffic.
TEST_P(SipAuthFile, RefusedAtTheStart) {
    const auth_file_case& c = GetParam();
    scratch_dir dir;
    example_data(dir, 3, 1);
    write_auth(dir, c.text, c.mode);
    program_run run(dir, {"one.grp"},
                    program_env(dir, "sip:alice@127.0.0.1:9", {"KVDSIPAUTH=" + dir / "sip.auth"}));
    const run_result r = run.finish(30);
    EXPECT_EQ(r.out, banner + "SIP password file `" + dir / "sip.auth" + "' " + c.message_end);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    SipLine, SipAuthFile,
    testing::Values(
        auth_file_case{"group_readable", "s3cret\n", 0640,
                       "may be read or changed by others than its owner (chmod 600 it).\a\n"},
        auth_file_case{"world_readable", "alice:s3cret\n", 0604,
                       "may be read or changed by others than its owner (chmod 600 it).\a\n"},
        auth_file_case{"empty", "\n", 0600, "holds no password on its first line.\a\n"},
        auth_file_case{"user_only", "alice:\n", 0600, "holds no password on its first line.\a\n"}),
    [](const testing::TestParamInfo<auth_file_case>& info) { return info.param.name; });

struct tls_case {
    const char* name;
    bool trust_it;         // KVDSIP names the certificate as the CA file
    const char* cert_name; // the name the certificate is for
    const char* why;
};

class SipTls : public testing::TestWithParam<tls_case> {};

// A TLS server whose certificate nobody trusts, or that names another host, is refused: the
// call ends NO CARRIER and the trace says why.
TEST_P(SipTls, UntrustedCertificateRefused) {
    const tls_case& c = GetParam();
    NEED_TOOLS("openssl");
    scratch_dir dir;
    example_data(dir, 3, 1);
    e2e::program_options req;
    req.args = {"req",
                "-x509",
                "-newkey",
                "rsa:2048",
                "-nodes",
                "-days",
                "2",
                "-subj",
                std::string("/CN=") + c.cert_name,
                "-addext",
                std::string("subjectAltName=DNS:") + c.cert_name,
                "-keyout",
                dir / "key.pem",
                "-out",
                dir / "cert.pem"};
    req.env = {"PATH=/usr/bin:/bin"};
    ASSERT_EQ(e2e::run_program("/usr/bin/openssl", req).status, 0);
    const int port = free_port(SOCK_STREAM);
    background server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                       "-cert", dir / "cert.pem", "-key", dir / "key.pem", "-quiet"},
                      dir / "s_server.log", dir.path());
    ASSERT_TRUE(wait_until(5000, [&] { return port_taken(port, SOCK_STREAM); }));
    strings more;
    if (c.trust_it) {
        more.push_back("KVDSIP=cafile=" + dir / "cert.pem");
    }
    program_run run(
        dir, {"one.grp"},
        program_env(dir, "sip:127.0.0.1:" + std::to_string(port) + ";transport=tls", more));
    const run_result r = run.finish(60);
    server.stop();

    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(account_of_jiro(dir),
              std::string("probably not paged: the modem answered NO CARRIER to the dial (SIP TLS "
                          "certificate of 127.0.0.1 refused: ") +
                  c.why + ")");
    // libre's own complaint goes to the trace, never raw (in colour) to standard error.
    const std::string err = e2e::read_file(dir / "stderr");
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_EQ(err.find("tls: "), std::string::npos) << err;
    const std::vector<trace_line> trace = trace_of(dir);
    EXPECT_EQ(e2e::marked_texts(trace, '<'), (strings{"OK", "NO CARRIER", "ERROR", "OK"}));
    EXPECT_TRUE(has_line(e2e::marked_texts(trace, '='),
                         std::string("SIP TLS certificate of 127.0.0.1 refused: ") + c.why));
}

// A certificate that the CA file vouches for and that names the host carries the call.
TEST(SipLine, TrustedTlsCertificateCarriesTheCall) {
    NEED_TOOLS("baresip", "openssl");
    scratch_dir dir;
    const strings numbers = example_data(dir, 2, 6);
    e2e::program_options req;
    req.args = {"req",
                "-x509",
                "-newkey",
                "rsa:2048",
                "-nodes",
                "-days",
                "2",
                "-subj",
                "/CN=127.0.0.1",
                "-addext",
                "subjectAltName=IP:127.0.0.1",
                "-keyout",
                dir / "key.pem",
                "-out",
                dir / "cert.pem"};
    req.env = {"PATH=/usr/bin:/bin"};
    ASSERT_EQ(e2e::run_program("/usr/bin/openssl", req).status, 0);
    dir.write("both.pem", e2e::read_file(dir / "cert.pem") + e2e::read_file(dir / "key.pem"));
    baresip_phones phones(dir, numbers, dir / "both.pem");
    ASSERT_TRUE(phones.ready()) << phones.log();
    const std::string line =
        "sip:127.0.0.1:" + std::to_string(phones.port() + 1) + ";transport=tls";
    program_run run(dir, {"one.grp"},
                    program_env(dir, line, {"KVDSIP=cafile=" + dir / "cert.pem"}));
    const run_result r = run.finish(60);
    phones.stop();

    EXPECT_EQ(r.status, 0) << e2e::read_file(dir / "stderr");
    const std::vector<trace_line> trace = trace_of(dir);
    EXPECT_EQ(e2e::marked_texts(trace, '<'), (strings{"OK", "OK", "OK", "OK"}));
    EXPECT_EQ(keyed_digits(trace), "*2*24010378896979899##");
    EXPECT_EQ(phones.events_by_call(), strings{"*2*24010378896979899##"});
}

INSTANTIATE_TEST_SUITE_P(
    SipLine, SipTls,
    testing::Values(tls_case{"self_signed", false, "127.0.0.1", "self-signed certificate"},
                    tls_case{"other_host", true, "pbx.example", "IP address mismatch"}),
    [](const testing::TestParamInfo<tls_case>& info) { return info.param.name; });

} // namespace
