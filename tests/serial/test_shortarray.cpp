#include "kvr/serial/shortarray.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using kvr::serial::EShortArray;

struct Entry {
    int byte;
    int tag;
    bool operator==(const Entry&) const = default;
};

// Byte number i (counted from 0) of a long run; shows position within 256.
std::uint8_t nth(int i) {
    return static_cast<std::uint8_t>(i % 256);
}

void appendRun(EShortArray& ring, int from, int count, std::uint8_t tag = 2) {
    std::vector<std::uint8_t> bytes;
    for (int i = from; i < from + count; ++i)
        bytes.push_back(nth(i));
    ring.Append(bytes.data(), static_cast<std::int16_t>(count), tag);
}

// Bytes 0 .. count - 1, a few hundred per call as a port would append them.
void appendInSteps(EShortArray& ring, int count) {
    for (int from = 0; from < count; from += 300)
        appendRun(ring, from, std::min(300, count - from));
}

std::vector<Entry> drain(EShortArray& ring) {
    std::vector<Entry> out;
    while (ring.Pending() > 0) {
        std::uint8_t byte = 0, tag = 0;
        ring.Get(byte, tag);
        out.push_back({byte, tag});
    }
    return out;
}

// The entries of bytes first .. first + count - 1 with tag 2.
std::vector<Entry> run(int first, int count) {
    std::vector<Entry> out;
    for (int i = first; i < first + count; ++i)
        out.push_back({nth(i), 2});
    return out;
}

TEST(ShortArray, NewRingHoldsNothingEvenAfterRewind) {
    EShortArray ring(1000);
    EXPECT_EQ(ring.Pending(), 0);
    ring.Rewind();
    EXPECT_EQ(ring.Pending(), 0);
}

TEST(ShortArray, GivesAppendedBytesBackInOrderWithTheirTag) {
    EShortArray ring(1000);
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    ring.Append(bytes, 5, 2);
    EXPECT_EQ(ring.Pending(), 5);
    EXPECT_EQ(drain(ring), (std::vector<Entry>{{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}));
    EXPECT_EQ(ring.Pending(), 0);
}

TEST(ShortArray, KeepsAnyTagAndMixesThemInOrder) {
    EShortArray ring(10);
    const std::uint8_t a[] = {0xFF}, b[] = {0x00}, c[] = {0x7E};
    ring.Append(a, 1, 3);
    ring.Append(b, 1, 1);
    ring.Append(c, 1, 0xAB);
    EXPECT_EQ(drain(ring), (std::vector<Entry>{{0xFF, 3}, {0x00, 1}, {0x7E, 0xAB}}));
}

TEST(ShortArray, CountOfZeroOrLessAppendsNothing) {
    EShortArray ring(10);
    const std::uint8_t bytes[] = {1, 2};
    ring.Append(bytes, 0, 2);
    ring.Append(bytes, -3, 2);
    EXPECT_EQ(ring.Pending(), 0);
}

TEST(ShortArray, GetOnAnEmptyRingGivesZeroAndMovesNothing) {
    EShortArray ring(10);
    std::uint8_t byte = 9, tag = 9;
    ring.Get(byte, tag);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(tag, 0);
    EXPECT_EQ(ring.Pending(), 0);
    appendRun(ring, 0, 3);
    EXPECT_EQ(drain(ring), run(0, 3));
}

struct WrapCase {
    int appended;
    int pending;
    int firstUnread; // number (from 0) of the byte read next
};

void PrintTo(const WrapCase& c, std::ostream* os) {
    *os << c.appended;
}

class ShortArrayWrap : public ::testing::TestWithParam<WrapCase> {};

// Full, the ring drops the oldest unread entry; read out and rewound, it gives
// the same entries again: everything before the first wrap, the last 999 after.
TEST_P(ShortArrayWrap, KeepsTheNewestEntriesAndRewindsToThem) {
    const WrapCase c = GetParam();
    EShortArray ring(1000);
    appendInSteps(ring, c.appended);
    EXPECT_EQ(ring.Pending(), c.pending);
    EXPECT_EQ(drain(ring), run(c.firstUnread, c.pending));
    ring.Rewind();
    EXPECT_EQ(drain(ring), run(c.firstUnread, c.pending));
}

// 1999: the write position stands on the last slot.
INSTANTIATE_TEST_SUITE_P(Appends, ShortArrayWrap,
                         ::testing::Values(WrapCase{600, 600, 0}, WrapCase{999, 999, 0},
                                           WrapCase{1000, 999, 1}, WrapCase{1001, 999, 2},
                                           WrapCase{1234, 999, 235}, WrapCase{1500, 999, 501},
                                           WrapCase{1999, 999, 1000}, WrapCase{2000, 999, 1001},
                                           WrapCase{3000, 999, 2001}));

TEST(ShortArray, WriterOvertakingAReaderMidRingDropsOnlyWhatIsNeeded) {
    EShortArray ring(1000);
    appendRun(ring, 0, 10);
    drain(ring);
    appendRun(ring, 10, 995); // 995 unread fit
    EXPECT_EQ(ring.Pending(), 995);
    appendRun(ring, 1005, 10); // 1005 unread would not: the 6 oldest go
    EXPECT_EQ(drain(ring), run(16, 999));
}

TEST(ShortArray, ClearForgetsEverythingAlsoForRewind) {
    EShortArray ring(1000);
    appendRun(ring, 0, 1500);
    ring.Clear();
    EXPECT_EQ(ring.Pending(), 0);
    ring.Rewind();
    EXPECT_EQ(ring.Pending(), 0);
    appendRun(ring, 0, 4);
    ring.Rewind();
    EXPECT_EQ(drain(ring), run(0, 4));
}

} // namespace
