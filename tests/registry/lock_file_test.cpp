/*
 * Tests the lock of stable fields. parse_lock reads JSON text into a Lock of locked entries and
 * retired ids. It accepts named-member objects and positional arrays, mixed at the lock and entry
 * levels, and reports errors with line and column. check_lock compares a Lock with the field
 * definitions and appends problems in a fixed order. load_lock reads fields.lock.json under a
 * registry root, prefixing parse errors with the file name and giving an empty lock when there is
 * no file.
 */
#include "registry/lock_file.hpp"

#include <gtest/gtest.h>

#include "support/registry_dir.hpp"

namespace movra::registry {
namespace {

using core::FieldType;
using core::SampleKind;
using core::Tier;

// Array entries use this same positional order: id, key, unit, type, decimals, kind.
const LockedField POWER{1, "power", "W", FieldType::Int, 0, SampleKind::Instantaneous};

TEST(LockFile, ObjectAndArrayFormsReadTheSame) {
    // A Lock holds the stable entries, then the retired ids.
    const Lock expected{{POWER, LockedField{2, "speed", "km/h", FieldType::Decimal, 2, SampleKind::State}}, {9, 12}};
    // Object members are matched by name in any order, and unknown ones are skipped. The array
    // form is positional, and the third text mixes an object lock with array and object entries.
    const std::string texts[] = {
        R"({"stable": [{"id": 1, "key": "power", "unit": "W", "type": "int", "decimals": 0, "kind": "instantaneous"},
                       {"kind": "state", "decimals": 2, "type": "decimal", "unit": "km/h", "key": "speed", "id": 2,
                        "note": "members it does not know are skipped"}],
            "retired_ids": [9, 12], "comment": "ignored"})",
        R"([[[1, "power", "W", "int", 0, "instantaneous"], [2, "speed", "km/h", "decimal", 2, "state"]], [9, 12]])",
        R"({"retired_ids": [9, 12], "stable": [[1, "power", "W", "int", 0, "instantaneous"],
            {"id": 2, "key": "speed", "unit": "km/h", "type": "decimal", "decimals": 2, "kind": "state"}]})",
    };
    for (const auto& text : texts) {
        auto lock = parse_lock(text);
        ASSERT_TRUE(lock) << lock.error();
        EXPECT_EQ(*lock, expected) << text;
    }
}

TEST(LockFile, EmptyFormsAreAnEmptyLock) {
    // Both members are optional in either form. An empty object or array, an object of unknown
    // members, and [[]], which holds only the stable list, all give an empty Lock.
    for (std::string text : {"{}", "[]", " {\"other\": [1, 2]} \n", "[[]]", "{\"stable\": []}"}) {
        auto lock = parse_lock(text);
        ASSERT_TRUE(lock) << text << ": " << lock.error();
        EXPECT_EQ(*lock, Lock{}) << text;
    }
}

TEST(LockFile, ReaderMessages) {
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    };
    // A seven-element entry or a three-element lock is reported as trailing characters, not as a
    // length error. Repeated members are refused though unknown ones are skipped, variant names
    // are case-sensitive, and retired ids must fit a u32.
    const Case cases[] = {
        {"a string", R"("lock")", "invalid type: string \"lock\", expected struct Lock at line 1 column 6"},
        {"stable not an array", R"({"stable": 5})", "invalid type: integer `5`, expected a sequence at line 1 column 12"},
        {"an entry neither object nor array", R"({"stable": [true]})",
         "invalid type: boolean `true`, expected struct LockedField at line 1 column 16"},
        {"an entry of five elements", R"([[[1, "power", "W", "int", 0]]])",
         "invalid length 5, expected struct LockedField with 6 elements at line 1 column 29"},
        {"an entry of seven elements", R"([[[1, "power", "W", "int", 0, "state", 7]]])",
         "trailing characters at line 1 column 40"},
        {"a lock of three elements", R"([[], [], []])", "trailing characters at line 1 column 10"},
        {"a member missing", R"({"stable": [{"id": 1, "key": "power", "type": "int", "decimals": 0, "kind": "state"}]})",
         "missing field `unit` at line 1 column 84"},
        {"a repeated member", R"({"stable": [], "stable": []})", "duplicate field `stable` at line 1 column 23"},
        {"a repeated entry member", R"({"stable": [{"id": 1, "id": 2}]})",
         "duplicate field `id` at line 1 column 26"},
        {"an unknown type", R"([[[1, "power", "W", "float", 0, "state"]]])",
         "unknown variant `float`, expected one of `int`, `decimal`, `list` at line 1 column 27"},
        {"an unknown kind", R"([[[1, "power", "W", "int", 0, "Instantaneous"]]])",
         "unknown variant `Instantaneous`, expected one of `instantaneous`, `event`, `cumulative`, `state` at line "
         "1 column 45"},
        {"a negative retired id", R"({"retired_ids": [-1]})",
         "invalid value: integer `-1`, expected u32 at line 1 column 19"},
        {"text after the value", "{} {}", "trailing characters at line 1 column 4"},
        {"not JSON", "stable:", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto lock = parse_lock(c.text);
        ASSERT_FALSE(lock) << c.what;
        EXPECT_EQ(lock.error(), c.message) << c.what;
    }
}

// An int field named Name, ranging 0 to 100, of instantaneous kind. With the default unit W, id 1
// and key power, it matches POWER in every locked property.
core::FieldDef def(std::uint32_t id, std::string key, Tier tier, std::string unit = "W") {
    return core::FieldDef{std::move(key), id, "Name", std::move(unit), FieldType::Int, 0, 0, 100,
                          SampleKind::Instantaneous, tier};
}

TEST(LockFile, RulesInTheirOrder) {
    struct Case {
        const char* what;
        Lock lock;
        std::vector<core::FieldDef> fields;
        std::vector<std::string> problems;
    };
    const std::string marked =
        " is marked stable but is not in fields.lock.json (a maintainer runs `movra check --accept-stable`)";
    // renamed keeps id 1 but has the key watts; retitled differs from POWER only in name and max,
    // which are not locked.
    auto renamed = def(1, "watts", Tier::Experimental);
    auto retitled = def(1, "power", Tier::Stable);
    retitled.name = "Crank power";
    retitled.max = 3000;
    // Entry problems come first, in lock order: removed when no field has the id, changed when a
    // locked property differs. Field problems follow in id order, with retired before not locked
    // for one field. In the last case both entries with id 1 meet power, the first field of that
    // id, so only the watts entry counts as changed and the field watts raises nothing.
    const Case cases[] = {
        {"nothing locked, nothing stable", {}, {def(1, "power", Tier::Experimental)}, {}},
        {"a locked field as it was", {{POWER}, {}}, {def(1, "power", Tier::Stable)}, {}},
        {"only name and max changed", {{POWER}, {}}, {retitled}, {}},
        {"another unit", {{POWER}, {}}, {def(1, "power", Tier::Stable, "kW")},
         {"stable field 'power' (id 1) was changed: id, key, unit, type, decimals and kind are frozen"}},
        {"back to experimental", {{POWER}, {}}, {def(1, "power", Tier::Experimental)},
         {"field 'power' was stable and cannot go back to experimental"}},
        {"renamed and back to experimental", {{POWER}, {}}, {renamed},
         {"stable field 'power' (id 1) was changed: id, key, unit, type, decimals and kind are frozen",
          "field 'watts' was stable and cannot go back to experimental"}},
        {"removed", {{POWER}, {}}, {def(2, "cadence", Tier::Experimental)},
         {"stable field 'power' (id 1) was removed: stable fields are append-only"}},
        {"stable but not locked", {}, {def(1, "power", Tier::Stable)}, {"field 'power'" + marked}},
        {"retired, experimental", {{}, {1}}, {def(1, "power", Tier::Experimental)},
         {"field 'power': id 1 was retired and cannot be used again"}},
        {"retired, stable and locked but changed", {{POWER}, {1}}, {def(1, "power", Tier::Stable, "kW")},
         {"stable field 'power' (id 1) was changed: id, key, unit, type, decimals and kind are frozen",
          "field 'power': id 1 was retired and cannot be used again"}},
        {"retired and stable, not locked", {{}, {1}}, {def(1, "power", Tier::Stable)},
         {"field 'power': id 1 was retired and cannot be used again", "field 'power'" + marked}},
        {"entries first in file order, then fields by id",
         {{LockedField{5, "speed", "W", FieldType::Int, 0, SampleKind::Instantaneous}, POWER}, {3}},
         {def(1, "power", Tier::Experimental), def(3, "cadence", Tier::Stable)},
         {"stable field 'speed' (id 5) was removed: stable fields are append-only",
          "field 'power' was stable and cannot go back to experimental",
          "field 'cadence': id 3 was retired and cannot be used again", "field 'cadence'" + marked}},
        {"two entries with one id meet the same first field",
         {{POWER, LockedField{1, "watts", "W", FieldType::Int, 0, SampleKind::Instantaneous}}, {}},
         {def(1, "power", Tier::Stable), def(1, "watts", Tier::Stable)},
         {"stable field 'watts' (id 1) was changed: id, key, unit, type, decimals and kind are frozen"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> problems;
        check_lock(c.lock, c.fields, problems);
        EXPECT_EQ(problems, c.problems) << c.what;
    }
}

TEST(LockFile, LoadsFromTheRegistryRoot) {
    const std::string valid = R"({"stable": [[1, "power", "W", "int", 0, "instantaneous"]]})";
    struct Case {
        const char* what;
        std::optional<std::string> text;  // none: no file
        Lock lock;
        std::vector<std::string> problems;
    };
    // No file gives an empty lock without a problem, and so does a byte 0xFF inside a string. A
    // malformed lock gives an empty lock and one problem prefixed with fields.lock.json.
    const Case cases[] = {
        {"no file", std::nullopt, {}, {}},
        {"a valid file", valid, {{POWER}, {}}, {}},
        {"not UTF-8", "{\"stable\": [], \"x\": \"\xFF\"}", {}, {}},
        {"malformed", "{\"stable\": 1}", {},
         {"fields.lock.json: invalid type: integer `1`, expected a sequence at line 1 column 12"}},
    };
    for (const auto& c : cases) {
        // A new RegistryDir per case, so no lock file is left over from the case before.
        test::RegistryDir dir;
        if (c.text) dir.lock(*c.text);
        std::vector<std::string> problems;
        EXPECT_EQ(load_lock(dir.root(), problems), c.lock) << c.what;
        EXPECT_EQ(problems, c.problems) << c.what;
    }
    // A folder in its place cannot be read: an empty lock, silently.
    test::RegistryDir dir;
    std::filesystem::create_directory(dir.root() / "fields.lock.json");
    std::vector<std::string> problems;
    EXPECT_EQ(load_lock(dir.root(), problems), Lock{});
    EXPECT_TRUE(problems.empty());
}

}  // namespace
}  // namespace movra::registry
