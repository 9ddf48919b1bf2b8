// The byte ring on its own: capacity, order across the wrap, counts with the positions on
// either side of the wrap, for sizes that are and are not powers of two.
#include "serial/ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

void place(ring& r, std::vector<std::uint8_t>& storage, std::size_t read_at, std::size_t write_at) {
    r.base = storage.data();
    r.size = static_cast<std::uint16_t>(storage.size());
    r.read_pos = storage.data() + read_at;
    r.write_pos = storage.data() + write_at;
}

struct capacity_case {
    std::size_t size;
    std::size_t start; // both positions start here
};

class RingCapacity : public ::testing::TestWithParam<capacity_case> {};

// A ring holds size - 1 bytes wherever its positions stand, and gives them back in order.
TEST_P(RingCapacity, HoldsSizeMinusOneInOrderFromAnyStart) {
    const capacity_case c = GetParam();
    std::vector<std::uint8_t> storage(c.size, 0xEE);
    ring r;
    place(r, storage, c.start, c.start);

    for (std::size_t i = 0; i + 1 < c.size; ++i) {
        ASSERT_TRUE(ring_put(r, static_cast<std::uint8_t>(i + 1))) << "byte " << i;
        ASSERT_EQ(ring_count(r), i + 1);
    }
    EXPECT_FALSE(ring_put(r, 0xAA));
    EXPECT_EQ(ring_count(r), c.size - 1);

    for (std::size_t i = 0; i + 1 < c.size; ++i) {
        ASSERT_EQ(ring_take(r), static_cast<int>(i + 1)) << "byte " << i;
    }
    EXPECT_EQ(ring_take(r), -1);
    EXPECT_EQ(ring_count(r), 0);
    EXPECT_GE(r.read_pos.load(), r.base);
    EXPECT_LT(r.read_pos.load(), r.base + r.size);
}

INSTANTIATE_TEST_SUITE_P(SizesAndStarts, RingCapacity,
                         ::testing::Values(capacity_case{64, 0}, capacity_case{64, 1},
                                           capacity_case{64, 32}, capacity_case{64, 63},
                                           capacity_case{5, 4}, capacity_case{7, 3},
                                           capacity_case{2, 1}));

TEST(Ring, OfOneByteHoldsNothing) {
    std::vector<std::uint8_t> storage(1);
    ring r;
    place(r, storage, 0, 0);
    EXPECT_FALSE(ring_put(r, 1));
    EXPECT_EQ(ring_take(r), -1);
}

// A ring that was never given storage (a channel never opened) refuses every byte without
// writing anywhere.
TEST(Ring, WithoutStorageRefusesEveryByte) {
    ring r;
    EXPECT_TRUE(ring_full(r));
    EXPECT_FALSE(ring_put(r, 1));
    EXPECT_EQ(ring_take(r), -1);
    EXPECT_EQ(ring_count(r), 0);
}

struct count_case {
    std::size_t size;
    std::size_t read_at;
    std::size_t write_at;
    std::uint16_t count;
};

class RingCounts : public ::testing::TestWithParam<count_case> {};

TEST_P(RingCounts, CountsBytesBetweenThePositions) {
    const count_case c = GetParam();
    std::vector<std::uint8_t> storage(c.size);
    ring r;
    place(r, storage, c.read_at, c.write_at);
    EXPECT_EQ(ring_count(r), c.count);
}

INSTANTIATE_TEST_SUITE_P(Positions, RingCounts,
                         ::testing::Values(count_case{64, 63, 0,
                                                      1}, // read at the last slot, write at base
                                           count_case{64, 0, 63, 63}, // full without a wrap
                                           count_case{64, 1, 0, 63},  // full across the wrap
                                           count_case{64, 40, 10, 34}, count_case{64, 17, 17, 0},
                                           count_case{10, 9, 3, 4}));

TEST(Ring, TakesAByteFromTheLastSlotAndWrapsToBase) {
    std::vector<std::uint8_t> storage(64);
    storage[63] = 0x5A;
    ring r;
    place(r, storage, 63, 0);
    EXPECT_EQ(ring_take(r), 0x5A);
    EXPECT_EQ(r.read_pos.load(), storage.data());
    EXPECT_EQ(ring_count(r), 0);
}

// A byte value of 0xFF comes back as 255, never confused with the empty result.
TEST(Ring, ZeroExtendsTheByte) {
    std::vector<std::uint8_t> storage(4);
    ring r;
    place(r, storage, 0, 0);
    ASSERT_TRUE(ring_put(r, 0xFF));
    EXPECT_EQ(ring_take(r), 255);
}

} // namespace
