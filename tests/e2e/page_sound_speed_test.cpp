// The page and the sound cost little: a dry run of 99 nicknames that writes both takes at most
// twice as long as the same run without them (the fastest of three runs each, so that a busy
// machine does not decide).
#include "e2e/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr int nicknames = 99;

// The example group's directory entries again and again under new nicknames and numbers.
void write_group(const e2e::scratch_dir& dir) {
    const std::string examples = std::string(KVD_SOURCE_DIR) + "/examples/";
    for (const char* file : {"kvd.cfg", "freeword.dic", "greeting.msg"}) {
        dir.write(file, e2e::read_file(examples + file));
    }
    const char* entries[] = {
        ",freeword.dic,%s,10,\x82\xa8\x82\xcd\x82\xe6\x82\xa4", // おはよう
        ",freeword.dic,%s,10,\x83\x53\x83\x53\x82\x52\x83\x57", // ゴゴ３ジ
        ",*,%s,10,4010378896979899",
        ",freeword.dic,%s,10,/r=greeting.msg",
    };
    std::string group;
    std::string names;
    for (int i = 0; i < nicknames; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "03%08d", i);
        char entry[128];
        std::snprintf(entry, sizeof entry, entries[i % 4], number);
        const std::string nickname = "n" + std::to_string(i);
        group += nickname + "\r\n";
        names += nickname + entry + "\r\n";
    }
    dir.write("g.grp", group);
    dir.write("names.kvd", names);
}

long long run_ms(const e2e::scratch_dir& dir, const std::vector<std::string>& env) {
    const long long start = e2e::detail::now_ms();
    const e2e::program_result r =
        e2e::run_program(KVD_PROGRAM, {{"g.grp"}, env, dir.path(), "", 240});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    return e2e::detail::now_ms() - start;
}

TEST(PageAndSound, NinetyNineNicknamesTakeAtMostTwiceTheTime) {
    e2e::scratch_dir dir;
    write_group(dir);
    std::filesystem::create_directory(dir / "sound");
    const std::vector<std::string> with{"KVDREPORT=" + (dir / "page.html"),
                                        "KVDSIM=audio=" + (dir / "sound")};
    constexpr int runs = 3;
    long long plain = run_ms(dir, {});
    long long both = run_ms(dir, with);
    for (int k = 1; k < runs; ++k) {
        plain = std::min(plain, run_ms(dir, {}));
        both = std::min(both, run_ms(dir, with));
    }
    std::printf("99 nicknames: %lld ms, with the page and the sound %lld ms\n", plain, both);
    EXPECT_LE(both, 2 * plain) << "without: " << plain << " ms, with page and sound: " << both
                               << " ms";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "sound"),
                            std::filesystem::directory_iterator{}),
              nicknames);
    EXPECT_NE(e2e::read_file(dir / "page.html").find("id=\"n99\""), std::string::npos);
}

} // namespace
