/*
 * Tests connecting to a device and the link operations, over a fake peripheral that logs each call
 * and can be made to fail any named one. connect_device connects, discovers, and opens
 * notifications. It then walks services and characteristics in UUID order, reading the readable
 * ones and subscribing to those that notify or indicate. The tests check the resulting services,
 * reads and subscriptions, which failures abort the connect and whether they disconnect, and how
 * write_characteristic finds a characteristic by its text and picks a write type.
 */
#include "ble/connection.hpp"

#include <gtest/gtest.h>

#include "support/fake_central.hpp"

namespace movra::ble {
namespace {

using test::FakePeripheral;

// Only an identity for the fake peripheral.
constexpr Address DEVICE = {0xc0, 0x01, 0x02, 0x03, 0x04, 0x05};

// Parses a UUID text; if it does not parse, a test failure is recorded and a default Uuid is
// returned so the test can go on.
Uuid custom(const char* text) {
    auto uuid = parse_uuid(text);
    if (!uuid) ADD_FAILURE() << text;
    return uuid.value_or(Uuid{});
}

// An indoor bike listed the way a careless platform might: services and characteristics unsorted.
std::shared_ptr<FakePeripheral> bike() {
    // Three services: the base-UUID ones are added out of numeric order, a custom one has no
    // characteristics, and 2a19 is both readable and notifiable, so one characteristic is both
    // read and subscribed.
    auto p = std::make_shared<FakePeripheral>(DEVICE);
    p->add_service(base_uuid(0x1826), {{base_uuid(0x2ad9), PROP_WRITE | PROP_INDICATE},
                                       {base_uuid(0x2ad2), PROP_NOTIFY},
                                       {base_uuid(0x2acc), PROP_READ}});
    p->add_service(custom("6e400001-b5a3-f393-e0a9-e50e24dcca9e"), {});
    p->add_service(base_uuid(0x180a), {{base_uuid(0x2a29), PROP_READ}, {base_uuid(0x2a19), PROP_READ | PROP_NOTIFY}});
    p->set_value(base_uuid(0x2a29), {'M', 'v'});
    p->set_value(base_uuid(0x2acc), {0x0e, 0x50});
    p->set_value(base_uuid(0x2a19), {0x64});
    return p;
}

TEST(PropertyNames, NamedBitsInTheirOrder) {
    struct Case {
        std::uint8_t bits;
        std::vector<std::string> names;
    };
    // Bits outside the named ones add no name, and names always come out in one fixed order
    // whatever order the bits are combined in, so 0x3e gives all five names.
    const Case cases[] = {
        {0x00, {}},
        {0x01, {}},  // broadcast: no name
        {0x3e, {"read", "write", "write_without_response", "notify", "indicate"}},
        {PROP_NOTIFY | PROP_READ, {"read", "notify"}},
        {PROP_WRITE_WITHOUT_RESPONSE | PROP_WRITE, {"write", "write_without_response"}},
        {0xc0 | PROP_INDICATE, {"indicate"}},
    };
    for (const auto& c : cases) EXPECT_EQ(property_names(c.bits), c.names) << int(c.bits);
}

TEST(ConnectDevice, WalksInUuidOrderReadingBeforeSubscribing) {
    auto p = bike();
    auto connection = connect_device(p);
    ASSERT_TRUE(connection) << connection.error();
    using capture::GattService;
    // Base-UUID entries are shown by short text and others by full text. Services sort 180a, 1826,
    // then the custom one, and characteristics sort within their service, so 2a19 comes before
    // 2a29 although it was added after it.
    EXPECT_EQ(connection->services,
              (std::vector<GattService>{
                  {"180a", {{"2a19", {"read", "notify"}}, {"2a29", {"read"}}}},
                  {"1826", {{"2acc", {"read"}}, {"2ad2", {"notify"}}, {"2ad9", {"write", "indicate"}}}},
                  {"6e400001-b5a3-f393-e0a9-e50e24dcca9e", {}},
              }));
    // Reads are keyed by characteristic text and follow the walk order.
    EXPECT_EQ(connection->reads, (std::vector<std::pair<std::string, Bytes>>{
                                     {"2a19", {0x64}}, {"2a29", {'M', 'v'}}, {"2acc", {0x0e, 0x50}}}));
    EXPECT_EQ(connection->subscribed, (std::vector<std::string>{"2a19", "2ad2", "2ad9"}));
    // The indicate-only control point is subscribed and never read.
    EXPECT_EQ(p->calls(), (std::vector<std::string>{"connect", "discover", "notifications", "read 2a19",
                                                    "subscribe 2a19", "read 2a29", "read 2acc", "subscribe 2ad2",
                                                    "subscribe 2ad9"}));
    // The connection holds the same notification stream the peripheral opened.
    EXPECT_EQ(connection->notifications, p->stream());
}

TEST(ConnectDevice, FailedReadsAndSubscriptionsAreLeftOut) {
    auto p = bike();
    // A failed read drops only that read, and a failed subscribe drops only that subscription; the
    // connect itself still succeeds.
    p->fail("read 2a29", "not permitted");
    p->fail("subscribe 2ad2", "busy");
    p->fail("read 2a19", "timeout");
    auto connection = connect_device(p);
    ASSERT_TRUE(connection) << connection.error();
    EXPECT_EQ(connection->reads, (std::vector<std::pair<std::string, Bytes>>{{"2acc", {0x0e, 0x50}}}));
    // 2a19 is still subscribed although its read failed.
    EXPECT_EQ(connection->subscribed, (std::vector<std::string>{"2a19", "2ad9"}));
    EXPECT_EQ(connection->services.size(), 3u);
    // The 180a service still lists both characteristics, although both of their reads failed.
    EXPECT_EQ(connection->services[0].characteristics.size(), 2u);
}

TEST(ConnectDevice, FailuresGiveTheirMessageAndLeaveNoLinkUp) {
    struct Case {
        std::string operation;
        std::string message;
        bool disconnects;
    };
    // A failed connect leaves no link, so no disconnect is made; a failure after the connect
    // disconnects exactly once, as the last call.
    const Case cases[] = {
        {"connect", "could not connect: refused", false},
        {"discover", "could not list the services: refused", true},
        {"notifications", "notifications: refused", true},
    };
    for (const auto& c : cases) {
        auto p = bike();
        p->fail(c.operation, "refused");
        // A failing disconnect changes nothing of the answer.
        p->fail("disconnect", "already gone");
        auto connection = connect_device(p);
        ASSERT_FALSE(connection) << c.operation;
        EXPECT_EQ(connection.error(), c.message);
        auto calls = p->calls();
        EXPECT_EQ(calls.back() == "disconnect", c.disconnects) << c.operation;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "disconnect"), c.disconnects ? 1 : 0);
    }
}

// With response is used when it is asked for and allowed, or when it is the only write type
// allowed; without response is used the same way. A characteristic with neither write bit is
// refused with a message.
TEST(WriteCharacteristic, WriteTypeFollowsTheAskAndTheProperties) {
    struct Case {
        std::uint8_t properties;
        bool with_response;
        std::string expected;  // the logged write, or the message
    };
    const Case cases[] = {
        {PROP_WRITE, true, "2a55 0102 with response"},
        {PROP_WRITE, false, "2a55 0102 with response"},
        {PROP_WRITE_WITHOUT_RESPONSE, true, "2a55 0102 without response"},
        {PROP_WRITE_WITHOUT_RESPONSE, false, "2a55 0102 without response"},
        {PROP_WRITE | PROP_WRITE_WITHOUT_RESPONSE, true, "2a55 0102 with response"},
        {PROP_WRITE | PROP_WRITE_WITHOUT_RESPONSE, false, "2a55 0102 without response"},
        {PROP_READ | PROP_NOTIFY | PROP_INDICATE, true, "characteristic 2a55 cannot be written"},
        {0, false, "characteristic 2a55 cannot be written"},
    };
    for (const auto& c : cases) {
        auto p = std::make_shared<FakePeripheral>(DEVICE);
        p->add_service(base_uuid(0x1818), {{base_uuid(0x2a55), c.properties}});
        // Only the peripheral is set, so write_characteristic finds the characteristic from the
        // peripheral itself and needs no walk result.
        Connection connection{.peripheral = p};
        Bytes data{0x01, 0x02};
        auto written = write_characteristic(connection, "2a55", data, c.with_response);
        // On success the expected text is the fake's last logged call, so the test checks the
        // write type actually used.
        EXPECT_EQ(written ? p->calls().back() : written.error(), c.expected) << int(c.properties) << c.with_response;
    }
}

TEST(WriteCharacteristic, FindsByExactShortOrFullText) {
    auto p = std::make_shared<FakePeripheral>(DEVICE);
    // The same characteristic in two services: the one of the lower service UUID is taken.
    p->add_service(base_uuid(0x1826), {{base_uuid(0x2a39), PROP_WRITE}});
    p->add_service(base_uuid(0x1816), {{base_uuid(0x2a39), PROP_WRITE_WITHOUT_RESPONSE}});
    p->add_service(custom("6e400001-b5a3-f393-e0a9-e50e24dcca9e"),
                   {{custom("6e400002-b5a3-f393-e0a9-e50e24dcca9e"), PROP_WRITE}});
    Connection connection{.peripheral = p};
    struct Case {
        std::string chr;
        std::string expected;
    };
    // Matching is exact and case-sensitive. A base-UUID characteristic answers to its short text
    // or its full lowercase text, a custom one only to its full text, and an empty text matches
    // nothing. 2a39 writes without response because the 1816 copy is taken.
    const Case cases[] = {
        {"2a39", "2a39 aa without response"},
        {"00002a39-0000-1000-8000-00805f9b34fb", "2a39 aa without response"},
        {"2A39", "the device has no characteristic 2A39"},
        {"00002A39-0000-1000-8000-00805F9B34FB", "the device has no characteristic 00002A39-0000-1000-8000-00805F9B34FB"},
        {"6e400002-b5a3-f393-e0a9-e50e24dcca9e", "6e400002-b5a3-f393-e0a9-e50e24dcca9e aa with response"},
        {"6e400002", "the device has no characteristic 6e400002"},
        {"", "the device has no characteristic "},
    };
    for (const auto& c : cases) {
        Bytes data{0xaa};
        auto written = write_characteristic(connection, c.chr, data, false);
        EXPECT_EQ(written ? p->calls().back() : written.error(), c.expected) << c.chr;
    }
    // A failing write passes the peripheral's message on behind a fixed prefix.
    p->fail("write 2a39", "GATT error 0x80");
    Bytes data{0xaa};
    auto failed = write_characteristic(connection, "2a39", data, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "write failed: GATT error 0x80");
}

TEST(DisconnectDevice, DropsAFailureAndStopsListening) {
    auto p = bike();
    auto connection = connect_device(p);
    ASSERT_TRUE(connection);
    p->fail("disconnect", "not connected");
    // disconnect_device returns nothing, so the disconnect failure is dropped, and the
    // notification stream is still closed.
    disconnect_device(*connection);
    EXPECT_EQ(p->calls().back(), "disconnect");
    EXPECT_TRUE(p->stream()->closed());
}

}  // namespace
}  // namespace movra::ble
