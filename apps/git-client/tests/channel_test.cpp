// The channel's promise to whoever owns the wake function's target: no wake once the receiver
// is gone, and none still running when the receiver's destruction returns.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/channel.hpp"

namespace gc {
namespace {

TEST(ChannelTest, NothingWakesOnceTheReceiverIsGone) {
    int wakes = 0;
    auto [sender, receiver] = make_channel<int>([&wakes] { ++wakes; });
    ChannelSender<int> second = sender;
    EXPECT_TRUE(sender.send(1));
    EXPECT_EQ(wakes, 1);
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(2));
    // Dropping the senders, the last one included, wakes nobody either.
    { auto dropped = std::move(sender); }
    { auto dropped = std::move(second); }
    EXPECT_EQ(wakes, 1);
}

TEST(ChannelTest, TheLastSenderGoingWakesTheReceiver) {
    int wakes = 0;
    auto [sender, receiver] = make_channel<int>([&wakes] { ++wakes; });
    { auto dropped = std::move(sender); }
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(std::holds_alternative<ChannelDisconnected>(receiver.try_receive()));
}

// Senders on many threads keep sending while the receiver is destroyed; right after, the wake
// function's target is freed. A wake that started before the destruction must have returned, and
// none may start after it (under AddressSanitizer a late one is also a use after free).
TEST(ChannelTest, ReceiverDestructionWaitsOutWakesOfSendersOnOtherThreads) {
    constexpr int SENDERS = 8;
    for (int round = 0; round < 20; ++round) {
        struct Target {
            std::atomic<int> wakes{0};
        };
        auto target = std::make_unique<Target>();
        Target* raw = target.get();
        std::atomic<bool> dropped{false};
        std::atomic<int> late{0};
        auto [sender, receiver] = make_channel<int>([raw, &dropped, &late] {
            if (dropped.load()) ++late;
            // Long enough that the destruction meets wakes under way.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            raw->wakes.fetch_add(1);
            if (dropped.load()) ++late;
        });
        std::optional<ChannelReceiver<int>> owned(std::move(receiver));
        std::atomic<bool> stop{false};
        std::vector<std::jthread> threads;
        for (int i = 0; i < SENDERS; ++i) {
            threads.emplace_back([copy = ChannelSender<int>(sender), &stop]() mutable {
                int sent = 0;
                while (!stop.load()) copy.send(sent++);
            });
        }
        while (raw->wakes.load() < 100) std::this_thread::yield();
        owned.reset();
        dropped = true;
        target.reset();
        EXPECT_EQ(late.load(), 0) << "round " << round;
        stop = true;
        threads.clear();
    }
}

}  // namespace
}  // namespace gc
