// The contributor guide is read by people and assistants as the rules of the registry: its
// headings are what they navigate by, the limits it states must be the ones a table is actually
// held to, and every table it shows must be one the registry accepts.

#include "core/core.hpp"
#include "core/decode.hpp"
#include "core/model.hpp"
#include "page/assets.hpp"
#include "registry/evidence.hpp"
#include "registry/load.hpp"
#include "support/registry_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace movra::page {
namespace {

// Splits on line feeds; a final line feed adds no empty line, and any carriage returns stay in the
// lines.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Counts only leading spaces, not tabs; a line of nothing but spaces counts as indented by its
// whole length.
std::size_t indent_of(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? line.size() : first;
}

struct CodeBlock {
    std::string lang;
    std::string text;  // the block's lines with the fence's indentation removed
};

struct Parsed {
    std::vector<std::pair<int, std::string>> headings;  // level and title, outside code blocks
    std::vector<CodeBlock> blocks;
};

// Markdown as far as the guide uses it: ATX headings and fenced blocks, a fence possibly indented
// inside a list item.
Parsed parse(std::string_view markdown) {
    Parsed out;
    bool in_block = false;
    std::size_t fence_indent = 0;
    for (const std::string& line : lines_of(markdown)) {
        const std::size_t indent = indent_of(line);
        const std::string_view rest = std::string_view(line).substr(indent);
        // Any line whose text after the indent starts with three backticks toggles a block; on an
        // opening fence the rest of that text is the block's language, while a closing fence's
        // text is ignored.
        if (rest.starts_with("```")) {
            if (!in_block) {
                out.blocks.push_back({std::string(rest.substr(3)), {}});
                fence_indent = indent;
            }
            in_block = !in_block;
            continue;
        }
        if (in_block) {
            // The fence's indent is removed, but never more than the line has: with a fence
            // indented 3, a line indented 5 keeps 2 spaces and a line indented 1 loses just that
            // 1.
            out.blocks.back().text += line.substr(std::min(indent, fence_indent)) + "\n";
            continue;
        }
        // A heading must start at column 0 with one or more # followed by a space, and the count
        // of # is its level, so "## Who merges" gives level 2. A line of only # or with no space
        // after them is not a heading.
        const std::size_t hashes = line.find_first_not_of('#');
        if (hashes > 0 && hashes != std::string::npos && line[hashes] == ' ')
            out.headings.emplace_back(static_cast<int>(hashes), line.substr(hashes + 1));
    }
    EXPECT_FALSE(in_block) << "a code block of the guide is never closed";
    return out;
}

// The value of a top-level `key: value` line of a YAML text, empty when there is none.
std::string top_value(const std::string& yaml, std::string_view key) {
    // Only lines beginning at column 0 match, so nested keys are ignored; the first match wins,
    // and the rest of the line is returned as it stands, quotes included.
    const std::string prefix = std::string(key) + ": ";
    for (const std::string& line : lines_of(yaml))
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    return {};
}

TEST(Guide, HasItsTitleAndSectionsInOrder) {
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "Adding to the Movra registry: rules for people and AI assistants"},
        {2, "The whole job, start to finish"},
        {2, "Stay in the table: do not change the core"},
        {3, "Tables, plugins and the core: three different things"},
        {3, "When a table really cannot express the device"},
        {2, "Before you add anything"},
        {2, "What a table may contain"},
        {2, "What a table may never do"},
        {2, "Licensing, and the clean-room rule"},
        {2, "Starting a table for a device you do not have"},
        {2, "What must ship with a table"},
        {2, "What never changes"},
        {2, "The steps"},
        {2, "Who merges"},
    };
    const Parsed parsed = parse(guide());
    EXPECT_EQ(parsed.headings, expected);
    // The title must be the guide's very first line, not merely its first heading.
    EXPECT_TRUE(guide().starts_with("# " + expected.front().second + "\n"));
}

TEST(Guide, NamesTheCommandsAndTextsContributorsUse) {
    const std::string_view phrases[] = {
        "`movra check`",
        "`movra-studio check`",
        "movra-studio check --registry <folder>",
        "movra scan",
        "movra record \"<name>\"",
        "movra inspect <capture>",
        "movra studio",
        "movra replay <capture>",
        "git commit -s",
        "`scripts/submissions.sh get <code>`",
        "`GET /api/capture`",
        "`GET /api/similar`",
        "\"Don't see your device?\"",
        "\"Yes, this is right\"",
        "\"No, this is wrong\"",
        "\"Send to Movra\"",
        "\"A table cannot express this device\"",
        "\"TO CHECK ON A SENSOR:",
        "`registry/tables/keiser-m3i.yaml`",
        "`registry/tables/<table>.spec.md`",
        "This file is served at `GET /api/guide`.",
    };
    const std::string_view text = guide();
    // Each phrase is looked for as exact text anywhere in the guide.
    for (std::string_view phrase : phrases) EXPECT_NE(text.find(phrase), std::string_view::npos) << phrase;
}

// Each limit the guide states, found by its wording; every statement of it must give the number
// the compiler and the core enforce.
TEST(Guide, EachStatedLimitIsTheOneTablesAreHeldTo) {
    struct Limit {
        const char* what;
        const char* pattern;
        std::uint64_t enforced;
    };
    const Limit limits[] = {
        {"frames in a write group", R"(at most (\d+) frames)", core::MAX_FRAMES},
        {"bytes in a frame", R"(frames of at most (\d+) bytes)", core::MAX_FRAME_BYTES},
        {"poll interval", R"(at least (\d+) ms apart)", core::MIN_POLL_MS},
        {"layout parts", R"(at most (\d+) parts in a layout)", core::MAX_LAYOUT_PARTS},
        {"expression depth", R"(at most (\d+) deep)", core::MAX_EXPR_DEPTH},
        {"expression nodes", R"(at most (\d+) nodes)", core::MAX_EXPR_NODES},
        {"list elements", R"(at most (\d+) elements)", core::MAX_LIST_ELEMENTS},
    };
    // Wrapped lines read as one run of words.
    const std::string text = std::regex_replace(std::string(guide()), std::regex(R"(\s+)"), " ");
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.what);
        const std::regex pattern(limit.pattern);
        int stated = 0;
        // Every match is checked, so a limit stated twice with different numbers fails even if one
        // of them is right; the captured digits are the number stated.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
            ++stated;
            EXPECT_EQ(std::stoull((*it)[1].str()), limit.enforced) << (*it)[0].str();
        }
        // A pattern that matches nothing would pass the loop silently, so at least one statement
        // is required.
        EXPECT_GT(stated, 0) << "the guide does not state this limit";
    }
}

// The guide's YAML examples sorted by what they are, laid out as a registry beside the fields
// that any registry has.
struct Examples {
    std::vector<std::string> tables;  // ids
    // Ids of the tables whose top-level status is draft.
    std::set<std::string> drafts;
    std::vector<std::pair<std::string, std::size_t>> vectors;  // file name and number of vectors
};

Examples lay_out(const test::RegistryDir& dir) {
    Examples out;
    // Fields get ids 1 to 4 in the listed order; cadence and speed are decimals with two places,
    // and the other two keep FieldYaml's default type.
    std::uint32_t id = 1;
    for (const char* key : {"power", "cadence", "heart_rate", "speed"}) {
        test::FieldYaml field{.id = id++, .key = key, .name = key};
        if (field.key == "cadence" || field.key == "speed") {
            field.type = "decimal";
            field.decimals = "2";
        }
        dir.field(field);
    }
    // Only yaml blocks are laid out. A block is a table if it has a top-level reader, a field if
    // it has a top-level tier, and a vectors file if a line starts with "- name: "; anything else
    // fails the test.
    for (const CodeBlock& block : parse(guide()).blocks) {
        if (block.lang != "yaml") continue;
        // The table is written under the value of its top-level id line.
        if (const std::string table = top_value(block.text, "id"); !top_value(block.text, "reader").empty()) {
            dir.table(table, block.text);
            out.tables.push_back(table);
            if (top_value(block.text, "status") == "draft") out.drafts.insert(table);
        } else if (const std::string key = top_value(block.text, "key"); !top_value(block.text, "tier").empty()) {
            dir.write("fields/" + key + ".yaml", block.text);
        } else if (const std::size_t at = block.text.find("source_id: "); block.text.find("\n- name: ") != std::string::npos ||
                                                                           block.text.starts_with("- name: ")) {
            if (at == std::string::npos) {
                ADD_FAILURE() << "vectors without a source_id:\n" << block.text;
                continue;
            }
            // The file name is the text after "source_id: " up to the next colon, with
            // .vectors.yaml appended.
            const std::size_t from = at + std::string_view("source_id: ").size();
            const std::string file = block.text.substr(from, block.text.find(':', from) - from) + ".vectors.yaml";
            dir.write("tables/" + file, block.text);
            const auto lines = lines_of(block.text);
            // Vectors are counted as lines starting with "- name: " at column 0, the same test
            // that classed the block as vectors.
            out.vectors.emplace_back(file, std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                                         return line.starts_with("- name: ");
                                     }));
        } else {
            ADD_FAILURE() << "a YAML example that is no table, field or vectors file:\n" << block.text;
        }
    }
    return out;
}

TEST(Guide, EveryExampleTableCompilesWithTheRegistry) {
    const test::RegistryDir dir;
    Examples examples;
    // A fatal failure while laying out the registry ends the test here; non-fatal ones raised by
    // lay_out let it go on.
    ASSERT_NO_FATAL_FAILURE(examples = lay_out(dir));
    ASSERT_GE(examples.tables.size(), 3u);  // a broadcast table, a notify table with writes, a draft

    const auto loaded = registry::load_registry(dir.root());
    ASSERT_TRUE(loaded.has_value()) << ::testing::PrintToString(loaded.error());
    std::vector<std::string> ids;
    // The loader's ids are compared in the order it returns them against the sorted example ids,
    // so they are expected in sorted order.
    for (const core::Table& table : loaded->bundle.tables) ids.push_back(table.id);
    std::sort(examples.tables.begin(), examples.tables.end());
    EXPECT_EQ(ids, examples.tables);
    // The loader must report exactly the examples marked draft, and the guide must show at least
    // one of them.
    EXPECT_EQ(loaded->drafts, examples.drafts);
    EXPECT_FALSE(examples.drafts.empty());
}

TEST(Guide, ExampleVectorsPassTheEvidenceCheck) {
    const test::RegistryDir dir;
    Examples examples;
    ASSERT_NO_FATAL_FAILURE(examples = lay_out(dir));
    ASSERT_FALSE(examples.vectors.empty());

    // The evidence check runs over the whole laid-out registry; a problem is tied to a vectors
    // file when its text starts with that file's name.
    const registry::EvidenceReport report = registry::check_registry_evidence(dir.root());
    for (const auto& [file, count] : examples.vectors) {
        SCOPED_TRACE(file);
        EXPECT_GT(count, 0u);
        for (const std::string& problem : report.problems) EXPECT_FALSE(problem.starts_with(file)) << problem;
        // For a file x.vectors.yaml holding three vectors, the report must contain the exact line
        // "x.vectors.yaml: 3 vectors".
        const std::string line = file + ": " + std::to_string(count) + " vectors";
        EXPECT_NE(std::find(report.lines.begin(), report.lines.end(), line), report.lines.end())
            << ::testing::PrintToString(report.lines);
    }
}

}  // namespace
}  // namespace movra::page
