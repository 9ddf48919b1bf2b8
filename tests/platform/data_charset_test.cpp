// Data files read through KVDCHARSET: a UTF-8 file reads as its Shift-JIS twin reads, line for
// line as the seed's reader takes them; a character without a Shift-JIS form withholds the
// reader's whole line; an endless or slow file (a FIFO, /dev/zero) is read in bounded memory,
// a line as soon as it is written, and an interrupted read is a read error.
#include "platform/data_charset.h"

#include "ground/run_state.h"
#include "ground/text_file.h"
#include "platform/text_conversion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

static_assert(data_line_read_limit == line_read_limit,
              "converted files are delivered in the lines the readers read");

constexpr std::size_t reader_line = line_read_limit - 1;

const std::string bom = "\xEF\xBB\xBF";
const std::string kana = "ア";     // two bytes of code page 932, three of UTF-8
const std::string half_kana = "ｱ"; // one byte of code page 932, three of UTF-8
const std::string euro = "€";      // no code page 932 form

std::string repeated(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

std::string sjis(const std::string& utf8) {
    std::string out;
    text_conversion("CP932", "UTF-8").append(utf8, out);
    return out;
}

class DataCharset : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/kvd-data-charset-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        ::unsetenv("KVDCHARSET");
        std::filesystem::remove_all(dir);
    }
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    struct reading {
        std::vector<std::string> lines;
        std::size_t count = 0;
        bool at_end = false; // false: the reading stopped at a read error
    };
    // The file read as the seed's readers read it; KVDCHARSET set to `charset`, or unset.
    // With `keep` false, the lines are counted (`lines` left empty), at most `most` of them
    // when it is not 0.
    reading read_lines(const std::string& path, const char* charset, bool keep = true,
                       std::size_t most = 0) {
        if (charset != nullptr) {
            ::setenv("KVDCHARSET", charset, 1);
        } else {
            ::unsetenv("KVDCHARSET");
        }
        reading r;
        std::FILE* f = text_open(path.c_str());
        if (f == nullptr) {
            ADD_FAILURE() << path << " does not open";
            return r;
        }
        char line[line_capacity];
        while ((most == 0 || r.count < most) &&
               text_read_line(line, line_read_limit, f) != nullptr) {
            ++r.count;
            if (keep) {
                r.lines.emplace_back(line);
            }
        }
        r.at_end = text_at_end(f);
        text_close(f);
        return r;
    }
    std::string dir;
};

TEST_F(DataCharset, Utf8FileReadsAsItsShiftJisTwin) {
    struct twin_case {
        const char* what;
        std::string text; // UTF-8
        std::size_t lines;
    };
    const std::string entry = "taro,kana.dic,0311,10," + kana + "\n";
    std::string many;
    for (int i = 0; i < 3000; ++i) { // longer than any piece the conversion holds
        many += "nick" + std::to_string(i) + ",*,0311,10," + repeated(kana, i % 40) + "\n";
    }
    const twin_case cases[] = {
        {"short lines, CR LF", "a\r\n" + kana + "\r\n\r\nb", 4},
        {"a long line of double bytes", repeated(kana, 300) + "\n" + entry, 4},
        {"a double byte split by the limit", "A" + repeated(kana, 300) + "\n", 3},
        {"half-width kana: the limit in converted bytes", repeated(half_kana, 600) + "\n", 3},
        {"an entry after a full reader's line", repeated(kana, reader_line / 2) + entry, 2},
        {"CR LF just at the limit", repeated("x", reader_line - 1) + "\r\n" + entry, 2},
        {"CR LF just past it", repeated("x", reader_line) + "\r\n" + entry, 3},
        {"a CR at the limit", repeated("x", reader_line - 1) + "\rX\n", 2},
        {"a byte order mark", bom + entry, 1},
        {"a Ctrl-Z ends the text", entry + "b\x1A" + euro + "\xFF\n", 2},
        {"many lines", many, 3000},
    };
    for (const twin_case& c : cases) {
        std::string twin = sjis(c.text.starts_with(bom) ? c.text.substr(bom.size()) : c.text);
        const reading want = read_lines(write("twin.txt", twin), nullptr);
        ASSERT_TRUE(want.at_end) << c.what;
        EXPECT_EQ(want.lines.size(), c.lines) << c.what;
        const reading got = read_lines(write("utf8.txt", c.text), "UTF-8");
        EXPECT_TRUE(got.at_end) << c.what;
        EXPECT_EQ(got.lines, want.lines) << c.what;
    }
}

TEST_F(DataCharset, LineThatDoesNotConvertIsWithheldWhole) {
    struct bad_case {
        const char* what;
        std::string text;
        std::vector<std::string> lines; // in code page 932, read before the read error
        std::string told;               // on standard error
    };
    const std::string long_start = repeated(kana, reader_line / 2);
    const bad_case cases[] = {
        {"in the second line", "a\nb" + euro + "c\nd\n", {"a\n"}, "line 2: \"€\" (U+20AC)"},
        {"in the first", euro + "\n", {}, "line 1: \"€\""},
        {"in a long line's second reader's line",
         long_start + "x" + euro + "\n",
         {sjis(long_start)},
         "line 1: \"€\""},
        {"a byte that is not UTF-8", "a\n\xFF\n", {"a\n"}, "line 2: byte 0xFF is not UTF-8"},
        {"the file ends inside a character",
         "a\nb\xE3\x82",
         {"a\n"},
         "line 2: byte 0xE3 is not UTF-8"},
        {"a CR before it", "a\r" + euro + "\n", {}, "line 1"},
    };
    int file = 0;
    for (const bad_case& c : cases) {
        const std::string path = write("bad" + std::to_string(++file) + ".txt", c.text);
        ::testing::internal::CaptureStderr();
        const reading got = read_lines(path, "UTF-8");
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(got.at_end) << c.what;
        EXPECT_EQ(got.lines, c.lines) << c.what;
        EXPECT_NE(err.find("KVDCHARSET: \"" + path + "\" " + c.told), std::string::npos)
            << c.what << "\n"
            << err;
    }
}

TEST_F(DataCharset, RewindConvertsAfresh) {
    const std::string path = write("names.kvd", bom + "a" + kana + "\nb\nc\n");
    ::setenv("KVDCHARSET", "UTF-8", 1);
    std::FILE* f = text_open(path.c_str());
    ASSERT_NE(f, nullptr);
    char line[line_capacity];
    ASSERT_NE(text_read_line(line, line_read_limit, f), nullptr);
    ASSERT_NE(text_read_line(line, line_read_limit, f), nullptr);
    text_rewind(f);
    std::vector<std::string> lines;
    while (text_read_line(line, line_read_limit, f) != nullptr) {
        lines.emplace_back(line);
    }
    EXPECT_TRUE(text_at_end(f));
    text_close(f);
    EXPECT_EQ(lines, (std::vector<std::string>{"a" + sjis(kana) + "\n", "b\n", "c\n"}));
}

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Far less than the text read: the old whole-file conversion held it four times over.
constexpr long bounded_growth_kib = 8 * 1024;

TEST_F(DataCharset, EndlessFileIsReadInBoundedMemory) {
    const std::string fifo = dir + "/names.kvd";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr std::size_t written_bytes = 64 << 20;
    const std::string chunk = repeated("nick," + kana + kana + ",0311,10,ABC\n", 1000);
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        for (std::size_t n = 0; n < written_bytes; n += chunk.size()) {
            out << chunk;
        }
    });
    const long before = peak_rss_kib();
    const reading got = read_lines(fifo, "UTF-8", false);
    writer.join();
    EXPECT_TRUE(got.at_end);
    EXPECT_EQ(got.count, (written_bytes + chunk.size() - 1) / chunk.size() * 1000);
    EXPECT_LT(peak_rss_kib() - before, bounded_growth_kib);

    // /dev/zero: NUL is text, one reader's line after another.
    const long zero_before = peak_rss_kib();
    const reading zeros = read_lines("/dev/zero", "UTF-8", false, 100000);
    EXPECT_EQ(zeros.count, 100000u);
    EXPECT_LT(peak_rss_kib() - zero_before, bounded_growth_kib);
}

TEST_F(DataCharset, FifoLineIsReadAsSoonAsItIsWritten) {
    const std::string fifo = dir + "/names.kvd";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> read_first{false};
    std::atomic<bool> written_after{false};
    std::thread writer([&] {
        std::FILE* out = std::fopen(fifo.c_str(), "wb");
        std::fputs(("taro," + kana + "\n").c_str(), out);
        std::fflush(out);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!read_first && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        written_after = true;
        std::fputs("jiro\n", out);
        std::fclose(out);
    });
    ::setenv("KVDCHARSET", "UTF-8", 1);
    std::FILE* f = text_open(fifo.c_str());
    ASSERT_NE(f, nullptr);
    char line[line_capacity];
    ASSERT_NE(text_read_line(line, line_read_limit, f), nullptr);
    EXPECT_FALSE(written_after) << "the first line came only with the second";
    EXPECT_EQ(std::string(line), "taro," + sjis(kana) + "\n");
    read_first = true;
    ASSERT_NE(text_read_line(line, line_read_limit, f), nullptr);
    EXPECT_EQ(std::string(line), "jiro\n");
    EXPECT_EQ(text_read_line(line, line_read_limit, f), nullptr);
    EXPECT_TRUE(text_at_end(f));
    text_close(f);
    writer.join();
}

void no_op(int) {}

TEST_F(DataCharset, InterruptedReadIsAReadError) {
    const std::string fifo = dir + "/names.kvd";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct sigaction interrupt {};
    interrupt.sa_handler = no_op; // no SA_RESTART: a blocked read returns EINTR
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR2, &interrupt, &before), 0);
    std::atomic<bool> done{false};
    const pthread_t reader = ::pthread_self();
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const std::string first = "taro\n";
        (void)::write(fd, first.data(), first.size());
        // The reader is blocked on the silent FIFO (or about to be): interrupt it until it
        // has returned.
        while (!done) {
            ::pthread_kill(reader, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(fd);
    });
    ::setenv("KVDCHARSET", "UTF-8", 1);
    std::FILE* f = text_open(fifo.c_str());
    ASSERT_NE(f, nullptr);
    char line[line_capacity];
    const bool first = text_read_line(line, line_read_limit, f) != nullptr;
    const bool second = text_read_line(line, line_read_limit, f) != nullptr;
    const bool error = std::ferror(f) != 0;
    const bool at_end = text_at_end(f);
    done = true;
    writer.join();
    text_close(f);
    ::sigaction(SIGUSR2, &before, nullptr);
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(error);
    EXPECT_FALSE(at_end);
}

} // namespace
