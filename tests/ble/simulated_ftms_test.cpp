#include "ble/simulated_ftms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "text/hex.hpp"

namespace movra::ble {
namespace {

Bytes hex(std::string_view text) { return *text::hex_decode(text); }

// The reads of the demo fleet's indoor bike: cadence, distance, resistance, energy, elapsed time and
// power; targets resistance, power and simulation; resistance levels 0 to 200, power 0 to 1500 W.
FtmsControl ftms_bike() {
    return FtmsControl::from_reads({{base_uuid(0x2acc), {hex("865200000c200000")}},
                                    {base_uuid(0x2ad6), {hex("0000c8000100")}},
                                    {base_uuid(0x2ad8), {hex("0000dc050100")}}});
}

struct Exchange {
    const char* write;
    const char* indication;
    std::vector<std::string> status;
};

void run(FtmsControl& control, const std::vector<Exchange>& exchanges) {
    for (const auto& e : exchanges) {
        auto answer = control.on_write(hex(e.write));
        EXPECT_EQ(text::hex_encode(answer.indication), e.indication) << e.write;
        std::vector<std::string> status;
        for (const auto& s : answer.status) status.push_back(text::hex_encode(s));
        EXPECT_EQ(status, e.status) << e.write;
    }
}

TEST(FtmsControl, AnswersAsTheProfileSays) {
    FtmsControl control = ftms_bike();
    run(control, {
                     // nothing but a request for control before control is granted
                     {"05c800", "800505", {}},
                     {"07", "800705", {}},
                     {"00", "800001", {}},
                     {"05c800", "800501", {"08c800"}},
                     {"05dd05", "800503", {}},  // 1501 W: beyond the supported power
                     {"05ffff", "800503", {}},  // -1 W
                     {"05c8", "800503", {}},    // cut short
                     {"05c80000", "800503", {}},
                     {"02e803", "800202", {}},  // a target speed: not offered by a bike
                     {"0a", "800a02", {}},      // not offered
                     {"7f", "807f02", {}},      // no such request
                     {"040a", "800401", {"070a"}},      // the profile's one byte
                     {"040a00", "800401", {"070a00"}},  // the two bytes many apps send
                     {"04c900", "800403", {}},          // level 201: beyond the range
                 });
}

TEST(FtmsControl, StartStopSimulationAndReset) {
    FtmsControl control = ftms_bike();
    run(control, {
                     {"00", "800001", {}},
                     {"07", "800701", {"04"}},
                     {"110000f4012833", "801101", {"120000f4012833"}},
                     {"0800", "800803", {}},
                     {"0801", "800801", {"0201"}},
                     {"0802", "800801", {"0202"}},
                     {"08", "800803", {}},
                     {"01", "800101", {"01"}},
                     // a reset takes control away
                     {"05c800", "800505", {}},
                     {"", "800003", {}},
                 });
    EXPECT_FALSE(control.controlled());
}

TEST(FtmsControl, WithoutFeaturesOrRangesEveryTargetIsTaken) {
    FtmsControl control = FtmsControl::from_reads({});
    run(control, {
                     {"00", "800001", {}},
                     {"02e803", "800201", {"05e803"}},
                     {"03ceff", "800301", {"06ceff"}},
                     {"05ff7f", "800501", {"08ff7f"}},
                 });
}

// Indoor Bike Data as the fleet's bike sends it: flags 0x0974, speed, cadence, distance, resistance
// 3, power 180 W, energy and elapsed time.
const std::string FRAME = "7409c90db000c800000300b400190093020b2c00";

std::pair<int, int> resistance_and_power(const Bytes& data) {
    return {static_cast<std::int16_t>(data[9] | data[10] << 8), static_cast<std::int16_t>(data[11] | data[12] << 8)};
}

TEST(FtmsControl, PowerFollowsATargetAStepAtATime) {
    FtmsControl control = ftms_bike();
    const Uuid bike_data = base_uuid(0x2ad2);
    const Bytes frame = hex(FRAME);
    ASSERT_EQ(resistance_and_power(frame), std::make_pair(3, 180));
    // no target: the recorded power
    EXPECT_EQ(control.shape(bike_data, frame), frame);
    control.on_write(hex("00"));
    control.on_write(hex("052c01"));  // 300 W
    std::vector<int> powers;
    for (int i = 0; i < 5; ++i) {
        Bytes shaped = control.shape(bike_data, frame);
        powers.push_back(resistance_and_power(shaped).second);
        // nothing else of the message changes
        shaped[11] = frame[11];
        shaped[12] = frame[12];
        EXPECT_EQ(shaped, frame);
    }
    EXPECT_EQ(powers, (std::vector<int>{230, 280, 300, 300, 300}));
    control.on_write(hex("059600"));  // 150 W
    EXPECT_EQ(resistance_and_power(control.shape(bike_data, frame)).second, 250);
    // a resistance leaves the power mode: the ride's own power again, at the level asked for
    control.on_write(hex("040c00"));
    EXPECT_EQ(resistance_and_power(control.shape(bike_data, frame)), std::make_pair(12, 180));
    // other characteristics, and a frame without power, pass unchanged
    control.on_write(hex("052c01"));
    EXPECT_EQ(control.shape(base_uuid(0x2a63), frame), frame);
    EXPECT_EQ(control.shape(bike_data, hex("4400e803a400")), hex("4400e803a400"));
    EXPECT_EQ(control.shape(bike_data, hex("4400e803a40096")), hex("4400e803a40096"));
    // a new connection starts without control or targets
    control.reset();
    EXPECT_EQ(control.shape(bike_data, frame), frame);
    EXPECT_EQ(text::hex_encode(control.on_write(hex("052c01")).indication), "800505");
}

TEST(FtmsControl, ATreadmillsSpeedAndInclineFollowTheirTargets) {
    // The fleet's treadmill: targets speed and inclination, 1 to 20 km/h, -3 % to 15 %.
    FtmsControl control = FtmsControl::from_reads({{base_uuid(0x2acc), {hex("0c10000003000000")}},
                                                   {base_uuid(0x2ad4), {hex("6400d0070a00")}},
                                                   {base_uuid(0x2ad5), {hex("e2ff96000500")}}});
    const Uuid treadmill = base_uuid(0x2acd);
    // flags 0x040c: speed 10.00 km/h, distance 1234 m, incline 1.0 % and ramp 0.6 degree, elapsed
    const Bytes frame = hex("0c04e803d20400" "0a00" "0600" "2c01");
    auto speed_and_incline = [](const Bytes& d) {
        return std::make_tuple(d[2] | d[3] << 8, static_cast<std::int16_t>(d[7] | d[8] << 8),
                               static_cast<std::int16_t>(d[9] | d[10] << 8));
    };
    run(control, {
                     {"00", "800001", {}},
                     {"02d007", "800201", {"05d007"}},  // 20 km/h
                     {"02d107", "800203", {}},          // beyond
                     {"035a00", "800301", {"065a00"}},  // 9 %
                     {"03c4ff", "800303", {}},          // -6 %: beyond
                     {"05c800", "800502", {}},          // no power target on a treadmill
                 });
    std::vector<std::tuple<int, int, int>> shown;
    for (int i = 0; i < 3; ++i) shown.push_back(speed_and_incline(control.shape(treadmill, frame)));
    // 0.8 km/h a message; the incline at once, with its ramp angle
    EXPECT_EQ(shown, (std::vector<std::tuple<int, int, int>>{{1080, 90, 51}, {1160, 90, 51}, {1240, 90, 51}}));
    run(control, {{"0801", "800801", {"0201"}}});
    EXPECT_EQ(speed_and_incline(control.shape(treadmill, frame)), std::make_tuple(1000, 90, 51));
}

}  // namespace
}  // namespace movra::ble
