// kvd.cfg end to end: a file at neither place keeps the defaults (tone dialling), a readable
// one is applied, and one that is there but cannot be read (mode 000, a directory, a loop of
// symbolic links) stops the run at start-up as a broken file, its settings never silently
// dropped. The mode-000 runs are an unprivileged user's: root reads a mode-000 file.
#include "e2e/program_run.h"
#include "e2e/unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

using e2e::banner;

// A nickname whose wait leaves room for pulse dialling on the simulated line.
const std::string names = "jiro,*,0344445555,30,4010378896979899\r\n";
const std::string pulse = "init=atz\r\ntype=p\r\n";

class ConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Open to the unprivileged user, who writes the trace here too.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
        dir.write("run/one.grp", "jiro\r\n");
        dir.write("run/names.kvd", names);
        ASSERT_EQ(::chmod((dir / "run").c_str(), 0777), 0);
    }

    // The status, the console bytes and the first dial command of a run in run/ with the
    // prefix directory etc/.
    std::string run(const std::string& program = KVD_PROGRAM) const {
        const e2e::program_result r =
            e2e::run_program(program, {{"one.grp"},
                                       {"KVDDIR=" + dir / "etc", "KVDTRACE=" + dir / "trace"},
                                       dir / "run",
                                       "",
                                       60});
        std::string dial;
        for (const std::string& sent : e2e::marked_texts(e2e::read_trace(dir / "trace"), '>')) {
            if (dial.empty() && sent.rfind("atd", 0) == 0) {
                dial = sent;
            }
        }
        std::filesystem::remove(dir / "trace");
        return std::to_string(r.status) + "\n" + r.out + "\n" + dial;
    }

    void unreadable(const std::string& name) const {
        dir.write(name, pulse);
        ASSERT_EQ(::chmod((dir / name).c_str(), 0), 0);
    }

    e2e::scratch_dir dir;
};

TEST_F(ConfigFile, OnlyAFileAtNeitherPlaceKeepsTheDefaults) {
    const std::string paged = "0\n" + banner + "\rAccess [ 1/ 1]\n";
    const std::string broken = "1\n" + banner + "\"kvd.cfg\" broken.\a\n\n";
    struct {
        const char* what;
        std::function<void()> files;
        bool unprivileged;
        std::string outcome; // status, console, first dial command
    } const cases[] = {
        {"at neither place", [] {}, false, paged + "atdt0344445555;"},
        {"read", [&] { dir.write("run/kvd.cfg", pulse); }, false, paged + "atdp0344445555;"},
        {"read under KVDDIR", [&] { dir.write("etc/kvd.cfg", pulse); }, false,
         paged + "atdp0344445555;"},
        {"mode 000", [&] { unreadable("run/kvd.cfg"); }, true, broken},
        {"mode 000, a good one under KVDDIR",
         [&] {
             unreadable("run/kvd.cfg");
             dir.write("etc/kvd.cfg", pulse);
         },
         true, broken},
        {"a directory", [&] { std::filesystem::create_directories(dir / "run/kvd.cfg"); }, false,
         broken},
        {"a loop of symbolic links",
         [&] { std::filesystem::create_symlink("kvd.cfg", dir / "run/kvd.cfg"); }, false, broken},
    };
    for (const auto& c : cases) {
        c.files();
        const std::string outcome =
            c.unprivileged
                ? e2e::as_unprivileged(
                      [&, program = e2e::reachable_program(KVD_PROGRAM)] { return run(program); })
                : run();
        EXPECT_EQ(outcome, c.outcome) << c.what;
        std::filesystem::remove_all(dir / "run/kvd.cfg");
        std::filesystem::remove_all(dir / "etc");
    }
}

} // namespace
