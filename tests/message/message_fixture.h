// Test fixture for message preparation: a freshly allocated run state whose data files are
// looked for in a scratch directory, a dictionary set straight into the tables, and the
// console captured.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "e2e/program_run.h"
#include "ground/run_state.h"
#include "message/dictionary.h"
#include "platform/console.h"

namespace message_test {

using entry_list = std::vector<std::pair<std::string, std::string>>;

inline char* copy_text(const std::string& text) {
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

inline void set_text(char* field, std::size_t capacity, const std::string& text) {
    ASSERT_LT(text.size(), capacity);
    std::memcpy(field, text.c_str(), text.size() + 1);
}

class MessageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(alloc_run_state(), 0);
        ASSERT_FALSE(dir.path().empty());
        // Relative names are not found in the working directory and so are taken from here.
        set_text(rs.dir_prefix, dir_prefix_capacity, dir.path() + "/");
        con_capture_begin();
    }
    void TearDown() override {
        con_capture_end();
        free_run_state();
        free_ring_buffers();
    }

    // Puts the entries into the tables as a loaded dictionary holds them.
    static void set_dictionary(const entry_list& entries) {
        free_dictionary();
        std::size_t slot = 0;
        for (const auto& [key, value] : entries) {
            rs.dict_keys[slot] = copy_text(key);
            rs.dict_values[slot] = copy_text(value);
            rs.dict_keys[++slot] = nullptr;
        }
    }

    static entry_list held_entries() {
        entry_list held;
        for (std::size_t slot = 0; slot < dict_slots && rs.dict_keys[slot] != nullptr; ++slot) {
            held.emplace_back(rs.dict_keys[slot], rs.dict_values[slot]);
        }
        return held;
    }

    // The console bytes since the last call (or since the test began).
    static std::string console() {
        std::string out = con_capture_end();
        con_capture_begin();
        return out;
    }

    e2e::scratch_dir dir;
};

} // namespace message_test
