// The SIP user agent behind the modem. libre's loop runs on a thread of its own; every call
// from the machine's thread takes libre's lock (re_thread_enter/leave), and so do libre's own
// handlers, so the agent's state needs no other lock. Only the first line of each message
// goes into the trace; the password never leaves the settings.
#include "line/sip_signalling.h"

// libre is built with OpenSSL; its header then also declares the TLS context accessor.
#define USE_OPENSSL 1
#include <re.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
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
    tmr close_guard{};

    sa server{};
    sa local_address{};
    std::string route;
    std::string from_uri;
    std::string domain; // host[:port] of the request URIs
    std::thread loop;

    // The call, under libre's lock.
    call_progress call_state = call_progress::none;
    std::vector<sip_call_outcome> outcomes;

    // Registration, under libre's lock.
    enum class reg_state { none, pending, done, failed };
    reg_state registration = reg_state::none;
    std::string reg_failure;
    std::string tls_failure;
};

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

int answer_handler(const struct sip_msg* msg, void* arg) {
    auto* a = static_cast<user_agent_state*>(arg);
    const int err = sdp_decode(a->sdp, msg->mb, false);
    if (err != 0) {
        return err;
    }
    a->events.answer_received();
    return 0;
}

void established_handler(const struct sip_msg* msg, void* arg) {
    (void)msg;
    auto* a = static_cast<user_agent_state*>(arg);
    if (a->call_state != call_progress::calling) {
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
    if (msg != nullptr && !msg->req && msg->scode >= 300) {
        re_snprintf(text, sizeof text, "%r", &msg->reason);
        if (a->call_state == call_progress::calling) {
            a->events.refused("SIP " + std::to_string(msg->scode) + " " + text);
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
    mem_deref(session);
    mem_deref(reg);
    mem_deref(sess_sock);
    mem_deref(stack);
    mem_deref(sdp);
    mem_deref(tls_context);
    mem_deref(dns);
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

// libre's session sends the BYE or the CANCEL as it goes.
void user_agent_state::hang_up() {
    if (call_state == call_progress::calling) {
        if (sip_call_outcome* c = current()) {
            c->no_answer = true;
            c->reason = "hung up while ringing";
        }
    }
    session = static_cast<sipsess*>(mem_deref(session));
    call_state = call_progress::none;
}

void user_agent_state::drop_call(const std::string& reason) {
    session = static_cast<sipsess*>(mem_deref(session));
    call_ended(call_progress::no_carrier, 0, reason);
}

void user_agent_state::place_call(const char* number) {
    hang_up();
    sip_call_outcome outcome;
    outcome.number = number;
    outcome.result = call_progress::calling;
    outcomes.push_back(outcome);
    call_state = call_progress::calling;
    const std::string to = settings.uri_pattern.empty()
                               ? std::string("sip:") + number + "@" + domain
                               : sip_request_uri(settings.uri_pattern, number);
    const char* routes[] = {route.c_str()};
    const std::string& cuser = settings.user.empty() ? anonymous_user : settings.user;
    mbuf* body = nullptr;
    int err = sdp_encode(&body, sdp, true);
    if (err == 0) {
        err = sipsess_connect(&session, sess_sock, to.c_str(), nullptr, from_uri.c_str(),
                              cuser.c_str(), routes, 1, "application/sdp", body, auth_handler, this,
                              false, nullptr, answer_handler, nullptr, established_handler, nullptr,
                              nullptr, closed_handler, this, nullptr);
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
    auto a = std::make_unique<user_agent_state>(settings, events);
    if (!a->start(error)) {
        return nullptr;
    }
    return a;
}
