/*
 * Tests the Registry, which pairs a bundle with per-key tolerances: exact-key tolerance lookups,
 * engines built from one registry that share no state, and the process ending when the core
 * refuses the bundle. small_registry builds each test's registry with one power field from a
 * broadcast matched by company id.
 */
#include "registry/registry.hpp"

#include <gtest/gtest.h>

#include "support/core_builders.hpp"

namespace movra::registry {
namespace {

Registry small_registry() {
    Registry r;
    r.bundle = test::bundle({test::field("power")},
                            {test::broadcast("bike", test::company(0x0D9B), {test::map("power", test::u16le(0))})});
    r.tolerances["power"] = Tolerance{5, 2};
    return r;
}

TEST(Registry, ToleranceOfAKeyOrNone) {
    Registry r = small_registry();
    EXPECT_EQ(r.tolerance("power"), (Tolerance{5, 2}));
    EXPECT_EQ(r.tolerance("cadence"), Tolerance{});
    // Keys match exactly: "Power" does not find "power".
    EXPECT_EQ(r.tolerance("Power"), Tolerance{});
}

TEST(Registry, EachEngineIsIndependent) {
    Registry r = small_registry();
    core::Core first = build_engine(r);
    core::Core second = build_engine(r);
    EXPECT_EQ(first.bundle(), r.bundle);
    first.on_advertisement(test::advert("AA:BB", test::bytes("9b0d 9600"), 0));
    EXPECT_EQ(first.sources().size(), 1u);
    EXPECT_TRUE(second.sources().empty());
}

TEST(RegistryDeathTest, AnEngineTheCoreRefusesEndsTheProcess) {
    Registry r = small_registry();
    r.bundle.version = 2;
    EXPECT_DEATH(build_engine(r), "bundle was validated on load");
}

}  // namespace
}  // namespace movra::registry
