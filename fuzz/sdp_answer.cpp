// Fuzzes the SIP line's reading of the far end's session descriptions: the answer to our
// offer and the offers of re-INVITEs after it, as libre decodes them into the offer's
// session and the call's audio takes them (static payload types without rtpmap, directions,
// telephone-event ranges). The input's first byte picks KVDSIP's dtmf=; the rest holds the
// descriptions, split at NUL bytes, the first an answer, each further one a re-INVITE's offer.
// "@PORT" stands for a port of our own on 127.0.0.1, the one address frames are sent to.
// Every description leaves the call usable (a trace line naming the audio, every digit keyed
// as KVDSIP allows), held (no digit keyed) or unusable (a trace line saying why).
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <re.h>

#include "fuzz_support.h"
#include "line/sip_media.h"

namespace {

constexpr char keyed_digits[] = "0123456789*#";
constexpr line_time_ns tone_ns = 100 * sim_ms;
constexpr int frames_per_description = 3;
constexpr dtmf_mode modes[] = {dtmf_mode::automatic, dtmf_mode::events, dtmf_mode::inband};
constexpr char port_place[] = "@PORT";

// A socket of our own on 127.0.0.1 that takes the frames sent (and nothing else does).
struct frame_sink {
    int fd = -1;
    std::string port;
    std::string address;

    frame_sink() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            fuzz::fail("cannot bind the frame sink");
        }
        port = std::to_string(ntohs(a.sin_port));
        address = "127.0.0.1:" + port;
    }
    void drain() const {
        char buffer[2048];
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
};

// libre, the offer's session and a frame sink, made once for the process.
struct sdp_world {
    sa local{};
    frame_sink sink;

    sdp_world() {
        if (libre_init() != 0 || sa_set_str(&local, "127.0.0.1", 0) != 0) {
            fuzz::fail("cannot start libre");
        }
    }
};

sdp_world& world() {
    static sdp_world w;
    return w;
}

std::vector<std::string> descriptions_of(std::string_view input, const std::string& port) {
    std::vector<std::string> parts;
    while (true) {
        const std::size_t nul = input.find('\0');
        std::string part(input.substr(0, nul));
        for (std::size_t at = part.find(port_place); at != std::string::npos;
             at = part.find(port_place, at + port.size())) {
            part.replace(at, sizeof port_place - 1, port);
        }
        parts.push_back(std::move(part));
        if (nul == std::string_view::npos) {
            return parts;
        }
        input.remove_prefix(nul + 1);
    }
}

// Decodes `text` into the session, as the answer to our offer or as a far end's offer; false
// when libre cannot read it.
bool decode(sdp_session* session, const std::string& text, bool offer) {
    mbuf* mb = mbuf_alloc(text.size() + 1);
    bool ok =
        mb != nullptr &&
        mbuf_write_mem(mb, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) == 0;
    if (ok) {
        mb->pos = 0;
        ok = sdp_decode(session, mb, offer) == 0;
    }
    mem_deref(mb);
    return ok;
}

// Our own description after it: the offer or the answer, as the INVITE or the 200 carries it.
void encode(sdp_session* session, bool offer) {
    mbuf* mb = nullptr;
    if (sdp_encode(&mb, session, offer) == 0) {
        fuzz::check(mbuf_get_left(mb) > 0, "an empty description of ours");
    }
    mem_deref(mb);
}

void check_terms(sip_media& media, const sip_media_terms& terms, dtmf_mode mode) {
    fuzz::check(!terms.note.empty(), "a description taken without a trace line");
    line_time_ns t = 0;
    for (const char* d = keyed_digits; *d != '\0'; ++d, t += 2 * tone_ns) {
        std::string why;
        const bool keyed = media.key(*d, t, tone_ns, why);
        fuzz::check(keyed || !why.empty(), "a digit refused without a reason");
        switch (terms.terms) {
        case sip_terms::usable:
            fuzz::check(terms.note.rfind("SIP audio ", 0) == 0, "usable audio not named");
            fuzz::check(keyed || mode == dtmf_mode::events, "a digit refused on usable audio");
            break;
        case sip_terms::held:
            fuzz::check(!keyed, "a digit keyed into a held call");
            break;
        case sip_terms::unusable:
            break;
        }
    }
}

void send_frames(sip_media& media, const sip_media_terms& terms) {
    const sdp_world& w = world();
    if (terms.terms != sip_terms::usable ||
        terms.note.find(" to " + w.sink.address + ",") == std::string::npos) {
        return;
    }
    for (int k = 0; k < frames_per_description; ++k) {
        fuzz::check(media.frame(sip_clock_ms()) != sip_frame::idle, "no frame on usable audio");
    }
    w.sink.drain();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    sdp_world& w = world();
    sip_settings settings;
    settings.dtmf = modes[data[0] % (sizeof modes / sizeof modes[0])];
    sdp_session* session = nullptr;
    if (sdp_session_alloc(&session, &w.local) != 0) {
        fuzz::fail("cannot make the offer's session");
    }
    std::string error;
    std::unique_ptr<sip_media> media = sip_media::open(w.local, session, settings, error);
    fuzz::check(media != nullptr, error.c_str());
    encode(session, true);
    media->call_up();
    bool first = true;
    for (const std::string& text :
         descriptions_of(fuzz::bytes_of(data + 1, size - 1), w.sink.port)) {
        if (decode(session, text, !first)) {
            const sip_media_terms terms = media->take_answer();
            check_terms(*media, terms, settings.dtmf);
            send_frames(*media, terms);
            if (!first && terms.terms != sip_terms::unusable) {
                encode(session, false);
            }
        }
        first = false;
    }
    media->hang_up();
    media.reset();
    mem_deref(session);
    return 0;
}
