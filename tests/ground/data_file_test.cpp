// Finding data files: as named, then under dir_prefix, then as DOS would have found the name
// ("\" as separator, any case); a file that is there but cannot be read told from one that is
// not there; and the directory prefix built from KVDDIR.
#include "ground/data_file.h"
#include "ground/text_file.h"
#include "run/run_driver.h"
#include "run/run_fixture.h"

#include "e2e/unprivileged.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

class DataFile : public RunFixture {
  protected:
    // The first line of the file open_data_file finds for `name`, or "none".
    std::string found(const char* name) {
        std::FILE* f = open_data_file(name, rs.line_b);
        if (f == nullptr) {
            return "none";
        }
        return first_line(f);
    }
    // The same by the checked search: the first line, or why not and the path tried.
    std::string found_checked(const char* name) {
        int error = -1;
        std::FILE* f = open_data_file_checked(name, rs.line_b, error);
        if (f == nullptr) {
            return std::string(std::strerror(error)) + " at " + rs.line_b;
        }
        return error == 0 ? first_line(f) : "opened with an error";
    }
    static std::string first_line(std::FILE* f) {
        char buf[line_capacity] = "";
        text_read_line(buf, line_read_limit, f);
        text_close(f);
        return buf;
    }
};

TEST_F(DataFile, SearchOrder) {
    write("here.txt", "cwd");
    write("both.txt", "cwd");
    write("data/both.txt", "prefix");
    write("data/only.txt", "prefix");
    write("data/sub/deep.txt", "deep");
    std::strcpy(rs.dir_prefix, (path("data") + "/").c_str());
    EXPECT_EQ(found("here.txt"), "cwd");
    EXPECT_EQ(found("both.txt"), "cwd");
    EXPECT_EQ(found("only.txt"), "prefix");
    EXPECT_EQ(found("sub/deep.txt"), "deep");
    EXPECT_EQ(found("missing.txt"), "none");
    EXPECT_EQ(found(path("here.txt").c_str()), "cwd");
}

TEST_F(DataFile, DosNames) {
    write("sub/names.kvd", "backslash");
    write("Staff.GRP", "case");
    write("Dir/Inner/file.txt", "nested");
    write("twin.txt", "lower");
    write("TWIN.TXT", "upper");
    write("exact.txt", "exact");
    write("EXACT.TXT", "other");
    // 0x95 0x5C is one double-byte character whose second byte is the "\" byte.
    write("jp/\x95\x5C.grp", "kanji");
    write("\x83\x61.txt", "small ya");
    std::strcpy(rs.dir_prefix, "/");
    EXPECT_EQ(found("sub\\names.kvd"), "backslash");
    EXPECT_EQ(found("STAFF.grp"), "case");
    EXPECT_EQ(found("staff.grp"), "case");
    EXPECT_EQ(found("dir\\inner\\FILE.TXT"), "nested");
    EXPECT_EQ(found("Twin.txt"), "none"); // two files match case-blind: neither is taken
    EXPECT_EQ(found("twin.txt"), "lower");
    EXPECT_EQ(found("exact.txt"), "exact");
    EXPECT_EQ(found("Exact.txt"), "none");
    EXPECT_EQ(found("jp\\\x95\x5C.grp"), "kanji");
    EXPECT_EQ(found("JP\\\x95\x5C.GRP"), "kanji");
    EXPECT_EQ(found("\x83\x41.txt"), "none"); // second bytes are never folded
}

TEST_F(DataFile, AFileThereThatCannotBeReadEndsTheCheckedSearchOnly) {
    // The checked search (for kvd.cfg, whose absence is no error) stops at a file that is
    // there and says why it cannot be read; the seed's search, which every other data file
    // keeps, looks on under the prefix. Checked as an unprivileged process: root reads a
    // mode-000 file.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    using make = std::function<void(const std::string& at)>;
    auto unreadable = [this](const std::string& at, const std::string& file) {
        write(at + "/" + file, "here");
        chmod(path(at + "/" + file).c_str(), 0);
    };
    struct {
        const char* what;
        make files;
        std::string checked; // the first line read, or why not at which path (from the case)
        std::string seed;    // open_data_file's first line
    } const cases[] = {
        {"at neither place",
         [this](const std::string& at) { std::filesystem::remove(path(at + "/data/names.kvd")); },
         "No such file or directory at data/names.kvd", "none"},
        {"mode 000", [&](const std::string& at) { unreadable(at, "names.kvd"); },
         "Permission denied at names.kvd", "prefix"},
        {"mode 000 in another case", [&](const std::string& at) { unreadable(at, "NAMES.KVD"); },
         "Permission denied at NAMES.KVD", "prefix"},
        {"mode 000 under the prefix",
         [&](const std::string& at) {
             std::filesystem::remove(path(at + "/data/names.kvd"));
             unreadable(at, "data/names.kvd");
         },
         "Permission denied at data/names.kvd", "none"},
        {"a directory",
         [this](const std::string& at) {
             std::filesystem::create_directories(path(at + "/names.kvd"));
         },
         "Is a directory at names.kvd", "prefix"},
        {"a loop of symbolic links",
         [this](const std::string& at) { symlink("names.kvd", path(at + "/names.kvd").c_str()); },
         "Too many levels of symbolic links at names.kvd", "prefix"},
        {"a dangling symbolic link",
         [this](const std::string& at) { symlink("gone", path(at + "/names.kvd").c_str()); },
         "prefix", "prefix"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string at = "case" + std::to_string(++n);
        write(at + "/data/names.kvd", "prefix");
        c.files(at);
        const std::string outcome = e2e::as_unprivileged([&] {
            if (chdir(path(at).c_str()) != 0) {
                return std::string("cannot set up");
            }
            std::strcpy(rs.dir_prefix, "data/");
            const std::string checked = found_checked("names.kvd");
            return checked + " | " + found("names.kvd");
        });
        EXPECT_EQ(outcome, c.checked + " | " + c.seed) << c.what;
    }
    // A prefix through a file names no place: nothing is there.
    write("plain", "a file");
    std::strcpy(rs.dir_prefix, (path("plain") + "/").c_str());
    EXPECT_EQ(found_checked("names.kvd"),
              "No such file or directory at " + path("plain") + "/names.kvd");
}

TEST_F(DataFile, DosNamesUnderThePrefix) {
    write("Data/Names.KVD", "prefixed");
    std::strcpy(rs.dir_prefix, (path("DATA") + "\\").c_str());
    EXPECT_EQ(found("names.kvd"), "prefixed");
}

// DOS matches names case-blind, so a file of the current directory in any case is "the name
// as given" and wins over the prefix directory, whose exact spelling is tried only after it.
TEST_F(DataFile, CurrentDirectoryInAnyCaseBeforeThePrefix) {
    write("NAMES.KVD", "here");
    write("data/names.kvd", "prefix exact");
    write("data/Kvd.Cfg", "prefix case");
    write("kvd.cfg", "here exact");
    std::strcpy(rs.dir_prefix, (path("data") + "/").c_str());
    EXPECT_EQ(found("names.kvd"), "here");
    EXPECT_EQ(found("kvd.cfg"), "here exact");
    EXPECT_EQ(found("KVD.CFG"), "here exact");
    std::remove(path("kvd.cfg").c_str());
    EXPECT_EQ(found("KVD.CFG"), "prefix case");
    EXPECT_EQ(found("Names.Kvd"), "here");
}

TEST_F(DataFile, PrefixedNameTooLongForTheBuffer) {
    const std::string long_prefix(126, 'p');
    std::strcpy(rs.dir_prefix, (long_prefix + "/").c_str());
    const std::string name(129, 'n'); // 127 + 129 bytes do not fit 256 with the NUL
    EXPECT_EQ(found(name.c_str()), "none");
}

TEST_F(DataFile, DirPrefixFromKvddir) {
    struct prefix_case {
        const char* kvddir;
        const char* prefix;
    };
    const prefix_case cases[] = {
        {nullptr, "/"},
        {"", "/"},
        {"A:\\KVD", "A:\\KVD/"},
        {"A:\\KVD\\", "A:\\KVD\\"},
        {"/srv/kvd", "/srv/kvd/"},
        {"/srv/kvd/", "/srv/kvd/"},
        // A 0x5C that is the second byte of a double-byte character is no separator.
        {"/srv/\x95\x5C", "/srv/\x95\x5C/"},
    };
    for (const prefix_case& c : cases) {
        EXPECT_EQ(build_dir_prefix(c.kvddir), 0);
        EXPECT_STREQ(rs.dir_prefix, c.prefix) << (c.kvddir ? c.kvddir : "(unset)");
    }
    EXPECT_EQ(console(), "");
}

TEST_F(DataFile, KvddirLengthLimit) {
    const std::string fits(126, 'k');
    EXPECT_EQ(build_dir_prefix(fits.c_str()), 0);
    EXPECT_EQ(std::string(rs.dir_prefix), fits + "/");
    EXPECT_EQ(build_dir_prefix((fits + "/").c_str()), 1);
    EXPECT_EQ(console(), "KVDDIR is too long.\a\n");
}

} // namespace
