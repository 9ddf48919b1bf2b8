// Fuzzes the SIP line's reading of the far end's responses to an INVITE: the user agent
// (libre on its own thread, as the line runs it) places a call to a far end of ours, which
// answers with the input's responses, split at NUL bytes, each "CODE REASON", its own header
// lines, an empty line and its body (an SDP answer, say); Via, From, To, Call-ID and CSeq are
// copied from the request as a server does. The far end then takes what comes (ACK, BYE,
// CANCEL, the INVITE of a redirect followed) and the call is hung up. Whatever the responses,
// every INVITE goes to a plain number (a redirect elsewhere is not followed) and every word
// of the far end the account is given is printable ASCII. The process runs in a network
// namespace of its own with only its loopback: no request of a fuzzed Contact leaves it.
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "line/sip_media.h"
#include "line/sip_signalling.h"

namespace {

constexpr std::uint16_t server_port = 5060;
constexpr char number[] = "0312345678";
constexpr int invite_wait_ms = 500;
constexpr int reaction_wait_ms = 3;
constexpr int hang_up_wait_ms = 10;
constexpr std::size_t datagram_capacity = 65536;
constexpr char first_printable = ' ';
constexpr char last_printable = '~';

// A request of the user agent as the far end reads it.
struct request {
    std::string method;
    std::string uri;
    std::vector<std::string> dialog_headers; // Via, From, To, Call-ID, CSeq lines as sent
    sockaddr_in from{};
};

std::string lower(std::string text) {
    for (char& ch : text) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return text;
}

bool is_dialog_header(const std::string& line) {
    const std::string name = lower(line.substr(0, line.find(':')));
    for (const char* h : {"via", "v", "from", "f", "to", "t", "call-id", "i", "cseq"}) {
        if (name == h) {
            return true;
        }
    }
    return false;
}

request read_request(const std::string& text, const sockaddr_in& from) {
    request r;
    r.from = from;
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        if (line.empty()) {
            break;
        }
        if (first) {
            r.method = line.substr(0, line.find(' '));
            const std::size_t uri_start = line.find(' ') + 1;
            r.uri = line.substr(uri_start, line.find(' ', uri_start) - uri_start);
            first = false;
        } else if (is_dialog_header(line)) {
            r.dialog_headers.push_back(line);
        }
    }
    return r;
}

// The user part of a request URI, "sip:USER@HOST...".
std::string uri_user(const std::string& uri) {
    const std::size_t colon = uri.find(':');
    const std::size_t at = uri.find('@');
    return colon == std::string::npos || at == std::string::npos || at < colon
               ? std::string()
               : uri.substr(colon + 1, at - colon - 1);
}

bool is_plain_number(std::string n) {
    if (!n.empty() && n[0] == '+') {
        n.erase(0, 1);
    }
    return !n.empty() && n.find_first_not_of("0123456789") == std::string::npos;
}

bool printable(std::string_view text) {
    for (const char ch : text) {
        if (ch < first_printable || ch > last_printable) {
            return false;
        }
    }
    return true;
}

std::string crlf_lines(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '\n') {
            out += "\r\n";
        } else {
            out += ch;
        }
    }
    return out;
}

// The far end's words and the user agent's events, from libre's thread.
class recorded_events final : public sip_dialogue_events {
  public:
    void note(std::string_view) override {}
    void refused(std::string_view why) override {
        const std::lock_guard<std::mutex> hold(mutex_);
        all_printable_ = all_printable_ && printable(why);
    }
    sip_media_terms answer_received() override {
        return media ? media->take_answer() : sip_media_terms{};
    }
    void call_up() override {
        if (media) {
            media->call_up();
        }
    }
    void call_over() override {
        if (media) {
            media->stop();
        }
    }
    bool all_printable() {
        const std::lock_guard<std::mutex> hold(mutex_);
        return all_printable_;
    }

    std::unique_ptr<sip_media> media;

  private:
    std::mutex mutex_;
    bool all_printable_ = true;
};

// The loopback of a network namespace of the process' own, up: as root, or in a user
// namespace of its own where the system allows one.
void own_network() {
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        fuzz::fail("sip_response needs a network namespace of its own: run it as root, or "
                   "allow user namespaces");
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", sizeof ifr.ifr_name - 1);
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
        fuzz::fail("cannot read the loopback's flags");
    }
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) {
        fuzz::fail("cannot bring the loopback up");
    }
    close(fd);
}

class far_end {
  public:
    far_end() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(server_port);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            fuzz::fail("cannot bind the far end");
        }
    }

    // The next request within `wait_ms`; false when none came.
    bool next(int wait_ms, request& into) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) {
            return false;
        }
        std::string buffer(datagram_capacity, '\0');
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) {
            return false;
        }
        buffer.resize(static_cast<std::size_t>(n));
        if (buffer.rfind("SIP/2.0 ", 0) == 0) {
            into = {};
            into.method = "response";
            return true;
        }
        into = read_request(buffer, from);
        return true;
    }

    // A response to `r`: `status` ("486 Busy Here"), the extra header lines and the body.
    void respond(const request& r, const std::string& status, const std::string& headers,
                 const std::string& body) {
        std::string text = "SIP/2.0 " + status + "\r\n";
        for (const std::string& h : r.dialog_headers) {
            text += h;
            const std::string name = lower(h.substr(0, h.find(':')));
            if ((name == "to" || name == "t") && h.find(";tag=") == std::string::npos &&
                status.rfind("100", 0) != 0) {
                text += ";tag=far";
            }
            text += "\r\n";
        }
        text += headers;
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&r.from),
               sizeof r.from);
    }

  private:
    int fd_ = -1;
};

// The user agent, its far end and its audio, made once for the process.
struct sip_world {
    recorded_events events;
    far_end far;
    std::unique_ptr<sip_signalling> agent;

    sip_world() {
        sip_settings settings;
        settings.host = "127.0.0.1";
        settings.port = server_port;
        std::string error;
        agent = sip_signalling::start(settings, events, error);
        fuzz::check(agent != nullptr, error.c_str());
        events.media = sip_media::open(agent->local(), agent->offer(), settings, error);
        fuzz::check(events.media != nullptr, error.c_str());
        agent->run();
    }
};

sip_world& world() {
    static sip_world w;
    return w;
}

// One response of the input: "CODE REASON", header lines, an empty line, the body.
struct scripted_response {
    std::string status;
    std::string headers;
    std::string body;
};

std::vector<scripted_response> responses_of(std::string_view input) {
    std::vector<scripted_response> out;
    while (!input.empty()) {
        const std::size_t nul = input.find('\0');
        const std::string part(input.substr(0, nul));
        input = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);
        scripted_response r;
        const std::size_t status_end = std::min(part.find('\n'), part.size());
        r.status = part.substr(0, status_end);
        const std::size_t body_at = part.find("\n\n", status_end);
        const std::size_t headers_from = std::min(status_end + 1, part.size());
        if (body_at == std::string::npos) {
            r.headers = crlf_lines(part.substr(headers_from));
        } else {
            r.headers = crlf_lines(part.substr(headers_from, body_at + 1 - headers_from));
            r.body = crlf_lines(part.substr(body_at + 2));
        }
        if (!r.headers.empty() && !r.headers.ends_with("\r\n")) {
            r.headers += "\r\n";
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Takes the user agent's requests for `wait_ms` each: a new INVITE must go to a plain number
// and becomes the one answered; a BYE or CANCEL is answered 200, the INVITE it cancels 487.
void take_requests(far_end& far, request& invite, int wait_ms) {
    request r;
    while (far.next(wait_ms, r)) {
        if (r.method == "INVITE") {
            fuzz::check(is_plain_number(uri_user(r.uri)), "an INVITE to no plain number");
            invite = r;
        } else if (r.method == "BYE" || r.method == "CANCEL" || r.method == "OPTIONS") {
            far.respond(r, "200 OK", "", "");
            if (r.method == "CANCEL") {
                far.respond(invite, "487 Request Terminated", "", "");
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    own_network();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sip_world& w = world();
    {
        const sip_lock hold;
        w.agent->place_call(number);
    }
    // What the last call still sends (a retransmitted BYE, an ACK, the INVITE of a redirect it
    // followed late) may come first.
    request invite;
    while (invite.method != "INVITE" || uri_user(invite.uri) != number) {
        if (!w.far.next(invite_wait_ms, invite)) {
            fuzz::fail("no INVITE came");
        }
        if (invite.method == "BYE" || invite.method == "CANCEL") {
            w.far.respond(invite, "200 OK", "", "");
        }
        fuzz::check(invite.method != "INVITE" || is_plain_number(uri_user(invite.uri)),
                    "an INVITE to no plain number");
    }
    for (const scripted_response& r : responses_of(fuzz::bytes_of(data, size))) {
        w.far.respond(invite, r.status, r.headers, r.body);
        take_requests(w.far, invite, reaction_wait_ms);
    }
    {
        const sip_lock hold;
        w.agent->hang_up();
    }
    take_requests(w.far, invite, hang_up_wait_ms);
    fuzz::check(w.events.all_printable(), "the far end's words given to the account unprintable");
    return 0;
}
