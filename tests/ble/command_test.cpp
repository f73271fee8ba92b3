/*
 * Tests the command channel that carries radio commands from any number of senders to one
 * receiver. Commands come out in send order, and copies of a sender share one queue. The receiver
 * reports an end only once every sender is gone and the queue is drained. A shared waker lets a
 * receiver sleep until a send or the last sender's end arrives.
 */
#include "ble/command.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace movra::ble {
namespace {

using namespace std::chrono_literals;

// Takes commands until try_receive stops giving items, and leaves the poll that stopped it in
// last, so a caller can tell an empty queue from an ended channel.
std::vector<RadioCommand> drain(CommandReceiver& receiver, Poll& last) {
    std::vector<RadioCommand> out;
    RadioCommand command;
    while ((last = receiver.try_receive(command)) == Poll::Item) out.push_back(command);
    return out;
}

TEST(CommandChannel, KeepsOrderAndEndsOnlyAfterTheLastSenderAndTheQueueAreGone) {
    auto [sender, receiver] = command_channel();
    // The copy sits in an optional so that reset can destroy it at a chosen moment, after the
    // original sender is gone.
    std::optional<CommandSender> copy(sender);
    sender.send(ConnectCommand{"AA:BB:CC:DD:EE:FF"});
    copy->send(WriteCommand{"2ad9", {0x00}, true});
    sender.send(DisconnectCommand{});
    Poll last;
    EXPECT_EQ(drain(receiver, last), (std::vector<RadioCommand>{ConnectCommand{"AA:BB:CC:DD:EE:FF"},
                                                                WriteCommand{"2ad9", {0x00}, true},
                                                                DisconnectCommand{}}));
    EXPECT_EQ(last, Poll::Empty);

    copy->send(WriteCommand{"2ad9", {0x01}, false});
    { CommandSender gone = std::move(sender); }
    EXPECT_FALSE(receiver.senders_gone());
    copy.reset();
    EXPECT_TRUE(receiver.senders_gone());
    // What was queued is still taken before the end shows.
    EXPECT_EQ(drain(receiver, last), (std::vector<RadioCommand>{WriteCommand{"2ad9", {0x01}, false}}));
    EXPECT_EQ(last, Poll::Ended);
}

TEST(CommandChannel, ASendAfterTheReceiverIsGoneIsDropped) {
    auto [sender, receiver] = command_channel();
    auto waker = std::make_shared<Waker>();
    receiver.set_waker(waker);
    // A deadline of now turns wait_until into a check that does not wait; it must be false before
    // anything was sent.
    ASSERT_FALSE(waker->wait_until(std::chrono::steady_clock::now())) << "woken with nothing to take";
    { CommandReceiver gone = std::move(receiver); }
    // Nothing is queued for nobody, so nothing wakes the waker the receiver left behind...
    sender.send(DisconnectCommand{});
    sender.send(ConnectCommand{"AA:BB:CC:DD:EE:FF"});
    EXPECT_FALSE(waker->wait_until(std::chrono::steady_clock::now()));
    // ...which is still reachable: the last sender's end wakes it as always.
    { CommandSender last = std::move(sender); }
    EXPECT_TRUE(waker->wait_until(std::chrono::steady_clock::now()));
}

TEST(CommandChannel, WakesTheReceiverOnASendAndOnTheLastSendersEnd) {
    auto [sender, receiver] = command_channel();
    auto waker = std::make_shared<Waker>();
    receiver.set_waker(waker);
    // The sender moves into the thread, so the end of the moved-to sender inside the thread is the
    // last sender's end.
    std::thread other([s = std::move(sender)]() mutable {
        s.send(DisconnectCommand{});
        CommandSender last = std::move(s);
    });
    RadioCommand command;
    std::vector<Poll> seen;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // Loops until an end is seen, sleeping on the waker whenever the queue is empty; the 5 second
    // deadline makes a missing wake fail the test instead of hanging it.
    while (seen.empty() || seen.back() != Poll::Ended) {
        Poll poll = receiver.try_receive(command);
        if (poll != Poll::Empty) {
            seen.push_back(poll);
            continue;
        }
        ASSERT_TRUE(waker->wait_until(deadline)) << "no wake";
    }
    other.join();
    EXPECT_EQ(seen, (std::vector<Poll>{Poll::Item, Poll::Ended}));
}

}  // namespace
}  // namespace movra::ble
