// Loading conversion dictionaries: the entry syntax, the 511-entry limit, every failure with
// its effect on the tables and on the loaded name, and memory running out while loading.
#include "message/dictionary.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>

#include "message_fixture.h"

// Allocation failure on demand: the loader copies its entries with the non-throwing new[],
// which this test program replaces (with the other array forms, so that they stay a matching
// set) so that the n-th array allocation after arming fails.
namespace {
std::atomic<int> allocations_until_failure{-1}; // -1: never fail
} // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    const int left = allocations_until_failure.load();
    if (left == 0) {
        return nullptr;
    }
    if (left > 0) {
        allocations_until_failure.store(left - 1);
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace message_test {
namespace {

struct file_case {
    const char* name;
    std::string bytes;
    std::optional<entry_list> entries; // nullopt: refused with `refusal`
    std::string refusal;
};

const std::string refused_as_not_dictionary = "\n\"conv.dic\" is not dictionary.\a\n";

const file_case file_cases[] = {
    {"three_entries_on_one_line", "A=1 B=2\tC=3\r\n",
     entry_list{{"A", "1"}, {"B", "2"}, {"C", "3"}}, ""},
    {"entries_in_file_order_across_lines", "A=1\nB=2 C=3\nD=4",
     entry_list{{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}}, ""},
    {"empty_value", "A= B=2\n", entry_list{{"A", ""}, {"B", "2"}}, ""},
    {"empty_key", "=0\n", entry_list{{"", "0"}}, ""},
    {"split_at_the_first_equals", "A=1=2\n", entry_list{{"A", "1=2"}}, ""},
    // 0x82 and the "=" after it form one character, so the key runs to the second "=".
    {"equals_after_a_lead_byte_is_part_of_the_key", "\x82=\x82\xA0=5\n",
     entry_list{{"\x82=\x82\xA0", "5"}}, ""},
    {"comments_and_empty_lines_skipped", "; A=1\n\n\r\nB=2\n;\nZ", entry_list{{"B", "2"}}, ""},
    {"ctrl_z_ends_the_file",
     "A=1\n\x1A"
     "B\n",
     entry_list{{"A", "1"}}, ""},
    {"empty_file", "", entry_list{}, ""},
    {"entry_without_equals", "A=1 B\nC=3\n", std::nullopt, refused_as_not_dictionary},
    {"file_without_equals", "hello world\n", std::nullopt, refused_as_not_dictionary},
};

void PrintTo(const file_case& c, std::ostream* os) {
    *os << c.name;
}

class DictionaryFile : public MessageTest, public ::testing::WithParamInterface<file_case> {};

TEST_P(DictionaryFile, LoadsOrRefuses) {
    const file_case& c = GetParam();
    dir.write("conv.dic", c.bytes);
    set_text(rs.dict_file, dict_name_capacity, "conv.dic");
    set_dictionary({{"OLD", "1"}}); // whatever was held before gives way

    const int result = load_dictionary();

    if (c.entries) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(held_entries(), *c.entries);
        EXPECT_STREQ(rs.loaded_dict, "conv.dic");
        EXPECT_EQ(console(), "");
    } else {
        EXPECT_NE(result, 0);
        EXPECT_EQ(rs.dict_keys[0], nullptr);
        EXPECT_STREQ(rs.loaded_dict, "");
        EXPECT_EQ(console(), c.refusal);
    }
    // The name to load stays; the nickname lookup sets it afresh.
    EXPECT_STREQ(rs.dict_file, "conv.dic");
}

INSTANTIATE_TEST_SUITE_P(Files, DictionaryFile, ::testing::ValuesIn(file_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// `count` entries K0=0, K1=1, ... eight to a line.
std::string numbered_entries(int count) {
    std::string bytes;
    for (int n = 0; n < count; ++n) {
        bytes += "K" + std::to_string(n) + "=" + std::to_string(n) + (n % 8 == 7 ? "\n" : " ");
    }
    return bytes;
}

TEST_F(MessageTest, FiveHundredElevenEntriesLoad) {
    dir.write("big.dic", numbered_entries(511));
    set_text(rs.dict_file, dict_name_capacity, "big.dic");

    EXPECT_EQ(load_dictionary(), 0);
    const entry_list held = held_entries();
    ASSERT_EQ(held.size(), 511u);
    EXPECT_EQ(held.back(), (std::pair<std::string, std::string>{"K510", "510"}));
    EXPECT_EQ(rs.dict_keys[511], nullptr);
    EXPECT_STREQ(rs.loaded_dict, "big.dic");
}

TEST_F(MessageTest, FiveHundredTwelveEntriesOverflow) {
    dir.write("big.dic", numbered_entries(512));
    set_text(rs.dict_file, dict_name_capacity, "big.dic");

    EXPECT_NE(load_dictionary(), 0);
    EXPECT_EQ(console(), "\nDictionary overflow.\a\n");
    EXPECT_EQ(rs.dict_keys[0], nullptr);
    EXPECT_STREQ(rs.loaded_dict, "");
}

TEST_F(MessageTest, MissingDictionaryLoadsNothing) {
    set_text(rs.dict_file, dict_name_capacity, "none.dic");

    EXPECT_NE(load_dictionary(), 0);
    EXPECT_EQ(console(), "\n\"none.dic\" not found.\a\n");
    EXPECT_EQ(rs.dict_keys[0], nullptr);
    EXPECT_STREQ(rs.loaded_dict, "");
}

// Reading the process's own memory from address 0 fails with an I/O error, a read that stops
// before the end of the file.
TEST_F(MessageTest, BrokenDictionaryIsRecordedAsLoaded) {
    set_text(rs.dict_file, dict_name_capacity, "/proc/self/mem");

    EXPECT_NE(load_dictionary(), 0);
    EXPECT_EQ(console(), "\n\"/proc/self/mem\" broken.\a\n");
    EXPECT_EQ(rs.dict_keys[0], nullptr);
    EXPECT_STREQ(rs.loaded_dict, "/proc/self/mem");
}

// Running out of memory for a copy is treated as running out of table slots.
TEST_F(MessageTest, ExhaustedMemoryIsAnOverflow) {
    dir.write("conv.dic", "A=1 B=2 C=3\n");
    set_text(rs.dict_file, dict_name_capacity, "conv.dic");

    for (const int allocations : {0, 1, 2, 3, 5}) {
        allocations_until_failure = allocations;
        const int result = load_dictionary();
        allocations_until_failure = -1;

        EXPECT_NE(result, 0) << allocations;
        EXPECT_EQ(console(), "\nDictionary overflow.\a\n") << allocations;
        EXPECT_EQ(rs.dict_keys[0], nullptr) << allocations;
        EXPECT_STREQ(rs.loaded_dict, "") << allocations;
    }
    EXPECT_EQ(load_dictionary(), 0);
    EXPECT_EQ(held_entries().size(), 3u);
}

TEST_F(MessageTest, FreeingReleasesEveryEntry) {
    set_dictionary({{"A", "1"}, {"B", "2"}});
    free_dictionary();
    EXPECT_EQ(rs.dict_keys[0], nullptr);
    EXPECT_EQ(rs.dict_keys[1], nullptr);
    free_dictionary(); // nothing loaded: nothing to do
    EXPECT_EQ(rs.dict_keys[0], nullptr);
}

} // namespace
} // namespace message_test
