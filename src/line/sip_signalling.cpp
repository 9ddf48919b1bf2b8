// The SIP user agent behind the modem. libre's loop runs on a thread of its own; every call
// from the machine's thread takes libre's lock (re_thread_enter/leave), and so do libre's own
// handlers, so the agent's state needs no other lock. Only the first line of each message
// goes into the trace; the password never leaves the settings. libre follows every 3xx and
// leaves a 2xx it cannot make a dialog of unacknowledged: the redirect's target is checked
// as the message arrives, before libre acts on it, and such a 2xx gets its ACK and BYE here.
#include "line/sip_signalling.h"

// libre is built with OpenSSL; its header then also declares the TLS context accessor.
#define USE_OPENSSL 1
#include <re.h>
// re_dbg.h asks for the module's name and level of its own macros, which are not used here.
#define DEBUG_MODULE "kelvadin"
#define DEBUG_LEVEL 0
#include <re_dbg.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// How long the start waits for the registrar, how often it looks, and how long the end waits
// for the last requests to finish.
constexpr std::chrono::milliseconds register_wait{10'000};
constexpr std::chrono::milliseconds register_poll{20};
constexpr std::uint32_t close_wait_ms = 3000;
constexpr std::uint32_t register_expires_s = 600;
constexpr std::size_t trace_line_capacity = 200;
constexpr std::size_t uri_capacity = 512;
constexpr std::uint16_t first_redirect = 300;
constexpr std::uint16_t first_failure = 400;
constexpr std::uint16_t first_final = 200;
constexpr std::uint16_t first_other_final = 300;
constexpr unsigned char first_printable = 0x20;
constexpr unsigned char last_printable = 0x7E;
constexpr const char hex_digits[] = "0123456789ABCDEF";
constexpr int nibble_bits = 4;
constexpr unsigned nibble_mask = 0xF;
// The contact and caller user part when no account is given.
constexpr const char anonymous_user[] = "kelvadin";
constexpr const char user_agent[] = "kelvadin";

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

// Text from the far end as the account may print it: bytes outside printable ASCII as \xHH.
std::string printable(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= first_printable && byte <= last_printable) {
            out.push_back(ch);
            continue;
        }
        out += "\\x";
        out.push_back(hex_digits[byte >> nibble_bits]);
        out.push_back(hex_digits[byte & nibble_mask]);
    }
    return out;
}

std::string text_of(const pl& p) {
    return p.p != nullptr ? std::string(p.p, p.l) : std::string();
}

// A number the line may call: digits, a leading "+" allowed (as the modem checks a dial).
bool is_plain_number(std::string_view n) {
    if (n.starts_with('+')) {
        n.remove_prefix(1);
    }
    return !n.empty() && n.find_first_not_of("0123456789") == std::string_view::npos;
}

// The user part of a sip: or sips: URI.
std::string_view uri_user(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    const std::size_t at = uri.find('@');
    if (colon == std::string_view::npos || at == std::string_view::npos || at < colon) {
        return {};
    }
    return uri.substr(colon + 1, at - colon - 1);
}

struct user_agent_state final : sip_signalling {
    user_agent_state(const sip_settings& s, sip_dialogue_events& e) : settings(s), events(e) {}
    ~user_agent_state() override;
    user_agent_state(const user_agent_state&) = delete;
    user_agent_state& operator=(const user_agent_state&) = delete;

    bool start(std::string& error);
    bool set_up_tls(std::string& error);

    const sa& local() const override { return local_address; }
    sdp_session* offer() override { return sdp; }
    void run() override;
    bool register_account(std::string& error) override;
    void stop() override;
    void place_call(const char* number) override;
    void hang_up() override;
    void drop_call(const std::string& reason) override;
    call_progress state() const override { return call_state; }
    const std::vector<sip_call_outcome>& calls() const override { return outcomes; }

    sip_call_outcome* current() { return outcomes.empty() ? nullptr : &outcomes.back(); }
    void call_ended(call_progress result, std::uint16_t status, const std::string& reason);
    void refuse(const std::string& why) { events.refused(printable(why)); }
    // The request URI of a call to `number`.
    std::string call_uri(std::string_view number) const;
    void take_answer(const sip_msg* msg);
    // A 3xx of the call's INVITE, before libre follows it: refused unless its target is the
    // URI a call to a plain number would have.
    void check_redirect(const std::uint8_t* pkt, std::size_t len);
    bool redirect_allowed(const std::string& target) const;
    // A 2xx that libre made no dialog of (no usable Contact): ACK and BYE to the request URI.
    void end_unusable_2xx(const sip_msg* msg);
    // Ends the call from within one of the session's own handlers: the session goes once
    // libre is out of them.
    void end_call_soon(const std::string& reason);

    sip_settings settings;
    sip_dialogue_events& events;

    // libre objects, created at the start and released after the loop stopped.
    dnsc* dns = nullptr;
    sip* stack = nullptr;
    tls* tls_context = nullptr;
    sipsess_sock* sess_sock = nullptr;
    sipreg* reg = nullptr;
    sipsess* session = nullptr;
    sdp_session* sdp = nullptr;
    struct sip_request* bye = nullptr; // the BYE of a 2xx without a dialog
    tmr close_guard{};
    tmr end_guard{};

    sa server{};
    sa local_address{};
    std::string route;
    std::string from_uri;
    std::string domain; // host[:port] of the request URIs
    std::thread loop;

    // The call, under libre's lock.
    call_progress call_state = call_progress::none;
    std::vector<sip_call_outcome> outcomes;
    std::string invite_uri; // the request URI of the call's INVITE
    sip_media_terms answer; // what the far end's answer left the call

    // Registration, under libre's lock.
    enum class reg_state { none, pending, done, failed };
    reg_state registration = reg_state::none;
    std::string reg_failure;
    std::string tls_failure;
};

// Where libre's own messages go: the trace of the user agent that runs, or nowhere.
sip_dialogue_events* libre_messages_to = nullptr;
constexpr char escape_char = '\x1b';

// A message of libre's as one trace line: without colour codes (ESC [ ... letter) or line ends.
std::string libre_message(const char* p, std::size_t len) {
    std::string text;
    for (std::size_t i = 0; i < len; ++i) {
        if (p[i] == escape_char && i + 1 < len && p[i + 1] == '[') {
            for (i += 2; i < len && !std::isalpha(static_cast<unsigned char>(p[i])); ++i) {
            }
            continue;
        }
        if (p[i] == '\n' || p[i] == '\r') {
            continue;
        }
        if (text.size() < trace_line_capacity) {
            text.push_back(p[i]);
        }
    }
    return text;
}

void libre_message_handler(int level, const char* p, std::size_t len, void* arg) {
    (void)level;
    (void)arg;
    if (libre_messages_to != nullptr) {
        libre_messages_to->note("SIP libre: " + libre_message(p, len));
    }
}

// libre's handlers: C callbacks with the user agent as their argument.

int auth_handler(char** username, char** password, const char* realm, void* arg) {
    (void)realm;
    auto* a = static_cast<user_agent_state*>(arg);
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
    auto* a = static_cast<user_agent_state*>(arg);
    a->events.note(std::string("SIP ") + (tx ? "> " : "< ") + first_line(pkt, len));
    if (!tx) {
        a->check_redirect(pkt, len);
    }
}

void exit_handler(void* arg) {
    (void)arg;
    re_cancel();
}

void close_guard_handler(void* arg) {
    (void)arg;
    re_cancel();
}

void register_handler(int err, const struct sip_msg* msg, void* arg) {
    auto* a = static_cast<user_agent_state*>(arg);
    if (a->registration != user_agent_state::reg_state::pending) {
        return;
    }
    char text[trace_line_capacity];
    if (err != 0 || msg == nullptr) {
        re_snprintf(text, sizeof text, "%m", err);
        a->reg_failure = text;
        a->registration = user_agent_state::reg_state::failed;
        return;
    }
    if (msg->scode >= 300) {
        re_snprintf(text, sizeof text, "%u %r", msg->scode, &msg->reason);
        a->reg_failure = text;
        a->registration = user_agent_state::reg_state::failed;
        return;
    }
    if (msg->scode >= 200) {
        a->registration = user_agent_state::reg_state::done;
    }
}

void incoming_handler(const struct sip_msg* msg, void* arg) {
    // The modem never answers calls: an incoming one is turned away.
    auto* a = static_cast<user_agent_state*>(arg);
    (void)sip_treply(nullptr, a->stack, msg, 486, "Busy Here");
}

// The answer of the INVITE's 200, or of our offer in the ACK of a re-INVITE that asked for
// one. Taken whatever it holds: libre ends a session whose answer handler fails without BYE.
int answer_handler(const struct sip_msg* msg, void* arg) {
    static_cast<user_agent_state*>(arg)->take_answer(msg);
    return 0;
}

// A re-INVITE (RFC 3264 section 8): with an offer, answered when its audio is one we can
// send (the media follows it, or holds while it takes none), else 488 and the call stays as
// it was; without one, our offer goes in the 200 and the ACK brings the answer.
int offer_handler(struct mbuf** descp, const struct sip_msg* msg, void* arg) {
    auto* a = static_cast<user_agent_state*>(arg);
    if (mbuf_get_left(msg->mb) == 0) {
        return sdp_encode(descp, a->sdp, true);
    }
    if (sdp_decode(a->sdp, msg->mb, true) != 0) {
        a->events.note("SIP re-INVITE without a readable SDP offer: refused");
        return EBADMSG;
    }
    const sip_media_terms terms = a->events.answer_received();
    if (terms.terms == sip_terms::unusable) {
        a->events.note("SIP re-INVITE refused, the audio stays as it was");
        return ENOTSUP;
    }
    return sdp_encode(descp, a->sdp, false);
}

void established_handler(const struct sip_msg* msg, void* arg) {
    (void)msg;
    auto* a = static_cast<user_agent_state*>(arg);
    if (a->call_state != call_progress::calling) {
        return;
    }
    if (a->answer.terms != sip_terms::usable) {
        // libre has sent the ACK; the BYE ends a call whose audio cannot carry the digits.
        a->refuse(a->answer.note);
        a->end_call_soon(a->answer.note);
        return;
    }
    a->call_state = call_progress::answered;
    a->events.call_up();
    if (sip_call_outcome* c = a->current()) {
        c->result = call_progress::answered;
        c->status = 200;
        c->reason = "OK";
    }
}

void closed_handler(int err, const struct sip_msg* msg, void* arg) {
    auto* a = static_cast<user_agent_state*>(arg);
    a->session = static_cast<sipsess*>(mem_deref(a->session));
    a->events.call_over();
    char text[trace_line_capacity];
    if (msg != nullptr && !msg->req && msg->scode >= first_final &&
        msg->scode < first_other_final) {
        a->end_unusable_2xx(msg);
        return;
    }
    if (msg != nullptr && !msg->req && msg->scode >= first_other_final) {
        re_snprintf(text, sizeof text, "%r", &msg->reason);
        const std::string reason = printable(text);
        if (a->call_state == call_progress::calling) {
            a->refuse("SIP " + std::to_string(msg->scode) + " " + reason);
        }
        const bool busy = msg->scode == 486 || msg->scode == 600;
        a->call_ended(busy ? call_progress::busy : call_progress::no_carrier, msg->scode, reason);
        return;
    }
    if (msg != nullptr && msg->req) {
        re_snprintf(text, sizeof text, "%r from the far end", &msg->met);
    } else if (msg == nullptr && err == ECONNRESET) {
        // libre's session answers the far end's BYE itself and then closes with ECONNRESET and
        // no message.
        re_snprintf(text, sizeof text, "BYE from the far end");
    } else {
        re_snprintf(text, sizeof text, "%m", err);
    }
    const std::string why = a->tls_failure.empty() ? text : a->tls_failure;
    a->refuse("SIP " + why);
    a->call_ended(call_progress::no_carrier, 0, why);
}

void end_guard_handler(void* arg) {
    auto* a = static_cast<user_agent_state*>(arg);
    a->session = static_cast<sipsess*>(mem_deref(a->session));
}

// TLS: the server's certificate must chain to a trusted CA and name the host; libre's own
// check accepts any certificate.
int verify_handler(int ok, X509_STORE_CTX* store) {
    if (ok != 0) {
        return ok;
    }
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* a = static_cast<user_agent_state*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (a != nullptr && a->tls_failure.empty()) {
        a->tls_failure = std::string("TLS certificate of ") + a->settings.host + " refused: " +
                         X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
        a->events.note("SIP " + a->tls_failure);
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

bool user_agent_state::set_up_tls(std::string& error) {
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

bool user_agent_state::start(std::string& error) {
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
    if (!local_address_toward(server, local_address)) {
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
                  ? sip_transp_add(stack, SIP_TRANSP_TLS, &local_address, tls_context)
                  : sip_transp_add(stack, transp_of(settings.transport), &local_address);
    }
    err = err != 0 ? err : sipsess_listen(&sess_sock, stack, 32, incoming_handler, this);
    err = err != 0 ? err : sdp_session_alloc(&sdp, &local_address);
    if (err != 0) {
        re_snprintf(text, sizeof text, "%m", err);
        error = std::string("Cannot start the SIP line: ") + text + ".\a\n";
        return false;
    }
    return true;
}

void user_agent_state::run() {
    loop = std::thread(run_loop);
}

bool user_agent_state::register_account(std::string& error) {
    {
        sip_lock lock;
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
    const auto give_up = std::chrono::steady_clock::now() + register_wait;
    for (;;) {
        {
            sip_lock lock;
            if (registration == reg_state::done) {
                return true;
            }
            if (registration == reg_state::failed || std::chrono::steady_clock::now() >= give_up) {
                const std::string why = !tls_failure.empty()   ? tls_failure
                                        : !reg_failure.empty() ? reg_failure
                                                               : "no answer";
                error = "SIP registration of " + settings.user + " at " + settings.host +
                        " failed: " + why + ".\a\n";
                reg = static_cast<sipreg*>(mem_deref(reg));
                return false;
            }
        }
        std::this_thread::sleep_for(register_poll);
    }
}

void user_agent_state::stop() {
    if (!loop.joinable()) {
        return;
    }
    {
        sip_lock lock;
        session = static_cast<sipsess*>(mem_deref(session));
        reg = static_cast<sipreg*>(mem_deref(reg));
        tmr_start(&close_guard, close_wait_ms, close_guard_handler, nullptr);
        sip_close(stack, false);
    }
    loop.join();
}

user_agent_state::~user_agent_state() {
    stop();
    tmr_cancel(&close_guard);
    tmr_cancel(&end_guard);
    mem_deref(session);
    mem_deref(bye);
    mem_deref(reg);
    mem_deref(sess_sock);
    mem_deref(stack);
    mem_deref(sdp);
    mem_deref(tls_context);
    mem_deref(dns);
    if (libre_messages_to == &events) {
        libre_messages_to = nullptr;
    }
    // The password goes with the user agent.
    std::fill(settings.password.begin(), settings.password.end(), '\0');
}

void user_agent_state::call_ended(call_progress result, std::uint16_t status,
                                  const std::string& reason) {
    const bool was_up = call_state == call_progress::answered;
    if (call_state == call_progress::none) {
        return;
    }
    call_state = result;
    events.call_over();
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

void user_agent_state::end_call_soon(const std::string& reason) {
    call_ended(call_progress::no_carrier, 0, reason);
    tmr_start(&end_guard, 0, end_guard_handler, this);
}

std::string user_agent_state::call_uri(std::string_view number) const {
    return settings.uri_pattern.empty() ? "sip:" + std::string(number) + "@" + domain
                                        : sip_request_uri(settings.uri_pattern, number);
}

void user_agent_state::take_answer(const sip_msg* msg) {
    if (sdp_decode(sdp, msg->mb, false) != 0) {
        answer = {sip_terms::unusable, "SIP answer without a readable SDP"};
        events.note(answer.note);
    } else {
        answer = events.answer_received();
    }
    if (call_state == call_progress::answered && answer.terms == sip_terms::unusable) {
        refuse(answer.note);
        end_call_soon(answer.note);
    }
}

bool user_agent_state::redirect_allowed(const std::string& target) const {
    const std::string_view user = uri_user(target);
    return is_plain_number(user) && target == call_uri(user);
}

void user_agent_state::check_redirect(const std::uint8_t* pkt, std::size_t len) {
    if (session == nullptr || call_state != call_progress::calling) {
        return;
    }
    mbuf* mb = mbuf_alloc(len);
    sip_msg* msg = nullptr;
    if (mb != nullptr && mbuf_write_mem(mb, pkt, len) == 0) {
        mb->pos = 0;
        (void)sip_msg_decode(&msg, mb);
    }
    const char* callid = sip_dialog_callid(sipsess_dialog(session));
    const bool redirect = msg != nullptr && !msg->req && msg->scode >= first_redirect &&
                          msg->scode < first_failure && callid != nullptr &&
                          pl_strcmp(&msg->callid, callid) == 0 &&
                          pl_strcmp(&msg->cseq.met, "INVITE") == 0;
    if (redirect) {
        const sip_hdr* contact = sip_msg_hdr(msg, SIP_HDR_CONTACT);
        sip_addr addr{};
        const bool decoded = contact != nullptr && sip_addr_decode(&addr, &contact->val) == 0;
        const std::string target = decoded ? text_of(addr.auri) : std::string();
        if (redirect_allowed(target)) {
            events.note("SIP redirect to " + target + " followed");
        } else {
            const std::string why = "SIP " + std::to_string(msg->scode) + " " +
                                    printable(text_of(msg->reason)) + ", redirect to " +
                                    (decoded ? "`" + printable(target) + "'" : "no Contact") +
                                    " not followed";
            events.note(why);
            refuse(why);
            // libre's transaction still takes the response and acknowledges it; the session
            // that would follow it is gone.
            session = static_cast<sipsess*>(mem_deref(session));
            call_ended(call_progress::no_carrier, msg->scode, why);
        }
    }
    mem_deref(msg);
    mem_deref(mb);
}

void user_agent_state::end_unusable_2xx(const sip_msg* msg) {
    const std::string why =
        "SIP " + std::to_string(msg->scode) + " without a Contact we can use: ACK and BYE sent";
    pl route_text{};
    pl_set_str(&route_text, route.c_str());
    uri next_hop{};
    int err = uri_decode(&next_hop, &route_text);
    // RFC 3261 section 13.2.2.4: every 2xx is acknowledged; without a remote target both
    // requests go to the INVITE's own URI.
    err = err != 0 ? err
                   : sip_requestf(nullptr, stack, false, "ACK", invite_uri.c_str(), &next_hop,
                                  nullptr, nullptr, nullptr, nullptr,
                                  "Max-Forwards: 70\r\nFrom: %r\r\nTo: %r\r\nCall-ID: %r\r\n"
                                  "CSeq: %u ACK\r\nContent-Length: 0\r\n\r\n",
                                  &msg->from.val, &msg->to.val, &msg->callid, msg->cseq.num);
    bye = static_cast<struct sip_request*>(mem_deref(bye));
    err = err != 0 ? err
                   : sip_requestf(&bye, stack, true, "BYE", invite_uri.c_str(), &next_hop, nullptr,
                                  nullptr, nullptr, nullptr,
                                  "Max-Forwards: 70\r\nFrom: %r\r\nTo: %r\r\nCall-ID: %r\r\n"
                                  "CSeq: %u BYE\r\nContent-Length: 0\r\n\r\n",
                                  &msg->from.val, &msg->to.val, &msg->callid, msg->cseq.num + 1);
    if (err != 0) {
        char text[trace_line_capacity];
        re_snprintf(text, sizeof text, "%m", err);
        events.note(why + " failed: " + text);
    }
    refuse(why);
    call_ended(call_progress::no_carrier, msg->scode, why);
}

// libre's session sends the BYE or the CANCEL as it goes.
void user_agent_state::hang_up() {
    if (call_state == call_progress::calling) {
        if (sip_call_outcome* c = current()) {
            c->no_answer = true;
            c->reason = "hung up while ringing";
        }
        refuse("SIP CANCEL, hung up while it rang");
    }
    session = static_cast<sipsess*>(mem_deref(session));
    call_state = call_progress::none;
}

void user_agent_state::drop_call(const std::string& reason) {
    session = static_cast<sipsess*>(mem_deref(session));
    refuse("SIP " + reason);
    call_ended(call_progress::no_carrier, 0, reason);
}

void user_agent_state::place_call(const char* number) {
    hang_up();
    tmr_cancel(&end_guard);
    sip_call_outcome outcome;
    outcome.number = number;
    outcome.result = call_progress::calling;
    outcomes.push_back(outcome);
    call_state = call_progress::calling;
    answer = {};
    invite_uri = call_uri(number);
    const std::string& to = invite_uri;
    const char* routes[] = {route.c_str()};
    const std::string& cuser = settings.user.empty() ? anonymous_user : settings.user;
    mbuf* body = nullptr;
    int err = sdp_encode(&body, sdp, true);
    if (err == 0) {
        err = sipsess_connect(&session, sess_sock, to.c_str(), nullptr, from_uri.c_str(),
                              cuser.c_str(), routes, 1, "application/sdp", body, auth_handler, this,
                              false, offer_handler, answer_handler, nullptr, established_handler,
                              nullptr, nullptr, closed_handler, this, nullptr);
    }
    mem_deref(body);
    if (err != 0) {
        char text[trace_line_capacity];
        re_snprintf(text, sizeof text, "%m", err);
        events.note(std::string("SIP call to ") + to + " not placed: " + text);
        call_ended(call_progress::no_carrier, 0, text);
    }
}

} // namespace

sip_lock::sip_lock() {
    re_thread_enter();
}

sip_lock::~sip_lock() {
    re_thread_leave();
}

std::unique_ptr<sip_signalling> sip_signalling::start(const sip_settings& settings,
                                                      sip_dialogue_events& events,
                                                      std::string& error) {
    static std::atomic<bool> initialised{false};
    if (!initialised.exchange(true)) {
        libre_init();
    }
    // libre writes its warnings to standard error, in colour, unless told where else.
    dbg_init(DBG_WARNING, DBG_NONE);
    dbg_handler_set(libre_message_handler, nullptr);
    libre_messages_to = &events;
    auto a = std::make_unique<user_agent_state>(settings, events);
    if (!a->start(error)) {
        return nullptr;
    }
    return a;
}
