#include "ble/radio_host.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "support/recording_host.hpp"

namespace movra::ble {
namespace {

const std::uint8_t VALUE[] = {0x01, 0xAB};

// Every call of the radio's host, each with arguments of its own, and what the recording host writes
// down for it.
struct Call {
    std::function<void(RadioHost&)> make;
    std::string recorded;
};
const Call CALLS[] = {
    {[](RadioHost& h) {
         h.on_advert(Advert{.id = "AA:01", .mfr = {0x59, 0x00, 0x07}});
     },
     "advert AA:01 590007"},
    {[](RadioHost& h) { h.on_connected("AA:02", Connection{}); }, "connected AA:02"},
    {[](RadioHost& h) { h.on_notification("AA:03", "2ad2", VALUE); }, "notify AA:03 2ad2 01ab"},
    {[](RadioHost& h) { h.set_radio_status("scanning"); }, "status scanning"},
    {[](RadioHost& h) { h.stop_recording("AA:04"); }, "stop AA:04"},
    {[](RadioHost& h) { h.log_tx("AA:05", "2ad9", VALUE, std::string("refused")); }, "tx 2ad9 01ab refused"},
    {[](RadioHost& h) { h.keeps_connection(); }, "keeps no"},
};

TEST(WeakRadioHost, ForwardsEveryCallWhileItsHostLivesAndDropsThemAfter) {
    auto recording = std::make_shared<test::RecordingHost>();
    recording->set_keeps_connection(false);
    WeakRadioHost weak{recording};
    std::vector<std::string> expected;
    for (const Call& call : CALLS) {
        call.make(weak);
        expected.push_back(call.recorded);
        EXPECT_EQ(recording->calls(), expected) << call.recorded;
    }
    recording->set_keeps_connection(true);
    EXPECT_TRUE(weak.keeps_connection());

    // Once the host is gone nothing reaches it, and no connection is kept for it.
    std::weak_ptr<test::RecordingHost> gone = recording;
    recording.reset();
    ASSERT_TRUE(gone.expired());
    for (const Call& call : CALLS) call.make(weak);
    EXPECT_FALSE(weak.keeps_connection());
}

}  // namespace
}  // namespace movra::ble
