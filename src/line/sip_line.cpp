// The SIP user agent behind the modem. libre's loop runs on a thread of its own; every call
// from the machine's thread takes libre's lock (re_thread_enter/leave), and so do libre's own
// handlers, so the agent's state needs no other lock. A 20 ms tick sends the RTP frames (PCMU
// or PCMA silence or tones, or telephone-events) and keeps the loop from sleeping past a timer
// set from the machine's thread.
#include "line/sip_line.h"

#include "phone/dtmf_audio.h"
#include "phone/line_trace.h"
#include "platform/console.h"

// libre is built with OpenSSL; its header then also declares the TLS context accessor.
#define USE_OPENSSL 1
#include <re.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <spandsp.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <pthread.h>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::uint32_t frame_ms = 20;
constexpr int samples_per_frame = 160; // 20 ms at 8000 Hz
constexpr std::uint8_t pt_pcmu = 0;
constexpr std::uint8_t pt_pcma = 8;
constexpr int telephone_event_pt = 101;
constexpr const char telephone_event_id[] = "101";
// RFC 4733 section 2.3: the end bit, the volume (-10 dBm0, as a touch-tone generator's level)
// and how often the final packet of an event goes (section 2.5.1.4: three times).
constexpr std::uint8_t event_end_bit = 0x80;
constexpr std::uint8_t event_volume = 10;
constexpr int event_end_packets = 3;
// A far end that sends no RTP for this long once the call is up has gone away.
constexpr std::uint64_t peer_silence_limit_ms = 5000;
// How long the start waits for the registrar, and the end for the last requests to finish.
constexpr std::uint64_t register_wait_ms = 10'000;
constexpr std::uint32_t close_wait_ms = 3000;
constexpr std::uint32_t register_expires_s = 600;
constexpr std::uint16_t rtp_port_low = 10'000;
constexpr std::uint16_t rtp_port_high = 49'999;
constexpr std::size_t trace_line_capacity = 200;
constexpr std::size_t uri_capacity = 512;
// The contact and caller user part when no account is given.
constexpr const char anonymous_user[] = "kelvadin";
constexpr const char user_agent[] = "kelvadin";

std::uint64_t mono_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

enum sip_transp transp_of(sip_transport t) {
    switch (t) {
    case sip_transport::udp:
        return SIP_TRANSP_UDP;
    case sip_transport::tcp:
        return SIP_TRANSP_TCP;
    case sip_transport::tls:
        return SIP_TRANSP_TLS;
    }
    return SIP_TRANSP_UDP;
}

// The numeric address of host:port, resolved once at the start.
bool resolve(const std::string& host, std::uint16_t port, sa& out) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    sa_init(&out, AF_UNSPEC);
    const int err = sa_set_sa(&out, found->ai_addr);
    freeaddrinfo(found);
    if (err != 0) {
        return false;
    }
    sa_set_port(&out, port);
    return true;
}

// The local address the host routes toward `to`: the one to offer in SIP and SDP.
bool local_address_toward(const sa& to, sa& local) {
    const int fd = ::socket(sa_af(&to), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool ok = ::connect(fd, &to.u.sa, to.len) == 0;
    sa_init(&local, sa_af(&to));
    socklen_t len = sizeof local.u;
    ok = ok && ::getsockname(fd, &local.u.sa, &len) == 0;
    ::close(fd);
    local.len = len;
    sa_set_port(&local, 0);
    return ok;
}

// Only the first line of a message goes into the trace: the request or status line. Its
// headers (an Authorization among them) never do.
std::string first_line(const std::uint8_t* pkt, std::size_t len) {
    std::string line;
    for (std::size_t i = 0; i < len && line.size() < trace_line_capacity; ++i) {
        if (pkt[i] == '\r' || pkt[i] == '\n') {
            break;
        }
        line.push_back(static_cast<char>(pkt[i]));
    }
    return line;
}

} // namespace

struct sip_line::agent {
    sip_settings settings;

    // libre objects, created at the start and released after the loop stopped.
    dnsc* dns = nullptr;
    sip* stack = nullptr;
    tls* tls_context = nullptr;
    sipsess_sock* sess_sock = nullptr;
    sipreg* reg = nullptr;
    sipsess* session = nullptr;
    sdp_session* sdp = nullptr;
    sdp_media* media = nullptr;
    struct rtp_sock* rtp = nullptr;
    mbuf* frame = nullptr;
    tmr tick{};
    tmr close_guard{};
    dtmf_audio tones;

    sa server{};
    sa local{};
    std::string route;
    std::string from_uri;
    std::string domain; // host[:port] of the request URIs
    std::thread loop;

    // The call, under libre's lock.
    call_progress state = call_progress::none;
    std::vector<sip_call_outcome> calls;
    bool media_ready = false;
    sa remote_rtp{};
    std::uint8_t audio_pt = pt_pcmu;
    int event_pt = -1; // the far end's telephone-event payload type, or -1
    bool send_events = false;
    std::uint64_t last_rtp_ms = 0;
    std::uint64_t next_tick_ms = 0;
    std::uint32_t timestamp = 0;
    bool first_frame = true;
    // A digit as a telephone-event (RFC 4733 section 2.5): a packet each frame while its tone
    // lasts, the duration growing from the event's start timestamp, then the final packet
    // three times. Each digit goes as long as the modem keys it, so the far end hears the
    // digits at the modem's pace and none is left over when the call ends.
    struct wire_event {
        int code = -1; // none
        std::uint32_t start_timestamp = 0;
        std::uint32_t samples = 0;      // the tone's length
        std::uint32_t sent_samples = 0; // the duration of the last packet sent
        int ends_left = event_end_packets;
        bool started = false;
    };
    wire_event event;
    std::vector<std::int16_t> tone_samples; // the in-band digit being keyed
    std::size_t tone_played = 0;

    // Registration, under libre's lock.
    enum class reg_state { none, pending, done, failed };
    reg_state registration = reg_state::none;
    std::string reg_failure;

    // Trace lines, and the far end's refusals of calls ("SIP 486 Busy Here"), waiting for the
    // machine's thread, under libre's lock.
    std::vector<std::string> notes;
    std::vector<std::string> refusals;
    std::string tls_failure;

    ~agent();
    bool start(std::string& error);
    // Ends what is still up (BYE, CANCEL, unregistering) and stops the loop.
    void stop();
    bool set_up_tls(std::string& error);
    bool register_account(std::string& error);
    void note(std::string_view text) { notes.emplace_back(text); }

    sip_call_outcome* current() { return calls.empty() ? nullptr : &calls.back(); }
    void call_ended(call_progress result, std::uint16_t status, const std::string& reason);
    void hang_up();
    void send_frame();
    void send_event_packet(bool final);
    void end_event_now();
    void fill_audio(std::int16_t* samples);
    void take_answer();
    void on_tick();
};

namespace {

// libre's handlers: C callbacks with the agent as their argument.

int auth_handler(char** username, char** password, const char* realm, void* arg) {
    (void)realm;
    auto* a = static_cast<sip_line::agent*>(arg);
    if (a->settings.password.empty()) {
        return EAUTH;
    }
    int err = str_dup(username, a->settings.auth_user.c_str());
    err |= str_dup(password, a->settings.password.c_str());
    return err;
}

void trace_handler(bool tx, enum sip_transp tp, const struct sa* src, const struct sa* dst,
                   const std::uint8_t* pkt, size_t len, void* arg) {
    (void)tp;
    (void)src;
    (void)dst;
    auto* a = static_cast<sip_line::agent*>(arg);
    a->note(std::string("SIP ") + (tx ? "> " : "< ") + first_line(pkt, len));
}

void exit_handler(void* arg) {
    (void)arg;
    re_cancel();
}

void close_guard_handler(void* arg) {
    (void)arg;
    re_cancel();
}

void tick_handler(void* arg) {
    static_cast<sip_line::agent*>(arg)->on_tick();
}

void register_handler(int err, const struct sip_msg* msg, void* arg) {
    auto* a = static_cast<sip_line::agent*>(arg);
    if (a->registration != sip_line::agent::reg_state::pending) {
        return;
    }
    char text[trace_line_capacity];
    if (err != 0 || msg == nullptr) {
        re_snprintf(text, sizeof text, "%m", err);
        a->reg_failure = text;
        a->registration = sip_line::agent::reg_state::failed;
        return;
    }
    if (msg->scode >= 300) {
        re_snprintf(text, sizeof text, "%u %r", msg->scode, &msg->reason);
        a->reg_failure = text;
        a->registration = sip_line::agent::reg_state::failed;
        return;
    }
    if (msg->scode >= 200) {
        a->registration = sip_line::agent::reg_state::done;
    }
}

void incoming_handler(const struct sip_msg* msg, void* arg) {
    // The modem never answers calls: an incoming one is turned away.
    auto* a = static_cast<sip_line::agent*>(arg);
    (void)sip_treply(nullptr, a->stack, msg, 486, "Busy Here");
}

int answer_handler(const struct sip_msg* msg, void* arg) {
    auto* a = static_cast<sip_line::agent*>(arg);
    const int err = sdp_decode(a->sdp, msg->mb, false);
    if (err != 0) {
        return err;
    }
    a->take_answer();
    return 0;
}

void established_handler(const struct sip_msg* msg, void* arg) {
    (void)msg;
    auto* a = static_cast<sip_line::agent*>(arg);
    if (a->state != call_progress::calling) {
        return;
    }
    a->state = call_progress::answered;
    a->last_rtp_ms = mono_ms();
    if (sip_call_outcome* c = a->current()) {
        c->result = call_progress::answered;
        c->status = 200;
        c->reason = "OK";
    }
}

void closed_handler(int err, const struct sip_msg* msg, void* arg) {
    auto* a = static_cast<sip_line::agent*>(arg);
    a->session = static_cast<sipsess*>(mem_deref(a->session));
    a->media_ready = false;
    char text[trace_line_capacity];
    if (msg != nullptr && !msg->req && msg->scode >= 300) {
        re_snprintf(text, sizeof text, "%r", &msg->reason);
        if (a->state == call_progress::calling) {
            a->refusals.push_back("SIP " + std::to_string(msg->scode) + " " + text);
        }
        const bool busy = msg->scode == 486 || msg->scode == 600;
        a->call_ended(busy ? call_progress::busy : call_progress::no_carrier, msg->scode, text);
        return;
    }
    if (msg != nullptr && msg->req) {
        re_snprintf(text, sizeof text, "%r from the far end", &msg->met);
    } else {
        re_snprintf(text, sizeof text, "%m", err);
    }
    const std::string why = a->tls_failure.empty() ? text : a->tls_failure;
    a->call_ended(call_progress::no_carrier, 0, why);
}

void rtp_handler(const struct sa* src, const struct rtp_header* hdr, struct mbuf* mb, void* arg) {
    (void)src;
    (void)hdr;
    (void)mb;
    static_cast<sip_line::agent*>(arg)->last_rtp_ms = mono_ms();
}

// TLS: the server's certificate must chain to a trusted CA and name the host; libre's own
// check accepts any certificate.
int verify_handler(int ok, X509_STORE_CTX* store) {
    if (ok != 0) {
        return ok;
    }
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* a = static_cast<sip_line::agent*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (a != nullptr && a->tls_failure.empty()) {
        a->tls_failure = std::string("TLS certificate of ") + a->settings.host + " refused: " +
                         X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
        a->note("SIP " + a->tls_failure);
    }
    return 0;
}

// The loop thread takes no signals: breaks go to the program's own handlers.
void run_loop() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    re_main(nullptr);
}

class re_lock_guard {
  public:
    re_lock_guard() { re_thread_enter(); }
    ~re_lock_guard() { re_thread_leave(); }
    re_lock_guard(const re_lock_guard&) = delete;
    re_lock_guard& operator=(const re_lock_guard&) = delete;
};

} // namespace

bool sip_line::agent::set_up_tls(std::string& error) {
    if (tls_alloc(&tls_context, TLS_METHOD_SSLV23, nullptr, nullptr) != 0) {
        error = "Cannot set up TLS for the SIP line.\a\n";
        return false;
    }
    SSL_CTX* ctx = tls_openssl_context(tls_context);
    const bool loaded =
        settings.ca_file.empty()
            ? SSL_CTX_set_default_verify_paths(ctx) == 1
            : SSL_CTX_load_verify_locations(ctx, settings.ca_file.c_str(), nullptr) == 1;
    if (!loaded) {
        error = "Cannot read the CA certificates `" +
                (settings.ca_file.empty() ? std::string("(system store)") : settings.ca_file) +
                "' for the SIP line.\a\n";
        return false;
    }
    SSL_CTX_set_app_data(ctx, this);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_handler);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    sa numeric{};
    const bool is_address = sa_set_str(&numeric, settings.host.c_str(), 0) == 0;
    const int set = is_address ? X509_VERIFY_PARAM_set1_ip_asc(param, settings.host.c_str())
                               : X509_VERIFY_PARAM_set1_host(param, settings.host.c_str(), 0);
    if (set != 1) {
        error = "Cannot set up TLS for the SIP line.\a\n";
        return false;
    }
    return true;
}

bool sip_line::agent::start(std::string& error) {
    const std::uint16_t port = sip_server_port(settings);
    const std::string& next_hop = settings.proxy_host.empty() ? settings.host : settings.proxy_host;
    sip_settings proxy;
    proxy.transport = settings.transport;
    proxy.port = settings.proxy_port;
    const std::uint16_t next_port = settings.proxy_host.empty() ? port : sip_server_port(proxy);
    if (!resolve(next_hop, next_port, server)) {
        error = "Cannot find SIP server " + next_hop + ".\a\n";
        return false;
    }
    if (!local_address_toward(server, local)) {
        error = "No route to SIP server " + next_hop + ".\a\n";
        return false;
    }
    char text[uri_capacity];
    re_snprintf(text, sizeof text, "sip:%J;transport=%s", &server,
                sip_transport_name(settings.transport));
    route = text;
    const bool ipv6 = settings.host.find(':') != std::string::npos;
    domain = ipv6 ? "[" + settings.host + "]" : settings.host;
    if (settings.port != 0) {
        domain.append(1, ':').append(std::to_string(settings.port));
    }
    from_uri = "sip:" + (settings.user.empty() ? std::string(anonymous_user) : settings.user) +
               "@" + domain;

    // Every request goes by the numeric route, so the resolver is never asked.
    int err = dnsc_alloc(&dns, nullptr, nullptr, 0);
    if (err == 0 && settings.transport == sip_transport::tls && !set_up_tls(error)) {
        return false;
    }
    err = err != 0 ? err : sip_alloc(&stack, dns, 32, 32, 32, user_agent, exit_handler, this);
    if (err == 0) {
        sip_set_trace_handler(stack, trace_handler);
        err = settings.transport == sip_transport::tls
                  ? sip_transp_add(stack, SIP_TRANSP_TLS, &local, tls_context)
                  : sip_transp_add(stack, transp_of(settings.transport), &local);
    }
    err = err != 0 ? err : sipsess_listen(&sess_sock, stack, 32, incoming_handler, this);
    err = err != 0 ? err : sdp_session_alloc(&sdp, &local);
    err = err != 0 ? err
                   : rtp_listen(&rtp, IPPROTO_UDP, &local, rtp_port_low, rtp_port_high, false,
                                rtp_handler, nullptr, this);
    err = err != 0 ? err : sdp_media_add(&media, sdp, "audio", sa_port(rtp_local(rtp)), "RTP/AVP");
    if (err == 0) {
        err |= sdp_format_add(nullptr, media, false, "0", "PCMU", 8000, 1, nullptr, nullptr,
                              nullptr, false, nullptr);
        err |= sdp_format_add(nullptr, media, false, "8", "PCMA", 8000, 1, nullptr, nullptr,
                              nullptr, false, nullptr);
        err |= sdp_format_add(nullptr, media, false, telephone_event_id, telev_rtpfmt, 8000, 1,
                              nullptr, nullptr, nullptr, false, "0-15");
        sdp_media_set_lattr(media, true, "ptime", "%u", frame_ms);
    }
    frame = err != 0 ? nullptr : mbuf_alloc(RTP_HEADER_SIZE + samples_per_frame);
    if (err != 0 || frame == nullptr) {
        re_snprintf(text, sizeof text, "%m", err);
        error = std::string("Cannot start the SIP line: ") + text + ".\a\n";
        return false;
    }
    next_tick_ms = mono_ms() + frame_ms;
    tmr_start(&tick, frame_ms, tick_handler, this);
    loop = std::thread(run_loop);
    return true;
}

bool sip_line::agent::register_account(std::string& error) {
    {
        re_lock_guard lock;
        const std::string registrar = "sip:" + domain;
        const char* routes[] = {route.c_str()};
        registration = reg_state::pending;
        const int err =
            sipreg_register(&reg, stack, registrar.c_str(), from_uri.c_str(), nullptr,
                            from_uri.c_str(), register_expires_s, settings.user.c_str(), routes, 1,
                            0, auth_handler, this, false, register_handler, this, nullptr, nullptr);
        if (err != 0) {
            registration = reg_state::failed;
            char text[trace_line_capacity];
            re_snprintf(text, sizeof text, "%m", err);
            reg_failure = text;
        }
    }
    const std::uint64_t give_up = mono_ms() + register_wait_ms;
    for (;;) {
        {
            re_lock_guard lock;
            if (registration == reg_state::done) {
                return true;
            }
            if (registration == reg_state::failed || mono_ms() >= give_up) {
                const std::string why = !tls_failure.empty()   ? tls_failure
                                        : !reg_failure.empty() ? reg_failure
                                                               : "no answer";
                error = "SIP registration of " + settings.user + " at " + settings.host +
                        " failed: " + why + ".\a\n";
                reg = static_cast<sipreg*>(mem_deref(reg));
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(frame_ms));
    }
}

void sip_line::agent::stop() {
    if (loop.joinable()) {
        {
            re_lock_guard lock;
            session = static_cast<sipsess*>(mem_deref(session));
            reg = static_cast<sipreg*>(mem_deref(reg));
            tmr_cancel(&tick);
            tmr_start(&close_guard, close_wait_ms, close_guard_handler, nullptr);
            sip_close(stack, false);
        }
        loop.join();
    }
}

sip_line::agent::~agent() {
    stop();
    tmr_cancel(&close_guard);
    tmr_cancel(&tick);
    mem_deref(session);
    mem_deref(reg);
    mem_deref(sess_sock);
    mem_deref(stack);
    mem_deref(media);
    mem_deref(sdp);
    mem_deref(rtp);
    mem_deref(frame);
    mem_deref(tls_context);
    mem_deref(dns);
    // The password goes with the agent.
    std::fill(settings.password.begin(), settings.password.end(), '\0');
}

void sip_line::agent::call_ended(call_progress result, std::uint16_t status,
                                 const std::string& reason) {
    const bool was_up = state == call_progress::answered;
    if (state == call_progress::none) {
        return;
    }
    state = result;
    media_ready = false;
    sip_call_outcome* c = current();
    if (c == nullptr) {
        return;
    }
    c->result = result;
    c->lost = was_up;
    if (!was_up) {
        c->status = status;
    }
    c->reason = reason;
}

// BYE once the call is up, CANCEL while it rings: libre's session sends either as it goes.
void sip_line::agent::hang_up() {
    // The digit on the wire ends before the BYE, so that the far end does not hold it down.
    end_event_now();
    if (state == call_progress::calling) {
        if (sip_call_outcome* c = current()) {
            c->no_answer = true;
            c->reason = "hung up while ringing";
        }
    }
    session = static_cast<sipsess*>(mem_deref(session));
    state = call_progress::none;
    media_ready = false;
    tone_samples.clear();
    tone_played = 0;
    event = {};
}

void sip_line::agent::take_answer() {
    const sdp_format* pcmu = sdp_media_rformat(media, "PCMU");
    const sdp_format* pcma = sdp_media_rformat(media, "PCMA");
    const sdp_format* event_format = sdp_media_rformat(media, telev_rtpfmt);
    const sa* raddr = sdp_media_raddr(media);
    if ((pcmu == nullptr && pcma == nullptr) || raddr == nullptr || !sa_isset(raddr, SA_ALL)) {
        note("SIP answer without PCMU or PCMA audio");
        return;
    }
    audio_pt = pcmu != nullptr ? pt_pcmu : pt_pcma;
    event_pt = event_format != nullptr ? event_format->pt : -1;
    send_events = settings.dtmf == dtmf_mode::events ||
                  (settings.dtmf == dtmf_mode::automatic && event_pt >= 0);
    if (settings.dtmf == dtmf_mode::events && event_pt < 0) {
        event_pt = telephone_event_pt;
    }
    remote_rtp = *raddr;
    media_ready = true;
    first_frame = true;
    event = {};
    char text[trace_line_capacity];
    re_snprintf(text, sizeof text, "SIP audio %s to %J, digits as %s",
                audio_pt == pt_pcmu ? "PCMU" : "PCMA", &remote_rtp,
                send_events ? "telephone-events" : "in-band tones");
    note(text);
}

// A tone lasts its samples exactly, however the ticks fall; the rest of a frame is silence.
void sip_line::agent::fill_audio(std::int16_t* samples) {
    const std::size_t left = tone_samples.size() - tone_played;
    const std::size_t made = std::min(left, static_cast<std::size_t>(samples_per_frame));
    std::copy_n(tone_samples.begin() + static_cast<std::ptrdiff_t>(tone_played), made, samples);
    tone_played += made;
    std::fill(samples + made, samples + samples_per_frame, std::int16_t{0});
}

// One packet of `event`: its code, the end bit and volume, and its duration in samples so far
// (RFC 4733 section 2.3), stamped with the event's start; the first one carries the marker.
void sip_line::agent::send_event_packet(bool final) {
    frame->pos = RTP_HEADER_SIZE;
    frame->end = RTP_HEADER_SIZE;
    mbuf_write_u8(frame, static_cast<std::uint8_t>(event.code));
    mbuf_write_u8(frame, static_cast<std::uint8_t>((final ? event_end_bit : 0) | event_volume));
    mbuf_write_u16(frame, htons(static_cast<std::uint16_t>(event.sent_samples)));
    frame->pos = RTP_HEADER_SIZE;
    const bool marker = !event.started;
    event.started = true;
    rtp_send(rtp, &remote_rtp, false, marker, static_cast<std::uint8_t>(event_pt),
             event.start_timestamp, frame);
}

// Ends the digit on the wire at once: the rest of its final packets, after a first packet if
// none went yet (a receiver takes an event whose packets are all final for the last one's).
void sip_line::agent::end_event_now() {
    if (event.code < 0) {
        return;
    }
    if (media_ready) {
        if (!event.started) {
            event.start_timestamp = timestamp;
            event.sent_samples = std::min<std::uint32_t>(samples_per_frame, event.samples);
            send_event_packet(false);
            timestamp += samples_per_frame;
        }
        event.sent_samples = event.samples;
        for (; event.ends_left > 0; --event.ends_left) {
            send_event_packet(true);
        }
    }
    event = {};
}

void sip_line::agent::send_frame() {
    if (send_events && event.code >= 0) {
        if (!event.started) {
            event.start_timestamp = timestamp;
        }
        const bool final = event.started && event.sent_samples >= event.samples;
        if (!final) {
            event.sent_samples = std::min(event.sent_samples + samples_per_frame, event.samples);
        }
        send_event_packet(final);
        if (final && --event.ends_left == 0) {
            event = {};
        }
        timestamp += samples_per_frame;
        return;
    }
    frame->pos = RTP_HEADER_SIZE;
    frame->end = RTP_HEADER_SIZE;
    std::int16_t samples[samples_per_frame];
    fill_audio(samples);
    std::uint8_t coded[samples_per_frame];
    for (int i = 0; i < samples_per_frame; ++i) {
        coded[i] = audio_pt == pt_pcmu ? linear_to_ulaw(samples[i]) : linear_to_alaw(samples[i]);
    }
    mbuf_write_mem(frame, coded, sizeof coded);
    frame->pos = RTP_HEADER_SIZE;
    rtp_send(rtp, &remote_rtp, false, first_frame, audio_pt, timestamp, frame);
    first_frame = false;
    timestamp += samples_per_frame;
}

void sip_line::agent::on_tick() {
    const std::uint64_t now = mono_ms();
    // Frames keep to the 20 ms grid of the start, however late a tick comes.
    next_tick_ms += frame_ms;
    if (next_tick_ms + frame_ms < now) {
        next_tick_ms = now + frame_ms;
    }
    tmr_start(&tick, next_tick_ms > now ? next_tick_ms - now : 0, tick_handler, this);
    if (state != call_progress::answered || !media_ready) {
        return;
    }
    if (now - last_rtp_ms > peer_silence_limit_ms) {
        note("SIP no RTP from the far end for " + std::to_string(peer_silence_limit_ms / 1000) +
             " s: call lost");
        session = static_cast<sipsess*>(mem_deref(session));
        call_ended(call_progress::no_carrier, 0, "no RTP from the far end");
        return;
    }
    send_frame();
}

std::unique_ptr<sip_line> sip_line::open(const sip_settings& settings, line_trace* trace,
                                         line_time_ns now) {
    static std::atomic<bool> initialised{false};
    if (!initialised.exchange(true)) {
        libre_init();
    }
    auto a = std::make_unique<agent>();
    a->settings = settings;
    std::string error;
    bool ok = a->start(error);
    std::unique_ptr<sip_line> line(new sip_line(std::move(a), trace));
    if (ok && !line->agent_->settings.user.empty()) {
        ok = line->agent_->register_account(error);
    }
    {
        re_lock_guard lock;
        line->flush_trace(now);
    }
    if (!ok) {
        con_printf("%s", error.c_str());
        return nullptr;
    }
    return line;
}

sip_line::sip_line(std::unique_ptr<agent> a, line_trace* trace)
    : agent_(std::move(a)), trace_(trace) {}

sip_line::~sip_line() {
    run_ended(last_time_);
}

void sip_line::run_ended(line_time_ns t) {
    agent_->stop();
    flush_trace(t);
}

void sip_line::flush_trace(line_time_ns t) {
    last_time_ = t;
    for (const std::string& n : agent_->notes) {
        if (trace_ != nullptr) {
            trace_->event(t, n);
        }
    }
    agent_->notes.clear();
    for (const std::string& r : agent_->refusals) {
        if (trace_ != nullptr) {
            trace_->call_refused(t, r);
        }
    }
    agent_->refusals.clear();
}

void sip_line::off_hook(line_time_ns t) {
    re_lock_guard lock;
    flush_trace(t);
}

void sip_line::on_hook(line_time_ns t) {
    re_lock_guard lock;
    agent_->hang_up();
    flush_trace(t);
}

void sip_line::digit(char d, dial_method method, line_time_ns t, line_time_ns duration) {
    (void)method;
    re_lock_guard lock;
    agent& a = *agent_;
    flush_trace(t);
    if (a.state != call_progress::answered) {
        return;
    }
    if (a.send_events) {
        agent::wire_event keyed;
        keyed.code = telev_digit2code(d);
        keyed.samples =
            static_cast<std::uint32_t>(duration / sim_ms) * samples_per_frame / frame_ms;
        if (keyed.code < 0 || keyed.samples == 0) {
            return;
        }
        // The last digit's tone is over by now (a gap lies between digits); only its final
        // packets may still be going: the rest of them go first.
        a.end_event_now();
        a.event = keyed;
        return;
    }
    a.tone_samples.clear();
    a.tone_played = 0;
    a.tones.tone(d, duration, a.tone_samples);
}

void sip_line::dial_string_done(line_time_ns t) {
    re_lock_guard lock;
    flush_trace(t);
}

void sip_line::dial_aborted(line_time_ns t, const char* unkeyed) {
    (void)unkeyed;
    re_lock_guard lock;
    flush_trace(t);
}

void sip_line::place_call(line_time_ns t, const char* number) {
    re_lock_guard lock;
    agent& a = *agent_;
    a.hang_up();
    sip_call_outcome outcome;
    outcome.number = number;
    outcome.result = call_progress::calling;
    a.calls.push_back(outcome);
    a.state = call_progress::calling;
    a.media_ready = false;
    const std::string to = a.settings.uri_pattern.empty()
                               ? std::string("sip:") + number + "@" + a.domain
                               : sip_request_uri(a.settings.uri_pattern, number);
    const char* routes[] = {a.route.c_str()};
    const std::string& cuser = a.settings.user.empty() ? anonymous_user : a.settings.user;
    mbuf* offer = nullptr;
    int err = sdp_encode(&offer, a.sdp, true);
    if (err == 0) {
        err = sipsess_connect(&a.session, a.sess_sock, to.c_str(), nullptr, a.from_uri.c_str(),
                              cuser.c_str(), routes, 1, "application/sdp", offer, auth_handler, &a,
                              false, nullptr, answer_handler, nullptr, established_handler, nullptr,
                              nullptr, closed_handler, &a, nullptr);
    }
    mem_deref(offer);
    if (err != 0) {
        char text[trace_line_capacity];
        re_snprintf(text, sizeof text, "%m", err);
        a.note(std::string("SIP call to ") + to + " not placed: " + text);
        a.call_ended(call_progress::no_carrier, 0, text);
    }
    flush_trace(t);
}

call_progress sip_line::progress(line_time_ns t) {
    re_lock_guard lock;
    flush_trace(t);
    return agent_->state;
}

std::vector<sip_call_outcome> sip_line::outcomes() {
    re_lock_guard lock;
    return agent_->calls;
}
