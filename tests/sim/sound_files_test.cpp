// Sound files: names made from nicknames stay one plain file name inside the directory
// whatever the nickname holds; the file is a WAV of 8 kHz 16-bit mono with the call's samples;
// the sink numbers a party's calls and goes on past a file it cannot write.
#include "sim/sound_files.h"

#include "platform/checked_output.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct name_case {
    int index;
    std::string nickname; // code page 932
    int call;
    std::string file; // UTF-8
};

TEST(SoundFiles, NamesAreOnePlainFileNameWhateverTheNickname) {
    const std::vector<name_case> cases{
        {3, "taro", 1, "03-taro.wav"},
        {3, "taro", 2, "03-taro-2.wav"},
        {12, "Jiro_K-2", 1, "12-Jiro_K-2.wav"},
        {3, "\x8e\x52\x93\x63", 1, "03-\xe5\xb1\xb1\xe7\x94\xb0.wav"}, // 山田
        {5, "\xb1\xb2", 1, "05-\xef\xbd\xb1\xef\xbd\xb2.wav"},         // half-width ｱｲ
        {1, "../../etc/passwd", 1, "01-______etc_passwd.wav"},
        {1, "a\\b c:d*e?\n", 1, "01-a_b_c_d_e__.wav"},
        {1, ".hidden", 1, "01-_hidden.wav"},
        {1, "", 1, "01.wav"},
        {1, "", 2, "01-2.wav"},
        // A lead byte without its second byte, and a byte that is no character.
        {1, "x\x81", 1, "01-x_.wav"},
        {1, "\xa0z", 1, "01-_z.wav"},
        {100, "a", 1, "100-a.wav"},
    };
    for (const name_case& c : cases) {
        EXPECT_EQ(sound_file_name(c.index, c.nickname, c.call), c.file) << c.nickname;
    }
}

TEST(SoundFiles, LongNicknamesAreCutOnACharacterBoundary) {
    // 40 kanji of 3 UTF-8 bytes: 21 fit in 64 bytes.
    std::string nickname;
    std::string kept;
    for (int i = 0; i < 40; ++i) {
        nickname += "\x8e\x52";
        if (i < 21) {
            kept += "\xe5\xb1\xb1";
        }
    }
    EXPECT_EQ(sound_file_name(1, nickname, 1), "01-" + kept + ".wav");
    EXPECT_EQ(sound_file_name(1, std::string(100, 'a'), 1), "01-" + std::string(64, 'a') + ".wav");
}

class SoundFileDir : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvd-snd-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string dir;
};

std::vector<std::int16_t> read_wav(const std::string& path, SF_INFO& info) {
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        return {};
    }
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
    sf_read_short(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

TEST_F(SoundFileDir, FileIsA16BitMonoWavAt8kHzWithTheSamples) {
    call_sound sound;
    sound.samples = {0, 1, -1, 32767, -32768, 1234};
    std::string error;
    ASSERT_TRUE(write_sound_file(dir + "/a.wav", sound, error)) << error;
    SF_INFO info{};
    EXPECT_EQ(read_wav(dir + "/a.wav", info), sound.samples);
    EXPECT_EQ(info.samplerate, 8000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    EXPECT_FALSE(write_sound_file(dir + "/no/such/dir/a.wav", sound, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(SoundFileDir, SinkNamesEveryCallOfAPartyAndGoesOnPastAFileItCannotWrite) {
    std::vector<call_party> parties{{1, "taro"}, {1, "taro"}, {2, "hanako"}};
    std::size_t next = 0;
    const auto sink = sound_file_sink(dir, [&] { return parties.at(next++); });
    call_sound sound;
    sound.samples = {5, 6, 7};
    sink(sound);
    sink(sound);
    // A directory in the way of the third file: told on stderr, the run goes on, its status
    // will be 2.
    std::filesystem::create_directory(dir + "/02-hanako.wav");
    testing::internal::CaptureStderr();
    sink(sound);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot write the sound file `" + dir + "/02-hanako.wav': "),
              std::string::npos)
        << err;
    EXPECT_TRUE(output_failure_seen());
    SF_INFO info{};
    EXPECT_EQ(read_wav(dir + "/01-taro.wav", info), sound.samples);
    EXPECT_EQ(read_wav(dir + "/01-taro-2.wav", info), sound.samples);

    // Without a party the calls are numbered in order.
    const auto numbered = sound_file_sink(dir, {});
    numbered(sound);
    numbered(sound);
    EXPECT_TRUE(std::filesystem::exists(dir + "/01.wav"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/02.wav"));
}

} // namespace
