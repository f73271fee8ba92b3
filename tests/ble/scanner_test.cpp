/*
 * Tests the scanner, which opens the adapter's event stream, starts scanning and turns each
 * adapter event into zero or more adverts for a device. It caches, per device, what the
 * peripheral's properties last said, and it finds a peripheral by its id text. Adverts are taken
 * by try_next_advert, which reports an item, empty or ended, or by next_advert. stop stops the
 * scan, and closing or destroying the scanner closes the event stream.
 */
#include "ble/scanner.hpp"

#include <gtest/gtest.h>

#include "support/fake_central.hpp"

namespace movra::ble {
namespace {

using test::FakeCentral;
using test::FakePeripheral;

constexpr Address SCANNED_DEVICE = {0xc0, 0x01, 0x02, 0x03, 0x04, 0x05};
constexpr Address OTHER = {0xd0, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};

// A central whose adapter lists one peripheral; open records a test failure when the scanner does
// not open.
struct Fixture {
    FakeCentral central;
    std::shared_ptr<FakePeripheral> peripheral = std::make_shared<FakePeripheral>(SCANNED_DEVICE);
    Fixture() { central.adapter().add(peripheral); }
    Scanner open() {
        auto scanner = Scanner::open(central);
        if (!scanner) ADD_FAILURE() << scanner.error();
        return std::move(*scanner);
    }
    // Leaves the event's continues flag at its default.
    void push(Address address, decltype(AdapterEvent::kind) kind) {
        central.adapter().stream()->push(AdapterEvent{address, std::move(kind)});
    }
};

// Expects an advert to be ready; if none is, the failure is recorded and a default advert is
// returned.
Advert next(Scanner& scanner) {
    Advert advert;
    EXPECT_EQ(scanner.try_next_advert(advert), Poll::Item);
    return advert;
}

TEST(ScannerOpen, EveryFailureHasItsMessage) {
    struct Case {
        const char* name;
        std::function<void(FakeCentral&)> setup;
        std::string message;
    };
    // Each opening step has its own message; only the scanning failure adds the hint about
    // Bluetooth and permission.
    const Case cases[] = {
        {"adapters", [](FakeCentral& c) { c.set_adapters_error("radio off"); }, "Bluetooth: radio off"},
        {"none", [](FakeCentral& c) { c.remove_adapters(); }, "this computer has no Bluetooth adapter"},
        {"events", [](FakeCentral& c) { c.adapter().fail("events", "busy"); }, "Bluetooth: busy"},
        {"scan", [](FakeCentral& c) { c.adapter().fail("start_scan", "not permitted"); },
         "could not start scanning (is Bluetooth on, and is this program allowed to use it?): not permitted"},
    };
    for (const auto& c : cases) {
        FakeCentral central;
        c.setup(central);
        auto scanner = Scanner::open(central);
        ASSERT_FALSE(scanner) << c.name;
        EXPECT_EQ(scanner.error(), c.message) << c.name;
    }
}

TEST(ScannerOpen, TakesEventsBeforeScanningStarts) {
    Fixture f;
    Scanner scanner = f.open();
    // The event stream is taken before scanning starts, so adverts from the first moments of the
    // scan are not lost.
    EXPECT_EQ(f.central.adapter().calls(), (std::vector<std::string>{"events", "start_scan"}));
}

TEST(ScannerAdverts, CompanyEntriesOfOneEventComeOutLastBuiltFirst) {
    Fixture f;
    // For a manufacturer data event, the name, signal strength and services come from the
    // peripheral's properties.
    f.peripheral->set_properties(PeripheralProperties{.name = "Bike", .rssi = -50, .services = {base_uuid(0x1826)}});
    Scanner scanner = f.open();
    f.push(SCANNED_DEVICE, ManufacturerDataEvent{{{0x0059, {0x01, 0x02}}, {0x0100, {0xaa}}, {0x02e5, {}}}});
    f.push(SCANNED_DEVICE, ServicesEvent{{base_uuid(0x180d)}});

    // The map yields 0059, 0100, 02e5; the adverts leave in the reverse order, all before the next event.
    std::vector<Bytes> mfrs;
    for (int i = 0; i < 3; ++i) {
        Advert advert = next(scanner);
        EXPECT_EQ(advert.id, "C0:01:02:03:04:05");
        EXPECT_EQ(advert.name, "Bike");
        EXPECT_EQ(advert.rssi, -50);
        EXPECT_EQ(advert.services, std::vector<std::string>{"1826"});
        EXPECT_TRUE(advert.service_data.empty());
        mfrs.push_back(advert.mfr);
    }
    // Each mfr is the company id, low byte first, followed by its data: 0x02e5 with no data gives
    // e5 02.
    EXPECT_EQ(mfrs, (std::vector<Bytes>{{0xe5, 0x02}, {0x00, 0x01, 0xaa}, {0x59, 0x00, 0x01, 0x02}}));
    // The services event's advert comes only after all three and carries no manufacturer bytes.
    Advert services = next(scanner);
    EXPECT_TRUE(services.mfr.empty());
    Advert none;
    EXPECT_EQ(scanner.try_next_advert(none), Poll::Empty);
}

// Which adverts continue an advertisement another advert came from: the events a platform says
// continue one, and several companies' data in one event.
TEST(ScannerAdverts, TheAdvertsOfOneAdvertisementAfterTheFirstContinueIt) {
    const ManufacturerDataEvent mfr{{{0x0059, {0x01}}}};
    const ManufacturerDataEvent two{{{0x0059, {0x01}}, {0x0100, {0x02}}}};
    const ServiceDataEvent data{{{base_uuid(0xfe95), {0x01}}}};
    const ServicesEvent services{{base_uuid(0x1826)}};
    struct Part {
        Address address;
        decltype(AdapterEvent::kind) kind;
        // The platform's flag that this event continues an advertisement.
        bool continues;
    };
    struct Case {
        const char* what;
        std::vector<Part> parts;
        std::vector<bool> continues;  // of the adverts, in the order they come out
    };
    // An advert continues only when an earlier advert came from the same advertisement. That
    // earlier advert is from the same device's parts that are flagged as continuing, with no other
    // device's part or unflagged part between them, or it is an earlier company entry of the same
    // event. The first advert of an advertisement never continues, even when its event is flagged.
    const std::vector<Case> cases = {
        {"two advertisements", {{SCANNED_DEVICE, mfr, false}, {SCANNED_DEVICE, mfr, false}}, {false, false}},
        {"manufacturer data, then its service data",
         {{SCANNED_DEVICE, mfr, false}, {SCANNED_DEVICE, data, true}}, {false, true}},
        {"after a signal strength that made no advert",
         {{SCANNED_DEVICE, RssiEvent{-50}, false}, {SCANNED_DEVICE, mfr, true}, {SCANNED_DEVICE, data, true}},
         {false, true}},
        {"services, then a company id", {{SCANNED_DEVICE, services, false}, {SCANNED_DEVICE, mfr, true}}, {false, true}},
        {"two companies in one event", {{SCANNED_DEVICE, two, false}}, {false, true}},
        {"two companies continuing an advertisement", {{SCANNED_DEVICE, data, false}, {SCANNED_DEVICE, two, true}},
         {false, true, true}},
        {"another device's part begins its own",
         {{SCANNED_DEVICE, mfr, false}, {OTHER, data, true}, {SCANNED_DEVICE, data, true}}, {false, false, false}},
        {"a part with nothing in it continues nothing",
         {{SCANNED_DEVICE, mfr, false}, {SCANNED_DEVICE, OtherEvent{}, false}, {SCANNED_DEVICE, data, true}},
         {false, false}},
    };
    for (const Case& c : cases) {
        Fixture f;
        Scanner scanner = f.open();
        for (const Part& part : c.parts)
            f.central.adapter().stream()->push(AdapterEvent{part.address, part.kind, part.continues});
        std::vector<bool> continues;
        for (Advert advert; scanner.try_next_advert(advert) == Poll::Item;) continues.push_back(advert.continues);
        EXPECT_EQ(continues, c.continues) << c.what;
    }
}

TEST(ScannerAdverts, EachEventKindBuildsItsAdvert) {
    Fixture f;
    // Only a local name is set, and the advert's name takes it.
    f.peripheral->set_properties(PeripheralProperties{.local_name = "Strap", .services = {base_uuid(0x180d)}});
    Scanner scanner = f.open();
    auto custom = parse_uuid("6e400001-b5a3-f393-e0a9-e50e24dcca9e");
    ASSERT_TRUE(custom);

    f.push(SCANNED_DEVICE, ManufacturerDataEvent{});  // no entry: no advert
    // An OtherEvent makes no advert either, so the next advert is the service data one.
    f.push(SCANNED_DEVICE, OtherEvent{});
    f.push(SCANNED_DEVICE,
           ServiceDataEvent{{{*custom, {0x01}}, {base_uuid(0x180d), {0x02}}, {base_uuid(0x180d), {0x03}}}});
    Advert data = next(scanner);
    EXPECT_EQ(data.name, "Strap");
    EXPECT_EQ(data.services, std::vector<std::string>{"180d"});
    EXPECT_TRUE(data.mfr.empty());
    // Keys in text order; of two entries with one text the later stays.
    EXPECT_EQ(data.service_data, (std::map<std::string, Bytes>{{"180d", {0x03}}, {uuid_text(*custom), {0x01}}}));

    f.push(SCANNED_DEVICE, ServiceDataEvent{});
    EXPECT_TRUE(next(scanner).service_data.empty());

    // The event's own services, in their order, not the peripheral's.
    f.push(SCANNED_DEVICE, ServicesEvent{{base_uuid(0x1826), *custom, base_uuid(0x1818)}});
    EXPECT_EQ(next(scanner).services,
              (std::vector<std::string>{"1826", "6e400001-b5a3-f393-e0a9-e50e24dcca9e", "1818"}));
    f.push(SCANNED_DEVICE, ServicesEvent{});
    EXPECT_TRUE(next(scanner).services.empty());
}

TEST(ScannerAdverts, SignalStrengthIsCachedUntilThePlatformReportsOne) {
    Fixture f;
    Scanner scanner = f.open();
    // OTHER is not listed by the adapter: only the cache speaks for it.
    f.push(OTHER, RssiEvent{-71});
    f.push(OTHER, ManufacturerDataEvent{{{0x0059, {0x01}}}});
    Advert cached = next(scanner);
    EXPECT_EQ(cached.id, "D0:0A:0B:0C:0D:0E");
    EXPECT_EQ(cached.rssi, -71);
    EXPECT_EQ(cached.name, std::nullopt);
    // The cache holds only what was learned, here just the signal strength.
    EXPECT_EQ(scanner.peripheral_info(OTHER), (PeripheralInfo{.rssi = -71}));

    // Once the properties give a signal strength, it wins over the cached event value; name is
    // preferred to local_name, which is not kept.
    f.push(SCANNED_DEVICE, RssiEvent{-80});
    f.peripheral->set_properties(PeripheralProperties{.name = "A", .local_name = "B", .rssi = -40});
    f.push(SCANNED_DEVICE, ServicesEvent{});
    EXPECT_EQ(next(scanner).rssi, -40);
    EXPECT_EQ(scanner.peripheral_info(SCANNED_DEVICE), (PeripheralInfo{.name = "A", .rssi = -40}));
}

TEST(ScannerPeripheralInfo, KeepsWhatThePropertiesDoNotSay) {
    Fixture f;
    Scanner scanner = f.open();
    f.peripheral->set_properties(PeripheralProperties{.name = "Bike", .rssi = -50, .services = {base_uuid(0x1826)}});
    PeripheralInfo first = scanner.peripheral_info(SCANNED_DEVICE);
    // The first look takes services, name and signal strength from the properties.
    EXPECT_EQ(first, (PeripheralInfo{.services = {"1826"}, .name = "Bike", .rssi = -50}));

    struct Case {
        const char* name;
        std::function<void()> setup;
        PeripheralInfo expected;
    };
    // Missing or failing properties leave the cache as it was. Partial properties change only the
    // fields they give. A device the adapter no longer lists keeps its cached info.
    const Case cases[] = {
        {"no properties", [&] { f.peripheral->set_properties(std::nullopt); }, first},
        {"properties fail", [&] { f.peripheral->fail("properties", "gone"); }, first},
        {"partial", [&] {
             f.peripheral->clear_failure("properties");
             f.peripheral->set_properties(PeripheralProperties{.rssi = -90});
         },
         PeripheralInfo{.services = {"1826"}, .name = "Bike", .rssi = -90}},
        {"vanished", [&] { f.central.adapter().remove(SCANNED_DEVICE); },
         PeripheralInfo{.services = {"1826"}, .name = "Bike", .rssi = -90}},
    };
    for (const auto& c : cases) {
        c.setup();
        EXPECT_EQ(scanner.peripheral_info(SCANNED_DEVICE), c.expected) << c.name;
    }
}

TEST(ScannerFind, MatchesTheExactDeviceId) {
    struct Case {
        std::string id;
        std::optional<std::string> error;  // the adapter's listing failure
        std::string expected;              // "found" or the message
    };
    // The id text is compared exactly, so a lowercase id misses; an address the adapter does not
    // list, or an empty id, is no longer known; a listing failure gives its own message.
    const Case cases[] = {
        {"C0:01:02:03:04:05", std::nullopt, "found"},
        {"c0:01:02:03:04:05", std::nullopt, "the device is no longer known"},
        {"D0:0A:0B:0C:0D:0E", std::nullopt, "the device is no longer known"},
        {"", std::nullopt, "the device is no longer known"},
        {"C0:01:02:03:04:05", "adapter reset", "Bluetooth: adapter reset"},
    };
    for (const auto& c : cases) {
        Fixture f;
        Scanner scanner = f.open();
        if (c.error) f.central.adapter().fail("peripherals", *c.error);
        auto found = scanner.find_peripheral(c.id);
        EXPECT_EQ(found ? std::string("found") : found.error(), c.expected) << c.id;
        if (found) {
            EXPECT_EQ((*found)->address(), SCANNED_DEVICE);
        }
    }
}

TEST(ScannerStream, EndsAfterThePendingAdvertsAndStopsListeningWhenClosed) {
    Fixture f;
    Scanner scanner = f.open();
    // Two company entries make two adverts, both given before the end shows.
    f.push(SCANNED_DEVICE, ManufacturerDataEvent{{{1, {}}, {2, {}}}});
    f.central.adapter().stream()->end();
    EXPECT_TRUE(scanner.next_advert());
    EXPECT_TRUE(scanner.next_advert());
    // next_advert gives no value once the stream has ended.
    EXPECT_FALSE(scanner.next_advert());
    Advert advert;
    EXPECT_EQ(scanner.try_next_advert(advert), Poll::Ended);

    Fixture g;
    {
        Scanner kept = g.open();
        // stop stops the scan and close closes the event stream, before the scanner is destroyed.
        kept.stop();
        kept.close();
        EXPECT_TRUE(g.central.adapter().stream()->closed());
        EXPECT_EQ(g.central.adapter().calls().back(), "stop_scan");
    }
    Fixture h;
    { Scanner dropped = h.open(); }
    EXPECT_TRUE(h.central.adapter().stream()->closed());
}

TEST(ScannerStop, AFailureIsDropped) {
    Fixture f;
    Scanner scanner = f.open();
    f.central.adapter().fail("stop_scan", "busy");
    // stop returns nothing: stop_scan is still called, and its failure is dropped.
    scanner.stop();
    EXPECT_EQ(f.central.adapter().calls().back(), "stop_scan");
}

}  // namespace
}  // namespace movra::ble
