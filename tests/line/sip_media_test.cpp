// The SIP line's media against a far end of the test's own on the loopback address: what each
// answer makes of the audio and of the digits' way, and the RTP packets of a keyed digit, which
// no phone shows (how long an event says it lasted, its end, a tone's length).
#include "line/sip_media.h"

#include <gtest/gtest.h>

#include <re.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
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

// The media of one call, its offer sent and the far end's answer taken.
class answered_call {
  public:
    answered_call(dtmf_mode mode, const char* formats, const char* rtpmaps) {
        static const bool initialised = libre_init() == 0;
        EXPECT_TRUE(initialised);
        sa local{};
        sa_set_str(&local, "127.0.0.1", 0);
        EXPECT_EQ(sdp_session_alloc(&offer_, &local), 0);
        std::string error;
        media = sip_media::open(local, offer_, mode, error);
        EXPECT_NE(media, nullptr) << error;
        mbuf* sent = nullptr;
        EXPECT_EQ(sdp_encode(&sent, offer_, true), 0);
        mem_deref(sent);
        const std::string answer =
            "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=audio " +
            std::to_string(far.port()) + " RTP/AVP " + formats + "\r\n" + rtpmaps;
        mbuf* mb = mbuf_alloc(answer.size());
        mbuf_write_str(mb, answer.c_str());
        mb->pos = 0;
        EXPECT_EQ(sdp_decode(offer_, mb, false), 0);
        mem_deref(mb);
        note = media->take_answer();
        media->call_up();
    }
    ~answered_call() {
        media.reset();
        mem_deref(offer_);
    }
    answered_call(const answered_call&) = delete;
    answered_call& operator=(const answered_call&) = delete;

    // `count` frames as the line's ticks send them, and what came of them.
    std::vector<rtp_packet> frames(int count) {
        for (int i = 0; i < count; ++i) {
            media->frame(sip_clock_ms());
        }
        return far.take();
    }

    far_end far;
    std::unique_ptr<sip_media> media;
    std::string note;

  private:
    sdp_session* offer_ = nullptr;
};

struct answer_case {
    const char* name;
    dtmf_mode mode;
    const char* formats; // the answer's payload types
    const char* rtpmaps;
    int audio_pt;    // -1: no audio goes
    int event_pt;    // the digits' telephone-event type; -1: in-band tones
    const char* how; // the note's end after "SIP audio ... to ADDRESS"
};

constexpr char pcmu_map[] = "a=rtpmap:0 PCMU/8000\r\n";
constexpr char pcma_map[] = "a=rtpmap:8 PCMA/8000\r\n";

const answer_case answer_cases[] = {
    {"pcmu_events", dtmf_mode::automatic, "0 101",
     "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n", 0, 101,
     "digits as telephone-events"},
    // The far end's own number for telephone-event is the one its events must carry.
    {"events_numbered_by_far_end", dtmf_mode::automatic, "8 96",
     "a=rtpmap:8 PCMA/8000\r\na=rtpmap:96 telephone-event/8000\r\n", 8, 96,
     "digits as telephone-events"},
    {"pcma_without_events", dtmf_mode::automatic, "8", pcma_map, 8, -1, "digits as in-band tones"},
    {"events_asked_for", dtmf_mode::events, "0", pcmu_map, 0, 101, "digits as telephone-events"},
    {"inband_asked_for", dtmf_mode::inband, "0 101",
     "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n", 0, -1,
     "digits as in-band tones"},
    {"no_g711", dtmf_mode::automatic, "3", "a=rtpmap:3 GSM/8000\r\n", -1, -1, ""},
};

class SipMediaAnswer : public testing::TestWithParam<answer_case> {};

// Two frames of silence, then the digit 5 keyed for 100 ms (800 samples), then silence.
TEST_P(SipMediaAnswer, AudioAndTheKeyedDigit) {
    const answer_case& c = GetParam();
    answered_call call(c.mode, c.formats, c.rtpmaps);
    if (c.audio_pt < 0) {
        EXPECT_EQ(call.note, "SIP answer without PCMU or PCMA audio");
        call.media->key('5', 0, 100 * sim_ms);
        EXPECT_EQ(call.media->frame(sip_clock_ms()), sip_frame::idle);
        EXPECT_TRUE(call.far.take().empty());
        return;
    }
    EXPECT_EQ(call.note, std::string("SIP audio ") + (c.audio_pt == 0 ? "PCMU" : "PCMA") +
                             " to 127.0.0.1:" + std::to_string(call.far.port()) + ", " + c.how);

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

    call.media->key('5', 0, 100 * sim_ms);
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
    answered_call call(dtmf_mode::events, "0 101",
                       "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n");
    call.media->key('1', 0, 40 * sim_ms);
    const std::vector<rtp_packet> first = call.frames(3);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_TRUE(digit_of(first[2]).end);

    if (GetParam() == cut::next_digit) {
        call.media->key('2', 80 * sim_ms, 40 * sim_ms);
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
    call.media->key('1', 0, 40 * sim_ms);
    call.media->key('1', 80 * sim_ms, 40 * sim_ms);
    const std::vector<rtp_packet> frames = call.frames(8);
    ASSERT_EQ(frames.size(), 8u);
    // 40 ms a tone and a gap: two frames each.
    const bool silent[] = {false, false, true, true, false, false, true, true};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(is_silence(frames[i]), silent[i]) << i;
    }
}

} // namespace
