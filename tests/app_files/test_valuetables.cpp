// The value tables: cells per type letter and address, refresh and write
// flags, the choice of the next write, and use from two threads at once.
#include "kvr/app/valuetables.h"

#include <gtest/gtest.h>
#include <thread>

using namespace kvr::app;

TEST(ValueTables, CellsBelongToTheirLetterAndAddress) {
    ValueTables t;
    t.setShown('A', 1, 11);
    t.setShown('I', 1, 22);
    t.setShown('D', 255, 1);
    t.setPending('A', 1, -3);
    EXPECT_EQ(t.shown('A', 1), 11);
    EXPECT_EQ(t.shown('I', 1), 22);
    EXPECT_EQ(t.shown('D', 255), 1);
    EXPECT_EQ(t.pending('A', 1), -3);
    for (auto [type, address] : {std::pair{'A', 0}, {'I', 256}, {'X', 5}, {'\0', 1}, {'a', 1}}) {
        t.setShown(type, address, 9);
        t.setWriteFlag(type, address);
        EXPECT_EQ(t.shown(type, address), 0);
        EXPECT_FALSE(t.writeFlag(type, address));
    }
    EXPECT_FALSE(t.highestAnalogIntegerWrite());
}

TEST(ValueTables, ReceivedValuesReachTheShownValueThroughTheRefreshFlag) {
    ValueTables t;
    t.storeReceived('A', 5, 0);
    EXPECT_FALSE(t.takeRefresh('A', 5)); // equal to the shown value
    t.storeReceived('A', 5, 42);
    EXPECT_EQ(t.shown('A', 5), 0);
    EXPECT_EQ(t.cell('A', 5).flags, RefreshFlag | ReceivedMark);
    EXPECT_TRUE(t.takeRefresh('A', 5));
    EXPECT_EQ(t.shown('A', 5), 42);
    EXPECT_FALSE(t.takeRefresh('A', 5));
}

// A read tells the values the controller sent from those it never sent,
// also where a value sent is 0, as every cell starts.
TEST(ValueTables, MarksTheCellsTheControllerSentUntilForgotten) {
    ValueTables t;
    t.storeReceived('I', 7, 0);
    EXPECT_TRUE(t.wasReceived('I', 7));
    EXPECT_FALSE(t.wasReceived('A', 7));
    t.forgetReceived();
    EXPECT_FALSE(t.wasReceived('I', 7));
    EXPECT_EQ(t.received('I', 7), 0);
}

TEST(ValueTables, ChoosesTheHighestPendingWrite) {
    ValueTables t;
    for (int address : {3, 7, 5}) {
        t.setShown('A', address, std::int16_t(address * 10));
        t.markShownForWrite('A', address);
    }
    t.setPending('I', 9, -1);
    t.setWriteFlag('I', 9);
    t.setPending('A', 9, 90);
    t.setWriteFlag('A', 9);
    t.setPending('D', 2, 1);
    t.setWriteFlag('D', 2);
    std::vector<std::string> order;
    while (auto w = t.highestAnalogIntegerWrite()) {
        order.push_back(std::string(1, w->type) + std::to_string(w->address) + "=" +
                        std::to_string(w->value));
        t.clearWriteFlag(w->type, w->address);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"I9=-1", "A9=90", "A7=70", "A5=50", "A3=30"}));
    auto digital = t.highestDigitalWrite();
    ASSERT_TRUE(digital);
    EXPECT_EQ(digital->address, 2);
}

TEST(ValueTables, UpdateChangesACellInOneStep) {
    ValueTables t;
    t.update('I', 4, [](ValueCell& c) {
        c.shown = c.pending = 3;
        c.flags = WriteFlag;
    });
    EXPECT_EQ(t.pending('I', 4), 3);
    EXPECT_TRUE(t.writeFlag('I', 4));
    t.clear();
    EXPECT_EQ(t.cell('I', 4).shown, 0);
}

// The timing thread stores answers and takes writes while the GUI thread
// refreshes and edits; every call sees whole cells.
TEST(ValueTables, TwoThreadsShareTheTables) {
    ValueTables t;
    constexpr int Rounds = 20000;
    std::thread timing([&] {
        for (int i = 0; i < Rounds; ++i) {
            t.storeReceived('A', 1 + i % 255, std::int16_t(i));
            if (auto w = t.highestAnalogIntegerWrite()) t.clearWriteFlag(w->type, w->address);
        }
    });
    int sent = 0;
    for (int i = 0; i < Rounds; ++i) {
        t.takeRefresh('A', 1 + i % 255);
        t.update('I', 1 + i % 255, [&](ValueCell& c) {
            c.pending = std::int16_t(i);
            c.flags |= WriteFlag;
            ++sent;
        });
    }
    timing.join();
    while (auto w = t.highestAnalogIntegerWrite())
        t.clearWriteFlag(w->type, w->address);
    EXPECT_EQ(sent, Rounds);
    EXPECT_FALSE(t.highestAnalogIntegerWrite());
}
