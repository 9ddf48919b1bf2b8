// The SIP line's RTP: G.711 frames of silence or in-band tones, or a digit as telephone-events
// made here, each as long as the modem keys it (libre's own sender stretches every event and
// queues the rest). The far end's answer is read as RFC 3264 and RFC 4733 have it: static
// payload types need no rtpmap, the direction may leave nothing to send, the fmtp of
// telephone-event names the events it takes. The far end's RTP and RTCP are only counted, to
// tell when it has gone away.
#include "line/sip_media.h"

#include "phone/dtmf_audio.h"

#include <re.h>
#include <spandsp.h>

#include <algorithm>
#include <arpa/inet.h>
#include <bitset>
#include <charconv>
#include <chrono>
#include <string_view>
#include <vector>

namespace {

constexpr int samples_per_frame = 160; // 20 ms at 8000 Hz
constexpr std::uint8_t pt_pcmu = 0;
constexpr const char telephone_event_id[] = "101";
// RFC 4733 section 2.3: the end bit, the volume (-10 dBm0, as a touch-tone generator's level)
// and how often the final packet of an event goes (section 2.5.1.4: three times).
constexpr std::uint8_t event_end_bit = 0x80;
constexpr std::uint8_t event_volume = 10;
constexpr int event_end_packets = 3;
constexpr std::uint16_t rtp_port_low = 10'000;
constexpr std::uint16_t rtp_port_high = 49'999;
constexpr std::size_t trace_line_capacity = 200;
constexpr std::uint32_t audio_rate = 8000;
// RFC 4733 section 7.1.1: without an fmtp the far end takes the DTMF events, 0 to 15.
constexpr std::size_t event_codes = 256;
constexpr std::string_view dtmf_events = "0-15";
constexpr unsigned long dtmf_event_mask = 0xFFFF;
constexpr std::size_t named_formats_capacity = 120;

using event_set = std::bitset<event_codes>;

// The events of an fmtp value ("0-11,16"); false when it is not such a list.
bool read_events(std::string_view text, event_set& into) {
    into.reset();
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const std::size_t dash = item.find('-');
        const std::string_view first = item.substr(0, dash);
        const std::string_view last =
            dash == std::string_view::npos ? first : item.substr(dash + 1);
        unsigned low = 0;
        unsigned high = 0;
        const auto a = std::from_chars(first.data(), first.data() + first.size(), low);
        const auto b = std::from_chars(last.data(), last.data() + last.size(), high);
        if (first.empty() || last.empty() || a.ptr != first.data() + first.size() ||
            b.ptr != last.data() + last.size() || low > high || high >= event_codes) {
            return false;
        }
        for (unsigned code = low; code <= high; ++code) {
            into.set(code);
        }
    }
    return true;
}

// The name of a format of the far end's answer: its rtpmap's, else that of our own format of
// the same static payload type (RFC 3551: 0 is PCMU, 8 PCMA, without an rtpmap).
const char* format_name(const sdp_media* m, const sdp_format* f) {
    if (f->name != nullptr) {
        return f->name;
    }
    const sdp_format* ours = f->pt >= 0 ? sdp_media_lformat(m, f->pt) : nullptr;
    return ours != nullptr && f->sup ? ours->name : nullptr;
}

// The direction as the far end wrote it; libre keeps it turned to ours (its sendonly is our
// recvonly).
const char* far_direction_name(sdp_dir ours) {
    switch (ours) {
    case SDP_RECVONLY:
        return "sendonly";
    case SDP_SENDONLY:
        return "recvonly";
    default:
        return sdp_dir_name(ours);
    }
}

bool is_8khz(const sdp_format* f) {
    return f->name == nullptr || f->srate == audio_rate;
}

// What the far end's description offers us, read whole before any of it is taken.
struct far_terms {
    const sdp_format* audio = nullptr; // the first PCMU or PCMA of its list
    const sdp_format* events = nullptr;
    event_set takes;          // the events it takes
    std::string events_named; // as its fmtp names them
    std::string formats;      // its formats, for a refusal
    bool may_send = false;    // its direction lets audio go to it
    bool addressed = false;   // an address and a port to send to
};

far_terms read_far_terms(const sdp_media* m) {
    far_terms t;
    const list* formats = sdp_media_format_lst(m, false);
    for (const le* e = formats != nullptr ? formats->head : nullptr; e != nullptr; e = e->next) {
        const auto* f = static_cast<const sdp_format*>(e->data);
        const char* name = format_name(m, f);
        if (t.formats.size() < named_formats_capacity) {
            // Appended piece by piece: g++ 12 at -O3 gives a false overlap warning
            // (-Wrestrict) for a literal joined to a string with operator+.
            if (!t.formats.empty()) {
                t.formats.push_back(' ');
            }
            t.formats.append(name != nullptr ? name : f->id != nullptr ? f->id : "?");
        }
        if (name == nullptr || !is_8khz(f)) {
            continue;
        }
        if (t.audio == nullptr &&
            (str_casecmp(name, "PCMU") == 0 || str_casecmp(name, "PCMA") == 0)) {
            t.audio = f;
        } else if (t.events == nullptr && str_casecmp(name, telev_rtpfmt) == 0 && f->pt >= 0) {
            t.events = f;
        }
    }
    if (t.events != nullptr) {
        t.events_named = str_isset(t.events->params) ? t.events->params : dtmf_events;
        if (!read_events(t.events_named, t.takes)) {
            t.takes.reset();
        }
    }
    const sa* raddr = sdp_media_raddr(m);
    t.addressed = raddr != nullptr && sa_isset(raddr, SA_ALL) && sdp_media_rport(m) != 0;
    // libre turns the far end's direction to ours: its sendonly is our recvonly.
    t.may_send = (static_cast<unsigned>(sdp_media_dir(m)) & SDP_SENDONLY) != 0;
    return t;
}

// A digit as a telephone-event (RFC 4733 section 2.5): a packet each frame while its tone
// lasts, the duration growing from the event's start timestamp, then the final packet three
// times. Each digit goes as long as the modem keys it, so the far end hears the digits at the
// modem's pace and none is left over when the call ends.
struct wire_event {
    int code = -1; // none
    std::uint32_t start_timestamp = 0;
    std::uint32_t samples = 0;      // the tone's length
    std::uint32_t sent_samples = 0; // the duration of the last packet sent
    int ends_left = event_end_packets;
    bool started = false;
};

struct rtp_media final : sip_media {
    explicit rtp_media(const sip_settings& s)
        : dtmf(s.dtmf), silence_ms(std::uint64_t{s.silence_s} * 1000) {}
    ~rtp_media() override;
    rtp_media(const rtp_media&) = delete;
    rtp_media& operator=(const rtp_media&) = delete;

    int open(const sa& local, sdp_session* offer);

    sip_media_terms take_answer() override;
    void call_up() override { last_heard_ms = sip_clock_ms(); }
    bool key(char d, line_time_ns t, line_time_ns duration, std::string& why) override;
    sip_frame frame(std::uint64_t now_ms) override;
    void hang_up() override;
    void stop() override { ready = false; }

    std::string refusal(const far_terms& far) const;
    void take(const far_terms& far);
    void key_tone(char d, line_time_ns t, line_time_ns duration);
    void send_frame();
    void send_event_packet(bool final);
    void end_event_now();
    void fill_audio(std::int16_t* samples);

    const dtmf_mode dtmf;
    const std::uint64_t silence_ms;
    // libre objects; the audio line belongs to the offer's session.
    sdp_media* media = nullptr;
    struct rtp_sock* rtp = nullptr;
    mbuf* packet = nullptr;
    dtmf_audio tones;

    // The audio agreed with the far end.
    bool ready = false;
    bool held = false;
    sa remote_rtp{};
    std::uint8_t audio_pt = pt_pcmu;
    bool alaw = false;
    int event_pt = -1; // the far end's telephone-event payload type, or -1: in-band tones
    event_set events_taken;
    std::uint64_t last_heard_ms = 0; // the far end's last RTP or RTCP packet
    std::uint32_t timestamp = 0;
    bool first_frame = true;
    wire_event event;
    // The in-band audio still to go: the digit being keyed, and after it, when the ticks have
    // fallen behind the modem, the gaps and tones keyed since.
    std::vector<std::int16_t> tone_samples;
    std::size_t tone_played = 0;
    line_time_ns keyed_until = 0; // the line time at which the last tone keyed ends
};

void rtp_handler(const struct sa* src, const struct rtp_header* hdr, struct mbuf* mb, void* arg) {
    (void)src;
    (void)hdr;
    (void)mb;
    static_cast<rtp_media*>(arg)->last_heard_ms = sip_clock_ms();
}

// A far end that suppresses silence still sends its reports.
void rtcp_handler(const struct sa* src, struct rtcp_msg* msg, void* arg) {
    (void)src;
    (void)msg;
    static_cast<rtp_media*>(arg)->last_heard_ms = sip_clock_ms();
}

rtp_media::~rtp_media() {
    mem_deref(media);
    mem_deref(rtp);
    mem_deref(packet);
}

int rtp_media::open(const sa& local, sdp_session* offer) {
    int err = rtp_listen(&rtp, IPPROTO_UDP, &local, rtp_port_low, rtp_port_high, true, rtp_handler,
                         rtcp_handler, this);
    if (err != 0) {
        return err;
    }
    // RTCP on the RTP port (RFC 5761) counts too.
    rtcp_enable_mux(rtp, true);
    err = sdp_media_add(&media, offer, "audio", sa_port(rtp_local(rtp)), "RTP/AVP");
    if (err != 0) {
        return err;
    }
    err |= sdp_format_add(nullptr, media, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr,
                          false, nullptr);
    err |= sdp_format_add(nullptr, media, false, "8", "PCMA", 8000, 1, nullptr, nullptr, nullptr,
                          false, nullptr);
    err |= sdp_format_add(nullptr, media, false, telephone_event_id, telev_rtpfmt, 8000, 1, nullptr,
                          nullptr, nullptr, false, "0-15");
    sdp_media_set_lattr(media, true, "ptime", "%u", sip_frame_ms);
    if (err != 0) {
        return err;
    }
    packet = mbuf_alloc(RTP_HEADER_SIZE + samples_per_frame);
    return packet == nullptr ? ENOMEM : 0;
}

std::string rtp_media::refusal(const far_terms& far) const {
    if (far.audio == nullptr) {
        return "SIP answer without audio we can send, no PCMU or PCMA: " +
               (far.formats.empty() ? std::string("no format") : far.formats);
    }
    if (!far.addressed) {
        return "SIP answer without an address for the audio";
    }
    if (dtmf == dtmf_mode::events && far.events == nullptr) {
        return "SIP answer without telephone-event, which KVDSIP's dtmf=events asks for";
    }
    return {};
}

void rtp_media::take(const far_terms& far) {
    audio_pt = static_cast<std::uint8_t>(far.audio->pt);
    alaw = str_casecmp(format_name(media, far.audio), "PCMA") == 0;
    const bool events = dtmf != dtmf_mode::inband && far.events != nullptr;
    event_pt = events ? far.events->pt : -1;
    events_taken = events ? far.takes : event_set{};
    const sa* raddr = sdp_media_raddr(media);
    const bool moved = !ready || !sa_cmp(&remote_rtp, raddr, SA_ALL);
    remote_rtp = *raddr;
    if (moved) {
        // A new destination is a new stream to its receiver: the marker starts it.
        first_frame = true;
    }
    ready = true;
}

sip_media_terms rtp_media::take_answer() {
    const far_terms far = read_far_terms(media);
    sip_media_terms result;
    result.note = refusal(far);
    if (!result.note.empty()) {
        return result;
    }
    if (!far.may_send) {
        end_event_now();
        ready = false;
        held = true;
        result.terms = sip_terms::held;
        result.note = std::string("SIP answer takes no audio from us: a=") +
                      far_direction_name(sdp_media_rdir(media));
        return result;
    }
    take(far);
    held = false;
    result.terms = sip_terms::usable;
    std::string digits = "in-band tones";
    if (event_pt >= 0) {
        const event_set all(dtmf_event_mask);
        const bool all_dtmf = (events_taken & all) == all;
        digits = all_dtmf ? std::string("telephone-events")
                          : "telephone-events " + far.events_named +
                                (dtmf == dtmf_mode::events ? ", any other ends the call"
                                                           : ", the others as in-band tones");
    }
    char text[trace_line_capacity];
    re_snprintf(text, sizeof text, "SIP audio %s to %J, digits as %s", alaw ? "PCMA" : "PCMU",
                &remote_rtp, digits.c_str());
    result.note = text;
    return result;
}

bool rtp_media::key(char d, line_time_ns t, line_time_ns duration, std::string& why) {
    if (held) {
        why = "the far end holds the call";
        return false;
    }
    if (!ready) {
        return true;
    }
    const int code = telev_digit2code(d);
    const bool as_event =
        event_pt >= 0 && code >= 0 && events_taken.test(static_cast<std::size_t>(code));
    if (!as_event && dtmf == dtmf_mode::events) {
        why = std::string("the far end takes no telephone-event for ") + d;
        return false;
    }
    if (!as_event) {
        end_event_now();
        key_tone(d, t, duration);
        return true;
    }
    wire_event keyed;
    keyed.code = code;
    keyed.samples =
        static_cast<std::uint32_t>(duration / sim_ms) * samples_per_frame / sip_frame_ms;
    if (keyed.samples == 0) {
        return true;
    }
    // The last digit's tone is over by now (a gap lies between digits); only its final
    // packets, or the rest of an in-band tone the ticks lag behind, may still be going: the
    // packets go first, the tone gives way.
    end_event_now();
    tone_samples.clear();
    tone_played = 0;
    event = keyed;
    return true;
}

void rtp_media::key_tone(char d, line_time_ns t, line_time_ns duration) {
    tone_samples.erase(tone_samples.begin(),
                       tone_samples.begin() + static_cast<std::ptrdiff_t>(tone_played));
    tone_played = 0;
    if (!tone_samples.empty()) {
        // On a busy host the ticks can fall behind the modem: the tone before is still going.
        // The gap the modem left goes after it, so that two equal digits stay two.
        append_silence(t > keyed_until ? t - keyed_until : 0, tone_samples);
    }
    keyed_until = t + duration;
    tones.tone(d, duration, tone_samples);
}

sip_frame rtp_media::frame(std::uint64_t now_ms) {
    if (!ready) {
        return sip_frame::idle;
    }
    if (now_ms - last_heard_ms > silence_ms) {
        return sip_frame::far_end_silent;
    }
    send_frame();
    return sip_frame::sent;
}

void rtp_media::hang_up() {
    // The digit on the wire ends before the BYE, so that the far end does not hold it down.
    end_event_now();
    ready = false;
    tone_samples.clear();
    tone_played = 0;
}

// A tone lasts its samples exactly, however the ticks fall; the rest of a frame is silence.
void rtp_media::fill_audio(std::int16_t* samples) {
    const std::size_t left = tone_samples.size() - tone_played;
    const std::size_t made = std::min(left, static_cast<std::size_t>(samples_per_frame));
    std::copy_n(tone_samples.begin() + static_cast<std::ptrdiff_t>(tone_played), made, samples);
    tone_played += made;
    std::fill(samples + made, samples + samples_per_frame, std::int16_t{0});
}

// One packet of `event`: its code, the end bit and volume, and its duration in samples so far
// (RFC 4733 section 2.3), stamped with the event's start; the first one carries the marker.
void rtp_media::send_event_packet(bool final) {
    packet->pos = RTP_HEADER_SIZE;
    packet->end = RTP_HEADER_SIZE;
    mbuf_write_u8(packet, static_cast<std::uint8_t>(event.code));
    mbuf_write_u8(packet, static_cast<std::uint8_t>((final ? event_end_bit : 0) | event_volume));
    mbuf_write_u16(packet, htons(static_cast<std::uint16_t>(event.sent_samples)));
    packet->pos = RTP_HEADER_SIZE;
    const bool marker = !event.started;
    event.started = true;
    rtp_send(rtp, &remote_rtp, false, marker, static_cast<std::uint8_t>(event_pt),
             event.start_timestamp, packet);
}

// Ends the digit on the wire at once: the rest of its final packets, after a first packet if
// none went yet (a receiver takes an event whose packets are all final for the last one's).
void rtp_media::end_event_now() {
    if (event.code < 0) {
        return;
    }
    if (ready) {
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

void rtp_media::send_frame() {
    if (event.code >= 0) {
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
    packet->pos = RTP_HEADER_SIZE;
    packet->end = RTP_HEADER_SIZE;
    std::int16_t samples[samples_per_frame];
    fill_audio(samples);
    std::uint8_t coded[samples_per_frame];
    for (int i = 0; i < samples_per_frame; ++i) {
        coded[i] = alaw ? linear_to_alaw(samples[i]) : linear_to_ulaw(samples[i]);
    }
    mbuf_write_mem(packet, coded, sizeof coded);
    packet->pos = RTP_HEADER_SIZE;
    rtp_send(rtp, &remote_rtp, false, first_frame, audio_pt, timestamp, packet);
    first_frame = false;
    timestamp += samples_per_frame;
}

} // namespace

std::uint64_t sip_clock_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::unique_ptr<sip_media> sip_media::open(const sa& local, sdp_session* offer,
                                           const sip_settings& settings, std::string& error) {
    auto m = std::make_unique<rtp_media>(settings);
    const int err = m->open(local, offer);
    if (err != 0) {
        char text[trace_line_capacity];
        re_snprintf(text, sizeof text, "%m", err);
        error = std::string("Cannot start the SIP line: ") + text + ".\a\n";
        return nullptr;
    }
    return m;
}
