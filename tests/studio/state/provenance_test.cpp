// Where a source's capture came from: the demo's recordings and devices say so, the person's own
// captures are theirs, and a table drawn from a source says it unless told otherwise.

#include "studio/state/provenance.hpp"

#include <gtest/gtest.h>

#include "studio/state/demo_fleet.hpp"
#include "studio/workbench/draft_table_text.hpp"
#include "support/studio_fixture.hpp"
#include "support/temp_dir.hpp"

namespace movra::studio {
namespace {

// A minimal header line, enough for each written file to stand as a capture; the provenance texts
// below name only the file.
constexpr std::string_view HEADER =
    R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"h","started":"s","device":{"name":"K"}})"
    "\n";

TEST(Provenance, SaysWhereTheCaptureCameFrom) {
    movra::test::TempDir fleet_folder("movra-demo");
    movra::test::TempDir captures("movra-captures");
    movra::test::TempDir registry("movra-registry");
    const auto demo_file = fleet_folder.write("trainer.capture.jsonl", std::string(HEADER));
    auto fleet = DemoFleet::open(fleet_folder.root());
    ASSERT_TRUE(fleet) << fleet.error();
    // Copied to a std::string so the cases and the device check compare against it.
    const std::string own(OWN_CAPTURE_PROVENANCE);
    struct Case {
        const char* what;
        std::filesystem::path file;
        const DemoFleet* demo;
        std::string said;
    };
    // The demo attribution needs both the file in the fleet folder and a fleet passed; the
    // captures folder is recognised even through a ".." detour, while the registry wording needs
    // its tables folder, not its root.
    const std::vector<Case> cases = {
        {"the demo's recording", demo_file, &*fleet,
         "The demo's recording trainer.capture.jsonl, made up by Movra Studio: not a capture of a real device."},
        {"the same file when the demo does not run", demo_file, nullptr, "The capture trainer.capture.jsonl."},
        {"the person's own", captures / "ride.capture.jsonl", &*fleet, own},
        {"the person's own, named through a detour", captures / "sub" / ".." / "ride.capture.jsonl", nullptr, own},
        {"the registry's evidence", registry / "tables" / "k4.capture.jsonl", nullptr,
         "The registry's capture k4.capture.jsonl."},
        {"from elsewhere", registry / "x.capture.jsonl", nullptr, "The capture x.capture.jsonl."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capture_provenance(c.file, c.demo, captures.root(), registry.root()), c.said) << c.what;
    // The flag alone decides between the demo's wording and the person's own.
    EXPECT_EQ(device_provenance("Trainer K4", true),
              "Recorded from Trainer K4, a device the Movra Studio demo plays: not a real device.");
    EXPECT_EQ(device_provenance("Trainer K4", false), own);
}

class ProvenanceOfSource : public test::StudioTest {};

// The source's provenance is the default the page is told and the draft's unless the design gives one.
TEST_F(ProvenanceOfSource, IsTheDraftsDefaultAndThePagesDefault) {
    make();
    // The expected text below shows that the fixture's dir counts as the registry, so its tables
    // folder gives the registry's wording.
    const auto file = dir.write("tables/k4.capture.jsonl", std::string(HEADER));
    ASSERT_TRUE(studio->open_capture(file));
    const std::string said = "The registry's capture k4.capture.jsonl.";
    // The page's defaults carry the same provenance text as capture_provenance would give this
    // file.
    const json::Value defaults = read([](Session& s) { return table_defaults(*s.source); });
    EXPECT_EQ(defaults.as_object().find("provenance")->as_string(), said);
    const auto yaml_of = [&](const TableDesign& design) {
        return read([&](Session& s) { return table_yaml_from_proposal(*s.source, design); })
            .as_object()
            .find("yaml")
            ->as_string();
    };
    // An empty design falls back to the source's provenance, written quoted on its own line.
    EXPECT_NE(yaml_of(TableDesign{}).find("provenance: \"" + said + "\"\n"), std::string::npos);
    TableDesign told;
    told.provenance = "Bench.";
    // A provenance set in the design replaces the source's one in the YAML.
    EXPECT_NE(yaml_of(told).find("provenance: \"Bench.\"\n"), std::string::npos);
}

}  // namespace
}  // namespace movra::studio
