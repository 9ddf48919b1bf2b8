// Reading text files as DOS text mode does: CR LF and LF line ends, a 0x1A that ends the file,
// the 255-byte read limit, and the end-of-file indicator that tells a broken file.
#include "ground/text_file.h"

#include "e2e/program_run.h"
#include "ground/run_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> read_all(std::FILE* f) {
    std::vector<std::string> lines;
    char buf[line_capacity];
    while (text_read_line(buf, line_read_limit, f) != nullptr) {
        lines.emplace_back(buf);
    }
    return lines;
}

TEST(TextFile, LinesAsDosTextModeReadsThem) {
    struct read_case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const std::string l253(253, 'x');
    const std::string l254(254, 'y');
    const std::string l300(300, 'z');
    const read_case cases[] = {
        {"CR LF", "a\r\nb\r\n", {"a\n", "b\n"}},
        {"LF", "a\nb\n", {"a\n", "b\n"}},
        {"no line end at the end", "a\r\nlast", {"a\n", "last"}},
        {"Ctrl-Z ends the file",
         "a\r\nb\x1a"
         "c\r\nd\r\n",
         {"a\n", "b"}},
        {"Ctrl-Z alone", "\x1a", {}},
        {"Ctrl-Z after the last line", "a\r\n\x1a", {"a\n"}},
        {"lone CR stays", "x\ry\n", {"x\ry\n"}},
        {"CR at the very end stays", "x\r", {"x\r"}},
        {"Shift-JIS bytes pass", "\x82\xA0\x8E\x52\r\n", {"\x82\xA0\x8E\x52\n"}},
        {"254 bytes then LF", l254 + "\n", {l254, "\n"}},
        {"253 bytes then CR LF fits", l253 + "\r\n", {l253 + "\n"}},
        {"long line in pieces", l300 + "\n", {l300.substr(0, 254), l300.substr(254) + "\n"}},
        {"empty file", "", {}},
    };
    for (const read_case& c : cases) {
        e2e::scratch_dir dir;
        dir.write("f.txt", c.bytes);
        std::FILE* f = text_open((dir / "f.txt").c_str());
        ASSERT_NE(f, nullptr) << c.what;
        EXPECT_EQ(read_all(f), c.lines) << c.what;
        EXPECT_TRUE(text_at_end(f)) << c.what;
        text_close(f);
    }
}

TEST(TextFile, RewindAfterCtrlZReadsAgain) {
    e2e::scratch_dir dir;
    dir.write("f.txt", "one\r\ntwo\x1a junk\r\n");
    std::FILE* f = text_open((dir / "f.txt").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_all(f), (std::vector<std::string>{"one\n", "two"}));
    text_rewind(f);
    EXPECT_FALSE(text_at_end(f));
    EXPECT_EQ(read_all(f), (std::vector<std::string>{"one\n", "two"}));
    EXPECT_TRUE(text_at_end(f));
    text_close(f);
}

TEST(TextFile, ReadErrorLeavesTheEndIndicatorClear) {
    // Reading a process's memory at address 0 fails with an I/O error.
    std::FILE* f = text_open("/proc/self/mem");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(read_all(f).empty());
    EXPECT_FALSE(text_at_end(f));
    text_close(f);
}

TEST(TextFile, DirectoriesAndMissingFilesDoNotOpen) {
    e2e::scratch_dir dir;
    EXPECT_EQ(text_open(dir.path().c_str()), nullptr);
    EXPECT_EQ(text_open((dir / "missing").c_str()), nullptr);
}

} // namespace
