// A test fixture for the readers: a fresh run_state, a scratch directory that is the current
// directory during the test, and the console captured.
#pragma once

#include "e2e/program_run.h"
#include "ground/run_state.h"
#include "platform/console.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

class RunFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(alloc_run_state(), 0);
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        std::strcpy(rs.dir_prefix, "/");
        con_capture_begin();
    }
    void TearDown() override {
        con_capture_end();
        ASSERT_EQ(chdir(old_cwd_), 0);
        free_run_state();
        free_ring_buffers();
    }

    void write(const std::string& name, const std::string& bytes) { dir_.write(name, bytes); }
    std::string path(const std::string& name) const { return dir_ / name; }
    // The console bytes since the test began (or since the last call).
    std::string console() {
        std::string out = con_capture_end();
        con_capture_begin();
        return out;
    }

    e2e::scratch_dir dir_;

  private:
    char old_cwd_[PATH_MAX] = "";
};
