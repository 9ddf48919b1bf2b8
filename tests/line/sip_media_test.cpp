// The SIP line's media against a far end of the test's own on the loopback address: what each
// answer makes of the audio and of the digits' way (static payload types, directions, the
// events the far end takes), a re-INVITE's offer, the far end's silence, and the RTP packets
// of a keyed digit, which no phone shows (how long an event says it lasted, its end, a tone's
// length).
#include "line/sip_media.h"

#include <gtest/gtest.h>

#include <re.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t frame_samples = 160;
constexpr std::size_t rtp_header_bytes = 12;

struct rtp_packet {
    bool marker = false;
    std::uint8_t pt = 0;
    std::uint32_t timestamp = 0;
    std::vector<std::uint8_t> payload;
};

// An RFC 4733 event payload.
struct wire_digit {
    std::uint8_t code = 0;
    bool end = false;
    std::uint8_t volume = 0;
    std::uint16_t duration = 0;
};

wire_digit digit_of(const rtp_packet& p) {
    wire_digit d;
    if (p.payload.size() < 4) {
        ADD_FAILURE() << "an event payload of " << p.payload.size() << " bytes";
        return d;
    }
    d.code = p.payload[0];
    d.end = (p.payload[1] & 0x80) != 0;
    d.volume = p.payload[1] & 0x3f;
    d.duration = static_cast<std::uint16_t>(p.payload[2] << 8 | p.payload[3]);
    return d;
}

// Silence codes every sample alike.
bool is_silence(const rtp_packet& p) {
    for (const std::uint8_t b : p.payload) {
        if (b != p.payload.front()) {
            return false;
        }
    }
    return true;
}

// The far end's RTP socket on 127.0.0.1.
class far_end {
  public:
    far_end() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), len) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
            ADD_FAILURE() << "no UDP socket on 127.0.0.1: " << std::strerror(errno);
            return;
        }
        port_ = ntohs(at.sin_port);
    }
    ~far_end() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    far_end(const far_end&) = delete;
    far_end& operator=(const far_end&) = delete;

    std::uint16_t port() const { return port_; }

    // What has come so far, in order (the loopback delivers a send before it returns).
    std::vector<rtp_packet> take() {
        std::vector<rtp_packet> got;
        std::uint8_t buffer[1500];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < static_cast<ssize_t>(rtp_header_bytes)) {
                return got;
            }
            rtp_packet p;
            p.marker = (buffer[1] & 0x80) != 0;
            p.pt = buffer[1] & 0x7f;
            p.timestamp = static_cast<std::uint32_t>(buffer[4]) << 24 |
                          static_cast<std::uint32_t>(buffer[5]) << 16 |
                          static_cast<std::uint32_t>(buffer[6]) << 8 | buffer[7];
            p.payload.assign(buffer + rtp_header_bytes, buffer + n);
            got.push_back(p);
        }
    }

  private:
    int fd_;
    std::uint16_t port_ = 0;
};

// An SDP description of the far end's audio on `port`.
std::string far_description(std::uint16_t port, const char* formats, const char* attributes) {
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio " +
           std::to_string(port) + " RTP/AVP " + formats + "\r\n" + attributes;
}

// The media of one call, its offer sent and the far end's answer taken.
class answered_call {
  public:
    answered_call(dtmf_mode mode, const char* formats, const char* attributes,
                  std::uint32_t silence_s = sip_default_silence_s) {
        static const bool initialised = libre_init() == 0;
        EXPECT_TRUE(initialised);
        sa local{};
        sa_set_str(&local, "127.0.0.1", 0);
        EXPECT_EQ(sdp_session_alloc(&offer_, &local), 0);
        std::string error;
        sip_settings settings;
        settings.dtmf = mode;
        settings.silence_s = silence_s;
        media = sip_media::open(local, offer_, settings, error);
        EXPECT_NE(media, nullptr) << error;
        mbuf* sent = nullptr;
        EXPECT_EQ(sdp_encode(&sent, offer_, true), 0);
        const std::string offer(reinterpret_cast<const char*>(sent->buf), sent->end);
        const std::size_t m = offer.find("m=audio ");
        rtp_port = static_cast<std::uint16_t>(std::stoi(offer.substr(m + 8)));
        mem_deref(sent);
        terms = describe(far.port(), formats, attributes, false);
        media->call_up();
    }
    ~answered_call() {
        media.reset();
        mem_deref(offer_);
    }
    answered_call(const answered_call&) = delete;
    answered_call& operator=(const answered_call&) = delete;

    // The far end's description decoded into the session, as an answer or a re-INVITE's
    // offer, and what the media makes of it.
    sip_media_terms describe(std::uint16_t port, const char* formats, const char* attributes,
                             bool offer) {
        const std::string text = far_description(port, formats, attributes);
        mbuf* mb = mbuf_alloc(text.size());
        mbuf_write_str(mb, text.c_str());
        mb->pos = 0;
        EXPECT_EQ(sdp_decode(offer_, mb, offer), 0);
        mem_deref(mb);
        return media->take_answer();
    }

    // `count` frames as the line's ticks send them, and what came of them.
    std::vector<rtp_packet> frames(int count) {
        for (int i = 0; i < count; ++i) {
            media->frame(sip_clock_ms());
        }
        return far.take();
    }

    // Keys `d` and expects it to go.
    void key(char d, line_time_ns t, line_time_ns duration) {
        std::string why;
        EXPECT_TRUE(media->key(d, t, duration, why)) << why;
    }

    far_end far;
    std::unique_ptr<sip_media> media;
    sip_media_terms terms;
    std::uint16_t rtp_port = 0;

  private:
    sdp_session* offer_ = nullptr;
};

struct answer_case {
    const char* name;
    dtmf_mode mode;
    const char* formats;    // the answer's payload types
    const char* attributes; // its rtpmaps and the rest
    int audio_pt;           // -1: no audio goes
    int event_pt;           // the digits' telephone-event type; -1: in-band tones
    const char* how; // the note's end after "SIP audio ... to ADDRESS, "; or the whole refusal
    sip_terms terms = sip_terms::usable;
};

constexpr char pcmu_map[] = "a=rtpmap:0 PCMU/8000\r\n";
constexpr char pcma_map[] = "a=rtpmap:8 PCMA/8000\r\n";
constexpr char pcmu_events[] = "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";

const answer_case answer_cases[] = {
    {"pcmu_events", dtmf_mode::automatic, "0 101", pcmu_events, 0, 101,
     "digits as telephone-events"},
    // The far end's own number for telephone-event is the one its events must carry.
    {"events_numbered_by_far_end", dtmf_mode::automatic, "8 96",
     "a=rtpmap:8 PCMA/8000\r\na=rtpmap:96 telephone-event/8000\r\n", 8, 96,
     "digits as telephone-events"},
    {"pcma_without_events", dtmf_mode::automatic, "8", pcma_map, 8, -1, "digits as in-band tones"},
    // Static payload types need no rtpmap (RFC 3551).
    {"static_pcmu_without_rtpmap", dtmf_mode::automatic, "0", "", 0, -1, "digits as in-band tones"},
    {"static_pcma_first_without_rtpmap", dtmf_mode::automatic, "8 0 101",
     "a=rtpmap:101 telephone-event/8000\r\n", 8, 101, "digits as telephone-events"},
    {"pcmu_on_a_dynamic_type", dtmf_mode::automatic, "97", "a=rtpmap:97 PCMU/8000\r\n", 97, -1,
     "digits as in-band tones"},
    {"far_end_only_receives", dtmf_mode::automatic, "0", "a=recvonly\r\n", 0, -1,
     "digits as in-band tones"},
    {"events_asked_for", dtmf_mode::events, "0 101", pcmu_events, 0, 101,
     "digits as telephone-events"},
    {"inband_asked_for", dtmf_mode::inband, "0 101", pcmu_events, 0, -1, "digits as in-band tones"},
    {"no_g711", dtmf_mode::automatic, "3", "a=rtpmap:3 GSM/8000\r\n", -1, -1,
     "SIP answer without audio we can send, no PCMU or PCMA: GSM", sip_terms::unusable},
    {"g722_only", dtmf_mode::automatic, "9", "a=rtpmap:9 G722/8000\r\n", -1, -1,
     "SIP answer without audio we can send, no PCMU or PCMA: G722", sip_terms::unusable},
    {"pcmu_at_another_rate", dtmf_mode::automatic, "96", "a=rtpmap:96 PCMU/16000\r\n", -1, -1,
     "SIP answer without audio we can send, no PCMU or PCMA: PCMU", sip_terms::unusable},
    {"events_asked_for_but_not_offered", dtmf_mode::events, "0", pcmu_map, -1, -1,
     "SIP answer without telephone-event, which KVDSIP's dtmf=events asks for",
     sip_terms::unusable},
    {"inactive", dtmf_mode::automatic, "0 101", "a=inactive\r\n", -1, -1,
     "SIP answer takes no audio from us: a=inactive", sip_terms::held},
    {"far_end_only_sends", dtmf_mode::automatic, "0", "a=sendonly\r\n", -1, -1,
     "SIP answer takes no audio from us: a=sendonly", sip_terms::held},
};

class SipMediaAnswer : public testing::TestWithParam<answer_case> {};

// Two frames of silence, then the digit 5 keyed for 100 ms (800 samples), then silence.
TEST_P(SipMediaAnswer, AudioAndTheKeyedDigit) {
    const answer_case& c = GetParam();
    answered_call call(c.mode, c.formats, c.attributes);
    EXPECT_EQ(call.terms.terms, c.terms);
    if (c.audio_pt < 0) {
        EXPECT_EQ(call.terms.note, c.how);
        std::string why;
        // A held call cannot carry the digit; an unusable answer ends the call before any.
        EXPECT_EQ(call.media->key('5', 0, 100 * sim_ms, why), c.terms != sip_terms::held);
        EXPECT_EQ(call.media->frame(sip_clock_ms()), sip_frame::idle);
        EXPECT_TRUE(call.far.take().empty());
        return;
    }
    const bool alaw = c.audio_pt == 8;
    EXPECT_EQ(call.terms.note, std::string("SIP audio ") + (alaw ? "PCMA" : "PCMU") +
                                   " to 127.0.0.1:" + std::to_string(call.far.port()) + ", " +
                                   c.how);

    const std::vector<rtp_packet> before = call.frames(2);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_TRUE(before[0].marker);
    EXPECT_FALSE(before[1].marker);
    for (const rtp_packet& p : before) {
        EXPECT_EQ(p.pt, c.audio_pt);
        EXPECT_EQ(p.payload.size(), frame_samples);
        EXPECT_TRUE(is_silence(p));
    }
    EXPECT_EQ(before[1].timestamp, before[0].timestamp + frame_samples);
    const std::uint32_t grid = before[1].timestamp + frame_samples;

    call.key('5', 0, 100 * sim_ms);
    const std::vector<rtp_packet> after = call.frames(10);
    ASSERT_EQ(after.size(), 10u);
    if (c.event_pt < 0) {
        // The tone lasts its 800 samples exactly: five frames, then silence.
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].pt, c.audio_pt) << i;
            EXPECT_FALSE(after[i].marker) << i;
            EXPECT_EQ(after[i].timestamp, grid + i * frame_samples) << i;
            EXPECT_EQ(is_silence(after[i]), i >= 5) << i;
        }
        return;
    }
    // The event from where the audio stood, its duration growing a frame at a time to the
    // tone's 800 samples, then its final packet three times; then the audio again.
    const std::uint16_t durations[] = {160, 320, 480, 640, 800, 800, 800, 800};
    for (std::size_t i = 0; i < std::size(durations); ++i) {
        EXPECT_EQ(after[i].pt, c.event_pt) << i;
        EXPECT_EQ(after[i].marker, i == 0) << i;
        EXPECT_EQ(after[i].timestamp, grid) << i;
        const wire_digit d = digit_of(after[i]);
        EXPECT_EQ(d.code, 5) << i;
        EXPECT_EQ(d.volume, 10) << i;
        EXPECT_EQ(d.duration, durations[i]) << i;
        EXPECT_EQ(d.end, i >= 5) << i;
    }
    for (std::size_t i = std::size(durations); i < after.size(); ++i) {
        EXPECT_EQ(after[i].pt, c.audio_pt) << i;
        EXPECT_TRUE(is_silence(after[i])) << i;
        EXPECT_GT(after[i].timestamp, grid) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(SipMedia, SipMediaAnswer, testing::ValuesIn(answer_cases),
                         [](const testing::TestParamInfo<answer_case>& info) {
                             return std::string(info.param.name);
                         });

// What cuts a telephone-event short: the next digit, or the modem hanging up.
enum class cut { next_digit, hang_up };

class SipMediaEventCut : public testing::TestWithParam<cut> {};

// The digit 1 keyed for 40 ms, cut after its first final packet: the other two go at once, so
// that the far end never holds the key down, and nothing of it goes after.
TEST_P(SipMediaEventCut, FinalPacketsGoAtOnce) {
    answered_call call(dtmf_mode::events, "0 101", pcmu_events);
    call.key('1', 0, 40 * sim_ms);
    const std::vector<rtp_packet> first = call.frames(3);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_TRUE(digit_of(first[2]).end);

    if (GetParam() == cut::next_digit) {
        call.key('2', 80 * sim_ms, 40 * sim_ms);
    } else {
        call.media->hang_up();
    }
    const std::vector<rtp_packet> cut_off = call.far.take();
    ASSERT_EQ(cut_off.size(), 2u);
    for (const rtp_packet& p : cut_off) {
        const wire_digit d = digit_of(p);
        EXPECT_EQ(d.code, 1);
        EXPECT_TRUE(d.end);
        EXPECT_EQ(d.duration, 320);
        EXPECT_EQ(p.timestamp, first[0].timestamp);
    }

    const std::vector<rtp_packet> then = call.frames(3);
    if (GetParam() == cut::hang_up) {
        EXPECT_TRUE(then.empty());
        return;
    }
    ASSERT_EQ(then.size(), 3u);
    EXPECT_TRUE(then[0].marker);
    EXPECT_GT(then[0].timestamp, first[0].timestamp);
    for (const rtp_packet& p : then) {
        EXPECT_EQ(digit_of(p).code, 2);
        EXPECT_EQ(p.timestamp, then[0].timestamp);
    }
}

INSTANTIATE_TEST_SUITE_P(SipMedia, SipMediaEventCut, testing::Values(cut::next_digit, cut::hang_up),
                         [](const testing::TestParamInfo<cut>& info) {
                             return std::string(info.param == cut::next_digit ? "next_digit"
                                                                              : "hang_up");
                         });

// Two equal digits keyed while the ticks lag behind the modem (a busy host): the second waits
// for the first and the gap the modem left between them, so that the far end hears two.
TEST(SipMediaInband, EqualDigitsKeyedAheadOfTheTicksStayTwo) {
    answered_call call(dtmf_mode::inband, "0", pcmu_map);
    call.key('1', 0, 40 * sim_ms);
    call.key('1', 80 * sim_ms, 40 * sim_ms);
    const std::vector<rtp_packet> frames = call.frames(8);
    ASSERT_EQ(frames.size(), 8u);
    // 40 ms a tone and a gap: two frames each.
    const bool silent[] = {false, false, true, true, false, false, true, true};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(is_silence(frames[i]), silent[i]) << i;
    }
}

// The far end takes the events 0-9 only (its fmtp): 5 goes as an event, * in-band; when
// KVDSIP asks for events, * cannot go and the call must end.
TEST(SipMediaEventRange, DigitsOutsideItGoInBandOrEndTheCall) {
    constexpr char events_0_9[] = "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
                                  "a=fmtp:101 0-9\r\n";
    answered_call call(dtmf_mode::automatic, "0 101", events_0_9);
    EXPECT_EQ(call.terms.note, "SIP audio PCMU to 127.0.0.1:" + std::to_string(call.far.port()) +
                                   ", digits as telephone-events 0-9, the others as in-band tones");
    call.key('5', 0, 40 * sim_ms);
    const std::vector<rtp_packet> five = call.frames(5);
    ASSERT_EQ(five.size(), 5u);
    EXPECT_EQ(five[0].pt, 101);
    EXPECT_EQ(digit_of(five[0]).code, 5);
    call.key('*', 200 * sim_ms, 40 * sim_ms);
    const std::vector<rtp_packet> star = call.frames(2);
    ASSERT_EQ(star.size(), 2u);
    for (const rtp_packet& p : star) {
        EXPECT_EQ(p.pt, 0);
        EXPECT_FALSE(is_silence(p));
    }

    answered_call strict(dtmf_mode::events, "0 101", events_0_9);
    EXPECT_EQ(strict.terms.note,
              "SIP audio PCMU to 127.0.0.1:" + std::to_string(strict.far.port()) +
                  ", digits as telephone-events 0-9, any other ends the call");
    std::string why;
    EXPECT_FALSE(strict.media->key('#', 0, 40 * sim_ms, why));
    EXPECT_EQ(why, "the far end takes no telephone-event for #");
}

// A re-INVITE's offer (RFC 3264 section 8): a new address takes the audio there, marker first;
// an offer without audio we can send leaves it where it was; a hold sends nothing more and a
// digit keyed then cannot go.
TEST(SipMediaReoffer, AudioFollowsAMoveOnly) {
    answered_call call(dtmf_mode::automatic, "0", pcmu_map);
    ASSERT_EQ(call.frames(2).size(), 2u);
    far_end moved;
    const sip_media_terms move = call.describe(moved.port(), "8", pcma_map, true);
    EXPECT_EQ(move.terms, sip_terms::usable);
    EXPECT_EQ(move.note, "SIP audio PCMA to 127.0.0.1:" + std::to_string(moved.port()) +
                             ", digits as in-band tones");
    call.frames(2);
    EXPECT_TRUE(call.far.take().empty());
    const std::vector<rtp_packet> there = moved.take();
    ASSERT_EQ(there.size(), 2u);
    EXPECT_TRUE(there[0].marker);
    EXPECT_EQ(there[0].pt, 8);

    far_end elsewhere;
    const sip_media_terms g722 = call.describe(elsewhere.port(), "9", "", true);
    EXPECT_EQ(g722.terms, sip_terms::unusable);
    call.frames(1);
    EXPECT_TRUE(elsewhere.take().empty());
    EXPECT_EQ(moved.take().size(), 1u);

    const sip_media_terms hold = call.describe(moved.port(), "8", "a=sendonly\r\n", true);
    EXPECT_EQ(hold.terms, sip_terms::held);
    EXPECT_EQ(call.media->frame(sip_clock_ms()), sip_frame::idle);
    std::string why;
    EXPECT_FALSE(call.media->key('1', 0, 40 * sim_ms, why));
    EXPECT_EQ(why, "the far end holds the call");
}

// Runs libre's loop on this thread for `ms`, so that the far end's packets are taken.
void run_loop_for(std::uint32_t ms) {
    tmr stop{};
    tmr_start(
        &stop, ms, [](void*) { re_cancel(); }, nullptr);
    re_main(nullptr);
    tmr_cancel(&stop);
}

// Neither RTP nor RTCP for the silence limit loses the call; an RTCP report alone (a far end
// that suppresses silence) keeps it.
TEST(SipMediaSilence, OnlyAFarEndThatSendsNothingIsGone) {
    answered_call call(dtmf_mode::automatic, "0", pcmu_map, 1);
    constexpr std::uint64_t limit_ms = 1000;
    EXPECT_EQ(call.media->frame(sip_clock_ms()), sip_frame::sent);
    EXPECT_EQ(call.media->frame(sip_clock_ms() + limit_ms + 50), sip_frame::far_end_silent);

    // A receiver report (RFC 3550 section 6.4.2) without report blocks, to the RTCP port.
    const std::uint8_t report[] = {0x80, 201, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78};
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(call.rtp_port + 1));
    const std::uint64_t before = sip_clock_ms();
    ::usleep(30'000);
    ASSERT_EQ(::sendto(fd, report, sizeof report, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(sizeof report));
    ::close(fd);
    run_loop_for(50);
    EXPECT_EQ(call.media->frame(before + limit_ms + 20), sip_frame::sent)
        << "the report counts as the far end's";
}

} // namespace
