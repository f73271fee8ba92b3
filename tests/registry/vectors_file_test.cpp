/*
 * Checks read_vectors, which turns YAML text holding a sequence of vectors into a list or into one
 * error message. Each vector has a name, an optional device_name, manufacturer_data and expect.
 * Expect is either a plain word such as "none" or an Expected with a source id, numeric fields and
 * absent names, written as a map or as a list. Failures name the path to the failing element, then
 * its line and column.
 */
#include "registry/vectors_file.hpp"

#include <gtest/gtest.h>

namespace movra::registry {
namespace {

TEST(VectorsFile, ReadsBothFormsOfExpect) {
    // The four vectors cover expect as a word, as a full map, as a list of source then fields, and
    // as a map with only source_id.
    auto vectors = read_vectors(
        "- name: idle\n  manufacturer_data: 9b0d 00\n  expect: none\n"
        "- name: riding\n  device_name: BIKE 1\n  manufacturer_data: 9b0d 9600\n"
        "  expect:\n    source_id: bike:vector\n    fields: {power: 150, speed: 1.5}\n    absent: [cadence]\n"
        "- name: list form\n  manufacturer_data: ''\n  expect: [bike:vector, {power: 0}]\n"
        "- name: only the source\n  manufacturer_data: ''\n  expect: {source_id: bike:1}\n");
    ASSERT_TRUE(vectors) << vectors.error();
    ASSERT_EQ(vectors->size(), 4u);
    // A word in expect stays the string alternative of the variant.
    EXPECT_EQ(std::get<std::string>((*vectors)[0].expect), "none");
    EXPECT_FALSE((*vectors)[0].device_name);
    EXPECT_EQ((*vectors)[1].device_name, "BIKE 1");
    const auto& riding = std::get<Expected>((*vectors)[1].expect);
    EXPECT_EQ(riding.source_id, "bike:vector");
    EXPECT_EQ(riding.fields, (std::map<std::string, double>{{"power", 150}, {"speed", 1.5}}));
    EXPECT_EQ(riding.absent, std::vector<std::string>{"cadence"});
    const auto& listed = std::get<Expected>((*vectors)[2].expect);
    EXPECT_EQ(listed.source_id, "bike:vector");
    EXPECT_EQ(listed.fields, (std::map<std::string, double>{{"power", 0}}));
    // The list form here gives only the source and the fields, so absent is empty.
    EXPECT_TRUE(listed.absent.empty());
    EXPECT_TRUE(std::get<Expected>((*vectors)[3].expect).fields.empty());

    // An empty sequence is not an error: it yields zero vectors.
    auto empty = read_vectors("[]\n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(VectorsFile, ReaderMessages) {
    // Every expect that fits neither form gets this same text, placed where the expect value
    // starts. "  expect: " is ten characters, hence column 11 in the block cases and column 44 in
    // the one-line flow map.
    const std::string untagged = "data did not match any variant of untagged enum Expect";
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"a map", "name: x\n", "invalid type: map, expected a sequence"},
        {"a vector that is a text", "- x\n", "[0]: invalid type: string \"x\", expected struct Vector at line 1 column 3"},
        {"missing expect", "- name: a\n  manufacturer_data: ''\n", "[0]: missing field `expect` at line 1 column 3"},
        {"repeated key", "- name: a\n  name: b\n", "[0]: duplicate field `name` at line 2 column 3"},
        {"unknown key", "- name: a\n  mfr: 00\n",
         "[0]: unknown field `mfr`, expected one of `name`, `device_name`, `manufacturer_data`, `expect` at line 2 "
         "column 3"},
        {"expect a number", "- {name: a, manufacturer_data: '', expect: 5}\n",
         "[0].expect: " + untagged + " at line 1 column 44"},
        {"expect without source", "- name: a\n  manufacturer_data: ''\n  expect: {fields: {power: 1}}\n",
         "[0].expect: " + untagged + " at line 3 column 11"},
        {"expect with an extra key", "- name: a\n  manufacturer_data: ''\n  expect: {source_id: s, extra: 1}\n",
         "[0].expect: " + untagged + " at line 3 column 11"},
        {"a field value that is text", "- name: a\n  manufacturer_data: ''\n  expect: {source_id: s, fields: {power: high}}\n",
         "[0].expect: " + untagged + " at line 3 column 11"},
        {"a list of four", "- name: a\n  manufacturer_data: ''\n  expect: [s, {}, [], x]\n",
         "[0].expect: " + untagged + " at line 3 column 11"},
    };
    // Each case must fail, and with exactly its message.
    for (const auto& c : cases) {
        auto vectors = read_vectors(c.text);
        ASSERT_FALSE(vectors) << c.what;
        EXPECT_EQ(vectors.error(), c.message) << c.what;
    }
}

}  // namespace
}  // namespace movra::registry
