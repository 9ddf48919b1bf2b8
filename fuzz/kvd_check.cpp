// Fuzzes kvd-check on the data files of a run: its own readers, every lint of the files, the
// message and the call, and the dry run. The input holds, split at NUL bytes, the group file,
// kvd.cfg, names.kvd, a dictionary "d.dic", KVDSIM, the command-line message, and, if an eighth
// part is there, KVDCHARSET. Inputs whose waits would make the dry run long are passed over
// (run_input.h). The status must follow the listing: 0 only without a warning or an error
// line, never 0 after a warning counted, and 1 only with an error line.
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "check/check.h"
#include "check/lint_files.h"
#include "fuzz_support.h"
#include "run/run_driver.h"
#include "run_input.h"

namespace {

constexpr std::size_t most_parts = 7;
constexpr std::size_t message_part = 5;
constexpr std::size_t charset_part = 6;

// A standard stream sent to a file of the scratch directory while it lives; the file's bytes
// afterwards.
class stream_to_file {
  public:
    stream_to_file(int fd, const char* path)
        : fd_(fd), path_(path), saved_(dup(fd)),
          file_(open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
        std::fflush(nullptr);
        dup2(file_, fd_);
    }
    ~stream_to_file() { restore(); }
    stream_to_file(const stream_to_file&) = delete;
    stream_to_file& operator=(const stream_to_file&) = delete;

    std::string restore() {
        if (saved_ >= 0) {
            std::fflush(nullptr);
            dup2(saved_, fd_);
            close(saved_);
            close(file_);
            saved_ = -1;
        }
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    int fd_;
    const char* path_;
    int saved_;
    int file_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts = fuzz::run_parts_of(fuzz::bytes_of(data, size), most_parts);
    if (fuzz::run_too_long(parts)) {
        return 0;
    }
    fuzz::scratch();
    fuzz::write_file("staff.grp", parts[0]);
    fuzz::write_file("kvd.cfg", parts[1]);
    fuzz::write_file("names.kvd", parts[2]);
    fuzz::write_file("d.dic", parts[3]);
    setenv("KVDSIM", parts[4].c_str(), 1);
    setenv("KVDDIR", fuzz::scratch(), 1);
    unsetenv("KVDLINE");
    unsetenv("KVDTRACE");
    unsetenv("KVDREPORT");
    if (parts.size() > charset_part) {
        setenv("KVDCHARSET", parts[charset_part].c_str(), 1);
    } else {
        unsetenv("KVDCHARSET");
    }

    char program[] = "kvd-check";
    char group[] = "staff.grp";
    std::string message = parts.size() > message_part ? parts[message_part] : std::string();
    char* argv[] = {program, group, message.data(), nullptr};
    const int argc = parts.size() > message_part ? 3 : 2;

    const unsigned warnings_before = lint_warning_count();
    stream_to_file err(STDERR_FILENO, "check.err");
    stream_to_file out(STDOUT_FILENO, "listing.out");
    const int status = check_main(argc, argv);
    const std::string listing = out.restore();
    err.restore();
    unsetenv("KVDCHARSET");

    const bool warned = listing.find("  warning: ") != std::string::npos;
    const bool erred = listing.find("  error: ") != std::string::npos;
    switch (status) {
    case exit_paged:
        fuzz::check(!warned && !erred, "status 0 after a warning or an error line");
        fuzz::check(lint_warning_count() == warnings_before, "status 0 after a warning counted");
        break;
    case exit_startup_failure:
        fuzz::check(erred, "status 1 without an error line");
        break;
    case exit_paging_errors:
        break;
    default:
        fuzz::fail("exit status out of range");
    }
    return 0;
}
