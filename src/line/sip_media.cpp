// The SIP line's RTP: G.711 frames of silence or in-band tones, or a digit as telephone-events
// made here, each as long as the modem keys it (libre's own sender stretches every event and
// queues the rest). The far end's RTP is only counted, to tell when it has gone away.
#include "line/sip_media.h"

#include "phone/dtmf_audio.h"

#include <re.h>
#include <spandsp.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <vector>

namespace {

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
constexpr std::uint16_t rtp_port_low = 10'000;
constexpr std::uint16_t rtp_port_high = 49'999;
constexpr std::size_t trace_line_capacity = 200;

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
    explicit rtp_media(dtmf_mode mode) : dtmf(mode) {}
    ~rtp_media() override;
    rtp_media(const rtp_media&) = delete;
    rtp_media& operator=(const rtp_media&) = delete;

    int open(const sa& local, sdp_session* offer);

    std::string take_answer() override;
    void call_up() override { last_rtp_ms = sip_clock_ms(); }
    void key(char d, line_time_ns t, line_time_ns duration) override;
    sip_frame frame(std::uint64_t now_ms) override;
    void hang_up() override;
    void stop() override { ready = false; }

    void send_frame();
    void send_event_packet(bool final);
    void end_event_now();
    void fill_audio(std::int16_t* samples);

    const dtmf_mode dtmf;
    // libre objects; the audio line belongs to the offer's session.
    sdp_media* media = nullptr;
    struct rtp_sock* rtp = nullptr;
    mbuf* packet = nullptr;
    dtmf_audio tones;

    // The audio agreed with the far end.
    bool ready = false;
    sa remote_rtp{};
    std::uint8_t audio_pt = pt_pcmu;
    int event_pt = -1; // the far end's telephone-event payload type, or -1
    bool send_events = false;
    std::uint64_t last_rtp_ms = 0;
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
    static_cast<rtp_media*>(arg)->last_rtp_ms = sip_clock_ms();
}

rtp_media::~rtp_media() {
    mem_deref(media);
    mem_deref(rtp);
    mem_deref(packet);
}

int rtp_media::open(const sa& local, sdp_session* offer) {
    int err = rtp_listen(&rtp, IPPROTO_UDP, &local, rtp_port_low, rtp_port_high, false, rtp_handler,
                         nullptr, this);
    if (err != 0) {
        return err;
    }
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

std::string rtp_media::take_answer() {
    const sdp_format* pcmu = sdp_media_rformat(media, "PCMU");
    const sdp_format* pcma = sdp_media_rformat(media, "PCMA");
    const sdp_format* event_format = sdp_media_rformat(media, telev_rtpfmt);
    const sa* raddr = sdp_media_raddr(media);
    if ((pcmu == nullptr && pcma == nullptr) || raddr == nullptr || !sa_isset(raddr, SA_ALL)) {
        return "SIP answer without PCMU or PCMA audio";
    }
    audio_pt = pcmu != nullptr ? pt_pcmu : pt_pcma;
    event_pt = event_format != nullptr ? event_format->pt : -1;
    send_events = dtmf == dtmf_mode::events || (dtmf == dtmf_mode::automatic && event_pt >= 0);
    if (dtmf == dtmf_mode::events && event_pt < 0) {
        event_pt = telephone_event_pt;
    }
    remote_rtp = *raddr;
    ready = true;
    first_frame = true;
    event = {};
    char text[trace_line_capacity];
    re_snprintf(text, sizeof text, "SIP audio %s to %J, digits as %s",
                audio_pt == pt_pcmu ? "PCMU" : "PCMA", &remote_rtp,
                send_events ? "telephone-events" : "in-band tones");
    return text;
}

void rtp_media::key(char d, line_time_ns t, line_time_ns duration) {
    if (send_events) {
        wire_event keyed;
        keyed.code = telev_digit2code(d);
        keyed.samples =
            static_cast<std::uint32_t>(duration / sim_ms) * samples_per_frame / sip_frame_ms;
        if (keyed.code < 0 || keyed.samples == 0) {
            return;
        }
        // The last digit's tone is over by now (a gap lies between digits); only its final
        // packets may still be going: the rest of them go first.
        end_event_now();
        event = keyed;
        return;
    }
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
    if (now_ms - last_rtp_ms > sip_far_end_silence_ms) {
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
    packet->pos = RTP_HEADER_SIZE;
    packet->end = RTP_HEADER_SIZE;
    std::int16_t samples[samples_per_frame];
    fill_audio(samples);
    std::uint8_t coded[samples_per_frame];
    for (int i = 0; i < samples_per_frame; ++i) {
        coded[i] = audio_pt == pt_pcmu ? linear_to_ulaw(samples[i]) : linear_to_alaw(samples[i]);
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

std::unique_ptr<sip_media> sip_media::open(const sa& local, sdp_session* offer, dtmf_mode dtmf,
                                           std::string& error) {
    auto m = std::make_unique<rtp_media>(dtmf);
    const int err = m->open(local, offer);
    if (err != 0) {
        char text[trace_line_capacity];
        re_snprintf(text, sizeof text, "%m", err);
        error = std::string("Cannot start the SIP line: ") + text + ".\a\n";
        return nullptr;
    }
    return m;
}
