/*
 * Tests the start-up path of the studio: command-line option lookup, the user-dirs file and
 * documents folder, the search for the seed registry, copying a seed without overwriting, and
 * prepare_launch, which turns a parsed serve command and a Platform into ServerOptions.
 * LaunchFixture builds a temporary home and a program folder with the shipped registry beside it,
 * and supplies environment, program folder and warning sink through a Platform so each test sees
 * only what it set up. Most launch tests wipe the Documents folder, start once or twice and then
 * check the options returned, the files on disk and the warnings recorded.
 */
#include "app/launch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/args.hpp"
#include "app/seed.hpp"
#include "registry/load.hpp"
#include "studio/state/studio.hpp"
#include "support/registry_dir.hpp"
#include "support/temp_dir.hpp"

namespace movra::app {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, so
// comparisons against it fail rather than throw.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The registry kept with the sources, two folders above the fixtures folder; tests copy it and
// compare against it but never write to it.
const fs::path SHIPPED_REGISTRY = fs::path(MOVRA_FIXTURES).parent_path().parent_path() / "data" / "registry";

TEST(Args, TheFirstExactMatchTakesTheNextArgument) {
    struct Case {
        std::vector<std::string> args;
        const char* name;
        std::optional<std::string> value;
    };
    // arg_value skips the program's own name, takes the argument after the first exact,
    // case-sensitive match even when it looks like an option, and gives nothing when the match is
    // last; an equals-joined form is not matched.
    const Case cases[] = {
        {{"movra-studio", "--registry", "R"}, "--registry", "R"},
        {{"movra-studio", "--registry"}, "--registry", std::nullopt},
        {{"movra-studio"}, "--registry", std::nullopt},
        {{"--registry", "R"}, "--registry", std::nullopt},  // the program's own name is not an option
        {{"movra-studio", "--registry", "A", "--registry", "B"}, "--registry", "A"},
        {{"movra-studio", "--registry", "--captures", "C"}, "--registry", "--captures"},
        {{"movra-studio", "--registry", "--captures", "C"}, "--captures", "C"},
        {{"movra-studio", "--captures", "C"}, "--capture", std::nullopt},
        {{"movra-studio", "--capture", "f"}, "--captures", std::nullopt},
        {{"movra-studio", "--Registry", "R"}, "--registry", std::nullopt},
        {{"movra-studio", "--registry=R"}, "--registry", std::nullopt},
        {{"movra-studio", "x", "--capture", "--capture", "y"}, "--capture", "--capture"},
    };
    for (const Case& c : cases) {
        auto value = arg_value(c.args, c.name);
        EXPECT_EQ(value.has_value(), c.value.has_value()) << c.name << " in " << c.args.size() << " args";
        // Values are compared only when both sides have one; a mismatch in presence has already
        // failed above.
        if (value && c.value) {
            EXPECT_EQ(value->string(), *c.value);
        }
    }
}

TEST(Folders, UserDirsEntries) {
    const fs::path home = "/home/ann";
    struct Case {
        const char* text;
        std::optional<std::string> documents;
    };
    // user_dir_entry reads KEY="value" lines: spaces around key and equals are allowed, a later
    // line wins, escaped quotes are unescaped, a trailing slash is dropped and $HOME becomes the
    // given home. A relative value, $HOME followed by anything but a slash or the end, a commented
    // line, an unclosed quote or a longer key gives nothing.
    const Case cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/ann/Documents"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/ann/Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"/data/docs/\"", "/data/docs"},
        {"  XDG_DOCUMENTS_DIR = \"$HOME/My \\\"Docs\\\"\"\n", "/home/ann/My \"Docs\""},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/ann"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", "/home/ann/B"},
        {"#XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"Documents\"\n", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"$HOMEX/Documents\"\n", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\n", std::nullopt},
        {"XDG_DOCUMENTS_DIRS=\"$HOME/Documents\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = user_dir_entry(c.text, "XDG_DOCUMENTS_DIR", home);
        EXPECT_EQ(found.has_value(), c.documents.has_value()) << c.text;
        if (found && c.documents) {
            EXPECT_EQ(found->string(), *c.documents) << c.text;
        }
    }
}

TEST(Folders, DocumentsFromUserDirsElseHomeDocuments) {
    const test::TempDir dir("movra-launch");
    fs::path home = dir.root() / "home";
    std::map<std::string, std::string> vars{{"HOME", home.string()}};
    // The environment is a lookup over vars, so setting an entry later changes what
    // documents_folder sees.
    Environment env = [&](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    // With no user-dirs file the documents folder is Documents under HOME.
    EXPECT_EQ(documents_folder(env), home / "Documents");
    // Without XDG_CONFIG_HOME the user-dirs file is looked for under HOME/.config.
    dir.write("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
    EXPECT_EQ(documents_folder(env), home / "Papiere");
    dir.write("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    vars["XDG_CONFIG_HOME"] = (dir.root() / "cfg").string();
    EXPECT_EQ(documents_folder(env), fs::path("/srv/docs"));
}

TEST(Folders, SeedRegistryBesideTheProgramThenUnderThePrefixThenInTheSourceTree) {
    const test::TempDir dir("movra-launch");
    fs::path bin = dir.root() / "prefix" / "bin";
    fs::path build = dir.root() / "src" / "build";
    fs::path source = dir.root() / "src";
    // build/app lies inside the build tree while bin does not, which decides whether the source
    // tree is searched.
    fs::create_directories(bin);
    fs::create_directories(build / "app");
    // Nothing anywhere: beside the program, which the copy then fails to list.
    EXPECT_EQ(find_seed_registry(bin), bin / "registry");
    fs::create_directories(source / "data" / "registry");
    // Called from inside the build tree, the source tree's data/registry is used when nothing
    // nearer exists.
    EXPECT_EQ(find_seed_registry(build / "app", build, source), source / "data" / "registry");
    EXPECT_EQ(find_seed_registry(bin, build, source), bin / "registry");  // not in the build tree
    fs::create_directories(dir.root() / "prefix" / "share" / "movra-studio" / "registry");
    // A share/movra-studio/registry under the program folder's parent is preferred to the source
    // tree.
    EXPECT_EQ(find_seed_registry(bin, build, source), dir.root() / "prefix" / "share" / "movra-studio" / "registry");
    fs::create_directories(bin / "registry");
    // A registry beside the program wins over every other place.
    EXPECT_EQ(find_seed_registry(bin, build, source), bin / "registry");
}

TEST(Seed, CopiesWhatIsMissingAndKeepsEverythingElse) {
    const test::TempDir dir("movra-launch");
    fs::path seed = dir.root() / "seed";
    fs::path target = dir.root() / "target";
    dir.write("seed/fields/power.yaml", "seed power");
    dir.write("seed/fields/cadence.yaml", "seed cadence");
    dir.write("seed/fields.lock.json", "{}");
    dir.write("seed/tables/README.md", "seed readme");
    dir.write("seed/notes", "seed notes");
    // The first copy fills an empty target with every seed file.
    ASSERT_TRUE(copy_dir_missing(seed, target));
    EXPECT_EQ(read(target / "fields" / "cadence.yaml"), "seed cadence");

    dir.write("target/fields/power.yaml", "changed power");  // changed
    fs::remove(target / "fields" / "cadence.yaml");         // deleted
    dir.write("target/fields/mine.yaml", "added");           // added
    fs::remove(target / "notes");
    fs::create_directories(target / "notes");  // a folder where the seed has a file
    // The second copy restores only the deleted file: the changed and added files stay, and a
    // folder standing where the seed has a file is left alone without failing the copy.
    ASSERT_TRUE(copy_dir_missing(seed, target));
    EXPECT_EQ(read(target / "fields" / "power.yaml"), "changed power");
    EXPECT_EQ(read(target / "fields" / "cadence.yaml"), "seed cadence");
    EXPECT_EQ(read(target / "fields" / "mine.yaml"), "added");
    EXPECT_TRUE(fs::is_directory(target / "notes"));

    // A file where the seed has a folder stops the copy.
    fs::remove_all(target / "tables");
    dir.write("target/tables", "a file");
    // The reverse clash, a file where the seed has a folder, makes the copy report failure.
    EXPECT_FALSE(copy_dir_missing(seed, target));
    // So does a seed that is not there.
    auto missing = copy_dir_missing(dir.root() / "nothing", target);
    ASSERT_FALSE(missing);
    // The error is a std::errc code, so a missing seed can be told apart from other failures.
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(ShippedRegistry, LoadsWithTheStandardFields) {
    // The error side is a list of messages; the first is shown on failure.
    auto loaded = registry::load_registry(SHIPPED_REGISTRY);
    ASSERT_TRUE(loaded) << (loaded ? "" : loaded.error().front());
    struct Expected {
        const char* key;
        std::uint32_t id;
        const char* unit;
        core::SampleKind kind;
    };
    // Fields are expected in this order with ids 1 to 8, matching the order of bundle.fields after
    // loading.
    const Expected fields[] = {
        {"power", 1, "W", core::SampleKind::Instantaneous},
        {"cadence", 2, "rpm", core::SampleKind::Instantaneous},
        {"speed", 3, "km/h", core::SampleKind::Instantaneous},
        {"heart_rate", 4, "bpm", core::SampleKind::Instantaneous},
        {"distance", 5, "m", core::SampleKind::Cumulative},
        {"energy", 6, "kcal", core::SampleKind::Cumulative},
        {"resistance", 7, "", core::SampleKind::State},
        {"elapsed_time", 8, "s", core::SampleKind::Cumulative},
    };
    // Asserted first so the index loop below cannot run past the loaded fields.
    ASSERT_EQ(loaded->bundle.fields.size(), std::size(fields));
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        const core::FieldDef& field = loaded->bundle.fields[i];
        EXPECT_EQ(field.key, fields[i].key);
        EXPECT_EQ(field.id, fields[i].id);
        EXPECT_EQ(field.unit, fields[i].unit);
        EXPECT_EQ(field.kind, fields[i].kind);
        EXPECT_LE(field.min, field.max);
        // Every shipped field needs a non-empty description under its key; at throws if the key
        // has none.
        EXPECT_FALSE(loaded->descriptions.at(field.key).empty());
    }
    // The shipped registry defines no tables.
    EXPECT_TRUE(loaded->bundle.tables.empty());
}

// The machine start-up sees: a home folder in a temporary folder, a program folder with the
// shipped registry beside it.
struct LaunchFixture : ::testing::Test {
    // A fresh temporary folder per test, holding home, bin and any other folder a test makes.
    const test::TempDir dir{"movra-launch"};
    fs::path home = dir.root() / "home";
    fs::path program = dir.root() / "bin";
    // Set to false to make program_folder fail, as the Failures test does.
    bool program_known = true;
    bool home_known = true;
    std::vector<std::string> warnings;  // what the start said on standard error

    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(program);
        // Puts the shipped registry beside the program, where the launch finds its seed.
        fs::copy(SHIPPED_REGISTRY, program / "registry", fs::copy_options::recursive);
    }

    Platform platform() {
        Platform p;
        // Only HOME is answered, and only while home_known holds; every other variable but
        // XDG_CONFIG_HOME is unset.
        p.env = [this](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME" && home_known) return home.string();
            // Points at a folder that is never made, so no user-dirs file is found and documents
            // resolve to HOME/Documents.
            if (name == "XDG_CONFIG_HOME") return (dir.root() / "no-config").string();
            return std::nullopt;
        };
        // Fails with the text that Failures expects as the launch error when program_known is
        // false.
        p.program_folder = [this]() -> std::expected<fs::path, std::string> {
            if (!program_known) return std::unexpected("unknown path");
            return program;
        };
        // Warnings are kept in order so tests compare the whole list.
        p.warn = [this](const std::string& message) { warnings.push_back(message); };
        return p;
    }

    std::expected<studio::ServerOptions, std::string> launch(std::vector<std::string> args) {
        // parse_command_line expects the program's name first, as arg_value does.
        args.insert(args.begin(), "movra-studio");
        auto command = parse_command_line(args);
        if (!command) return std::unexpected("usage: " + command.error());
        // Every argument list used here parses to a ServeCommand; std::get would throw on any
        // other command.
        return prepare_launch(std::get<ServeCommand>(*command), platform());
    }

    // The default root under which the registry and captures folders are made.
    fs::path base() const { return home / "Documents" / "Movra Studio"; }
};

TEST_F(LaunchFixture, FirstRunSeedsTheDefaultRegistryAndMakesTheFolders) {
    auto options = launch({});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->registry, base() / "registry");
    EXPECT_EQ(options->captures, base() / "captures");
    EXPECT_FALSE(options->capture);
    // 4747 is the default port, and only the default may fall back when taken.
    EXPECT_EQ(options->port, 4747);
    EXPECT_TRUE(options->port_fallback);
    EXPECT_FALSE(options->devices);
    EXPECT_TRUE(fs::is_directory(base() / "captures"));
    // The seed was copied byte for byte into the default registry.
    EXPECT_EQ(read(base() / "registry" / "fields" / "power.yaml"), read(SHIPPED_REGISTRY / "fields" / "power.yaml"));
    EXPECT_TRUE(fs::is_directory(base() / "registry" / "tables"));
}

TEST_F(LaunchFixture, TheServiceIsToldWhetherThePageAsksTheReleaseFeed) {
    auto asked = launch({});
    ASSERT_TRUE(asked) << asked.error();
    // Without the flag the option equals update_check_default; --no-update-check turns it off.
    EXPECT_EQ(asked->update_check, update_check_default);
    auto not_asked = launch({"--no-update-check"});
    ASSERT_TRUE(not_asked) << not_asked.error();
    EXPECT_FALSE(not_asked->update_check);
}

TEST_F(LaunchFixture, EachStartRestoresDeletedFilesAndKeepsChangedOnes) {
    ASSERT_TRUE(launch({}));
    fs::path fields = base() / "registry" / "fields";
    std::string changed = read(fields / "power.yaml");
    // 11 is the length of name: Power, so only that text changes.
    changed.replace(changed.find("name: Power"), 11, "name: Watts");
    std::ofstream(fields / "power.yaml", std::ios::binary | std::ios::trunc) << changed;
    fs::remove(fields / "cadence.yaml");
    // The second start tops up the default registry: the deleted file returns, the changed one
    // stays.
    ASSERT_TRUE(launch({}));
    EXPECT_EQ(read(fields / "power.yaml"), changed);
    EXPECT_EQ(read(fields / "cadence.yaml"), read(SHIPPED_REGISTRY / "fields" / "cadence.yaml"));
}

TEST_F(LaunchFixture, ASeedFieldGoesBackOnlyWhereItsIdAndKeyAreStillFree) {
    struct Case {
        const char* name;
        // What the owner does after the first start, elapsed_time.yaml (id 8) being removed.
        std::vector<std::pair<std::string, std::string>> files;
        bool copied_back;
    };
    // A field reusing id 8 under a new key, so elapsed_time's id is taken.
    const std::string laps = test::FieldYaml{.id = 8, .key = "laps", .name = "Laps", .unit = "", .max = "1000"}.text();
    // A removed seed field comes back only if no registry field now holds its id and the lock file
    // has not retired it; a new field with a different id does not stop it.
    const Case cases[] = {
        {"its id taken by a new field", {{"fields/laps.yaml", laps}}, false},
        {"its id retired", {{"fields.lock.json", R"({"stable": [], "retired_ids": [8]})"}}, false},
        {"both free", {}, true},
        {"another id free", {{"fields/laps.yaml", test::FieldYaml{.id = 9, .key = "laps"}.text()}}, true},
    };
    for (const Case& c : cases) {
        // Each case begins from a fresh first start.
        fs::remove_all(home / "Documents");
        ASSERT_TRUE(launch({})) << c.name;
        const fs::path registry = base() / "registry";
        fs::remove(registry / "fields" / "elapsed_time.yaml");
        // Files are written after the removal and before the second start, which is when the seed
        // is merged.
        for (const auto& [name, text] : c.files) std::ofstream(registry / name, std::ios::binary | std::ios::trunc) << text;
        auto again = launch({});
        ASSERT_TRUE(again) << c.name << ": " << again.error();
        EXPECT_EQ(fs::exists(registry / "fields" / "elapsed_time.yaml"), c.copied_back) << c.name;
        // Every other seed field is as shipped.
        EXPECT_EQ(read(registry / "fields" / "power.yaml"), read(SHIPPED_REGISTRY / "fields" / "power.yaml")) << c.name;
    }
}

TEST_F(LaunchFixture, TheFourCombinationsOfTheFolderOptions) {
    fs::path given_registry = dir.root() / "given-registry";
    fs::path given_captures = dir.root() / "given-captures";
    fs::copy(SHIPPED_REGISTRY, given_registry, fs::copy_options::recursive);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        fs::path registry;
        fs::path captures;
        bool seeded;
        bool captures_made;
    };
    // Naming the registry skips seeding the default one; the captures folder is made in every case
    // except when both folders are named.
    const Case cases[] = {
        {"both", {"--registry", given_registry.string(), "--captures", given_captures.string()}, given_registry,
         given_captures, false, false},
        {"registry only", {"--registry", given_registry.string()}, given_registry, base() / "captures", false, true},
        {"captures only", {"--captures", given_captures.string()}, base() / "registry", given_captures, true, true},
        {"neither", {}, base() / "registry", base() / "captures", true, true},
    };
    for (const Case& c : cases) {
        fs::remove_all(home / "Documents");
        // Cleared each round so the captures check reflects this start alone.
        fs::remove_all(given_captures);
        auto options = launch(c.args);
        ASSERT_TRUE(options) << c.name << ": " << options.error();
        EXPECT_EQ(options->registry, c.registry) << c.name;
        EXPECT_EQ(options->captures, c.captures) << c.name;
        EXPECT_EQ(fs::exists(base() / "registry" / "fields" / "power.yaml"), c.seeded) << c.name;
        EXPECT_EQ(fs::is_directory(c.captures), c.captures_made) << c.name;
    }
}

TEST_F(LaunchFixture, TheServiceStartsWithTheRegistryTheCheckLoaded) {
    auto options = launch({});
    ASSERT_TRUE(options) << options.error();
    ASSERT_TRUE(options->registry_cache);
    // The cache handed to the service already holds the registry the start checked, loaded once.
    EXPECT_EQ(options->registry_cache->root(), options->registry);
    EXPECT_EQ(options->registry_cache->loads(), 1u);
    auto studio = studio::Studio::create({options->registry, options->captures, studio::Clocks::system(), {},
                                          options->registry_cache});
    const auto& registry = studio->registry()->registry();
    ASSERT_TRUE(registry) << registry.error();
    EXPECT_EQ(registry->bundle.tables.size(), registry::load_registry(SHIPPED_REGISTRY)->bundle.tables.size());
    // Creating the studio and reading its registry reuse that load, so the count stays at 1.
    EXPECT_EQ(options->registry_cache->loads(), 1u);
}

TEST_F(LaunchFixture, Failures) {
    fs::path broken = dir.root() / "broken";
    fs::copy(SHIPPED_REGISTRY, broken, fs::copy_options::recursive);
    // speed.yaml lacks a key and extra.yaml is empty, giving two load errors.
    std::ofstream(broken / "fields" / "speed.yaml", std::ios::binary | std::ios::trunc) << "id: 0\n";
    std::ofstream(broken / "fields" / "extra.yaml", std::ios::binary | std::ios::trunc) << "";

    auto bad = launch({"--registry", broken.string(), "--captures", (dir.root() / "c").string()});
    ASSERT_FALSE(bad);
    // Load errors come one per line, here in path order, then a line telling what --registry
    // should name.
    EXPECT_EQ(bad.error(), "The registry in " + broken.string() +
                               " does not load:\nfields/extra.yaml: EOF while parsing a value\n"
                               "fields/speed.yaml: missing field `key`\n--registry names a registry folder (with "
                               "fields and tables), or a missing or empty folder to make one in.");

    // A program folder that cannot be found ends the launch with its own message unchanged.
    program_known = false;
    EXPECT_EQ(launch({}).error(), "unknown path");
    program_known = true;

    // No seed at all: said, and the registry made from nothing does not load.
    fs::remove_all(program / "registry");
    warnings.clear();
    // Without a seed the registry folder is still made and then fails to load; the failed copy is
    // only a warning.
    auto unseeded = launch({});
    ASSERT_FALSE(unseeded);
    EXPECT_TRUE(unseeded.error().starts_with("The registry in " + (base() / "registry").string() + " does not load:\n"))
        << unseeded.error();
    // The warning names the missing seed path and the system error text.
    EXPECT_EQ(warnings,
              std::vector<std::string>{"the seed registry was not copied whole: " + (program / "registry").string() +
                                       ": No such file or directory (os error 2)"});
    EXPECT_TRUE(fs::is_directory(base() / "registry"));
}

// Every entry under `folder`, hidden ones included, with its bytes ("/" after a folder's name).
std::map<std::string, std::string> every_entry(const fs::path& folder) {
    // Keys are paths relative to folder with forward slashes, so two snapshots compare as maps; a
    // symlink never gets the trailing slash.
    std::map<std::string, std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).generic_string();
        if (entry.is_directory() && !entry.is_symlink())
            found[name + "/"] = "";
        else
            found[name] = read(entry.path());
    }
    return found;
}

// A folder named as the registry that holds nothing yet is made one, as the default registry is;
// one that holds anything is the registry as it is.
TEST_F(LaunchFixture, ANamedRegistryThatIsMissingOrEmptyIsMadeFromTheSeed) {
    // Run once with the folder missing and once with it made but empty; both must end up seeded.
    for (const bool exists : {false, true}) {
        const fs::path named = dir.root() / (exists ? "empty" : "missing") / "registry";
        if (exists) fs::create_directories(named);
        warnings.clear();
        auto options = launch({"--registry", named.string(), "--captures", (dir.root() / "c").string()});
        ASSERT_TRUE(options) << options.error();
        EXPECT_EQ(options->registry, named);
        EXPECT_EQ(read(named / "fields" / "power.yaml"), read(SHIPPED_REGISTRY / "fields" / "power.yaml"));
        // Seeding a named folder is announced with one warning naming it and the seed.
        EXPECT_EQ(warnings, std::vector<std::string>{named.string() + " held no registry: made one there from " +
                                                     (program / "registry").string()});
        // Its owner's changes stand: a named registry is not filled again.
        fs::remove(named / "fields" / "cadence.yaml");
        warnings.clear();
        // The second start leaves the named registry as it is, without a warning, so the deleted
        // file stays gone.
        ASSERT_TRUE(launch({"--registry", named.string(), "--captures", (dir.root() / "c").string()}));
        EXPECT_FALSE(fs::exists(named / "fields" / "cadence.yaml"));
        EXPECT_TRUE(warnings.empty());
    }
}

TEST_F(LaunchFixture, ANamedFolderThatHoldsAnythingElseIsRefusedAndLeftAsItIs) {
    // {} stands for the named folder and is filled in per case below.
    const std::string no_folders =
        "{}/fields: No such file or directory (os error 2)\n{}/tables: No such file or directory (os error 2)";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string problem;
    };
    // Any entry, hidden files included, makes a named folder count as holding something, so it is
    // loaded as it is, never seeded.
    const Case cases[] = {
        {"a file", {{"notes.txt", "mine\n"}}, no_folders},
        {"a hidden file", {{".profile", "mine\n"}}, no_folders},
        {"a broken field",
         {{"fields/power.yaml", "id: 0\n"}, {"tables/README.md", "x"}},
         "fields/power.yaml: missing field `key`"},
    };
    for (const Case& c : cases) {
        const fs::path named = dir.root() / "named";
        fs::remove_all(named);
        for (const auto& [name, text] : c.files) dir.write(fs::path("named") / name, text);
        const auto before = every_entry(named);
        warnings.clear();
        auto refused = launch({"--registry", named.string(), "--captures", (dir.root() / "c").string()});
        ASSERT_FALSE(refused) << c.what;
        std::string problem = c.problem;
        // Replaces each {} in turn with the named folder's path.
        for (auto at = problem.find("{}"); at != std::string::npos; at = problem.find("{}"))
            problem.replace(at, 2, named.string());
        EXPECT_EQ(refused.error(), "The registry in " + named.string() + " does not load:\n" + problem +
                                       "\n--registry names a registry folder (with fields and tables), or a missing or "
                                       "empty folder to make one in.")
            << c.what;
        // The refused folder is unchanged, entry by entry and byte for byte.
        EXPECT_EQ(every_entry(named), before) << c.what;
        EXPECT_TRUE(warnings.empty()) << c.what;
    }
}

// A seed file that cannot be copied costs that file alone: the start says so and goes on.
TEST_F(LaunchFixture, ASeedFileThatCannotBeCopiedIsSaid) {
    ASSERT_TRUE(launch({}));
    // The seed gains a docs folder after the first start.
    dir.write("bin/registry/docs/notes.md", "seed notes");
    // A file named docs in the registry clashes with the seed's docs folder.
    dir.write("home/Documents/Movra Studio/registry/docs", "a file where the seed has a folder");
    fs::remove(base() / "registry" / "fields" / "cadence.yaml");
    warnings.clear();
    auto options = launch({});
    ASSERT_TRUE(options) << options.error();
    // The clash costs one warning naming the target path, yet the launch succeeds.
    EXPECT_EQ(warnings,
              std::vector<std::string>{"the seed registry was not copied whole: " +
                                       (base() / "registry" / "docs").string() + ": Not a directory (os error 20)"});
    // Other missing files are still restored despite the clash.
    EXPECT_EQ(read(base() / "registry" / "fields" / "cadence.yaml"),
              read(SHIPPED_REGISTRY / "fields" / "cadence.yaml"));
}

TEST_F(LaunchFixture, NamesTheStartUpCapture) {
    auto options = launch({"--capture", "ride.capture.jsonl", "--captures", (dir.root() / "c").string()});
    ASSERT_TRUE(options) << options.error();
    // The capture path is kept as given, relative, not resolved against any folder.
    EXPECT_EQ(options->capture, fs::path("ride.capture.jsonl"));
    EXPECT_EQ(options->captures, dir.root() / "c");
}

// A port on the command line is that port alone: only the default gives way when it is taken.
TEST_F(LaunchFixture, AChosenPortHasNoFallBack) {
    auto options = launch({"--port", "5123"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->port, 5123);
    EXPECT_FALSE(options->port_fallback);
    // The joined --port=0 form is accepted too, and port 0 is taken as given.
    options = launch({"--port=0"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->port, 0);
}

// --demo plays the fleet folder found as the seed registry is, and shows its recordings as the
// demo's; with none it says where it looked.
TEST_F(LaunchFixture, DemoPlaysTheFleetBesideTheProgram) {
    // With no fleet folder --demo fails, listing the places tried in order: beside the program,
    // then share/movra-studio under the program folder's parent.
    auto missing = launch({"--demo"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no demo fleet: none of " + (program / "fleet").string() + ", " +
                                   (dir.root() / "share" / "movra-studio" / "fleet").string() + " is a folder");

    // Only the shared location exists, so it is used and also named as the demo.
    fs::create_directories(dir.root() / "share" / "movra-studio" / "fleet");
    auto shared = launch({"--demo"});
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_EQ(shared->devices, dir.root() / "share" / "movra-studio" / "fleet");
    EXPECT_EQ(shared->demo, shared->devices);

    // A fleet beside the program takes precedence over the shared one.
    fs::create_directories(program / "fleet");
    auto beside = launch({"--demo"});
    ASSERT_TRUE(beside) << beside.error();
    EXPECT_EQ(beside->devices, program / "fleet");
    // Without --demo neither devices nor demo is set.
    EXPECT_FALSE(launch({})->devices);
    EXPECT_FALSE(launch({})->demo);
}

}  // namespace
}  // namespace movra::app
