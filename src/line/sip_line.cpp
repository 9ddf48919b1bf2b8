// The SIP line as the modem sees it: the user agent and the call's media composed, a 20 ms tick
// on libre's loop that sends the media's frames (and keeps the loop from sleeping past a timer
// set from the machine's thread), and the trace: each line at the machine's time of the moment
// it happened, written when the machine next looks at the line.
#include "line/sip_line.h"

#include "line/sip_media.h"
#include "phone/line_trace.h"
#include "platform/console.h"

#include <re.h>

#include <algorithm>

struct sip_line::agent final : sip_dialogue_events {
    ~agent() override;

    bool start(const sip_settings& settings, std::string& error);
    // Ends what is still up (BYE, CANCEL, unregistering) and stops the loop.
    void stop();
    void on_tick();
    static void tick_handler(void* arg) { static_cast<agent*>(arg)->on_tick(); }

    void note(std::string_view text) override {
        notes.push_back({sip_clock_ms(), std::string(text)});
    }
    void refused(std::string_view why) override { refusals.emplace_back(why); }
    sip_media_terms answer_received() override {
        sip_media_terms terms = media->take_answer();
        note(terms.note);
        return terms;
    }
    void call_up() override { media->call_up(); }
    void call_over() override { media->stop(); }

    // Trace lines with the time they happened, and the far end's refusals of calls, waiting
    // for the machine's thread, under libre's lock. They outlive the user agent, which may
    // still note its last traffic.
    struct timed_note {
        std::uint64_t at_ms;
        std::string text;
    };
    std::vector<timed_note> notes;
    std::vector<std::string> refusals;
    // The media goes first: its audio line is part of the user agent's SDP session.
    std::unique_ptr<sip_signalling> signalling;
    std::unique_ptr<sip_media> media;
    tmr tick{};
    std::uint64_t next_tick_ms = 0;
    std::uint32_t silence_s = sip_default_silence_s;
    bool running = false;
};

bool sip_line::agent::start(const sip_settings& settings, std::string& error) {
    signalling = sip_signalling::start(settings, *this, error);
    if (!signalling) {
        return false;
    }
    media = sip_media::open(signalling->local(), signalling->offer(), settings, error);
    silence_s = settings.silence_s;
    if (!media) {
        return false;
    }
    next_tick_ms = sip_clock_ms() + sip_frame_ms;
    tmr_start(&tick, sip_frame_ms, tick_handler, this);
    signalling->run();
    running = true;
    return true;
}

void sip_line::agent::stop() {
    if (!running) {
        return;
    }
    running = false;
    {
        // No frame goes while the last requests are answered.
        sip_lock lock;
        tmr_cancel(&tick);
    }
    signalling->stop();
}

sip_line::agent::~agent() {
    stop();
    tmr_cancel(&tick);
}

void sip_line::agent::on_tick() {
    const std::uint64_t now = sip_clock_ms();
    // Frames keep to the 20 ms grid of the start, however late a tick comes.
    next_tick_ms += sip_frame_ms;
    if (next_tick_ms + sip_frame_ms < now) {
        next_tick_ms = now + sip_frame_ms;
    }
    tmr_start(&tick, next_tick_ms > now ? next_tick_ms - now : 0, tick_handler, this);
    if (signalling->state() != call_progress::answered) {
        return;
    }
    if (media->frame(now) != sip_frame::far_end_silent) {
        return;
    }
    const std::string why =
        "no RTP or RTCP from the far end for " + std::to_string(silence_s) + " s";
    note("SIP " + why + ": call lost");
    signalling->drop_call(why);
}

std::unique_ptr<sip_line> sip_line::open(const sip_settings& settings, line_trace* trace,
                                         line_time_ns now) {
    auto a = std::make_unique<agent>();
    std::string error;
    bool ok = a->start(settings, error);
    std::unique_ptr<sip_line> line(new sip_line(std::move(a), trace, now));
    if (ok && !settings.user.empty()) {
        ok = line->agent_->signalling->register_account(error);
    }
    {
        sip_lock lock;
        line->flush_trace(now);
    }
    if (!ok) {
        con_printf("%s", error.c_str());
        return nullptr;
    }
    return line;
}

sip_line::sip_line(std::unique_ptr<agent> a, line_trace* trace, line_time_ns opened_at)
    : agent_(std::move(a)), trace_(trace), last_time_(opened_at), opened_at_(opened_at) {}

sip_line::~sip_line() {
    run_ended(last_time_);
}

void sip_line::run_ended(line_time_ns t) {
    agent_->stop();
    flush_trace(t);
}

void sip_line::flush_trace(line_time_ns t) {
    last_time_ = t;
    const std::uint64_t now_ms = sip_clock_ms();
    for (const agent::timed_note& n : agent_->notes) {
        // The machine keeps to the wall clock: what happened so long ago happened as long
        // before t on the line, though never before the line was opened.
        const line_time_ns ago = (now_ms > n.at_ms ? now_ms - n.at_ms : 0) * sim_ms;
        const line_time_ns at = std::max(t > ago ? t - ago : 0, opened_at_);
        if (trace_ != nullptr) {
            trace_->event(std::min(at, t), n.text);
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
    sip_lock lock;
    flush_trace(t);
}

void sip_line::on_hook(line_time_ns t) {
    sip_lock lock;
    agent_->media->hang_up();
    agent_->signalling->hang_up();
    flush_trace(t);
}

void sip_line::digit(char d, dial_method method, line_time_ns t, line_time_ns duration) {
    (void)method;
    sip_lock lock;
    flush_trace(t);
    if (agent_->signalling->state() != call_progress::answered) {
        return;
    }
    std::string why;
    if (!agent_->media->key(d, t, duration, why)) {
        agent_->note("SIP " + why + ": call ended");
        agent_->signalling->drop_call(why);
        flush_trace(t);
    }
}

void sip_line::dial_string_done(line_time_ns t) {
    sip_lock lock;
    flush_trace(t);
}

void sip_line::dial_aborted(line_time_ns t, const char* unkeyed) {
    (void)unkeyed;
    sip_lock lock;
    flush_trace(t);
}

void sip_line::place_call(line_time_ns t, const char* number) {
    sip_lock lock;
    agent_->media->hang_up();
    agent_->signalling->place_call(number);
    flush_trace(t);
}

call_progress sip_line::progress(line_time_ns t) {
    sip_lock lock;
    flush_trace(t);
    return agent_->signalling->state();
}

std::vector<sip_call_outcome> sip_line::outcomes() {
    sip_lock lock;
    return agent_->signalling->calls();
}
