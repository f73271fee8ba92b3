#pragma once
// The draft table text a design makes: a table file in the table language, written from the
// open source (its name, its streams, its capture header) and what the design says.

#include <span>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "studio/state/design.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

// A YAML double-quoted scalar: backslashes doubled, double quotes escaped, line feeds become
// blanks; every other character is kept.
std::string yaml_quote(std::string_view text);

// The table id a name gives: lower-case ASCII letters and digits, anything else one "-"; "device-"
// before an id that does not start with a letter, "device" for nothing at all.
std::string table_id_from_name(std::string_view name);

// {"id", "provenance"}: what the draft of the source's design writes where the design leaves the id
// or the provenance empty (the id made from the design's name, else the source's; where the source's
// capture came from), for the page to show in those fields.
json::Value table_defaults(const OpenSource& source);

// {"id", "yaml"}: the draft of `design` for the source; its provenance, unless the design gives
// one, is where the source's capture came from. Reads the source only; never fails.
json::Value table_yaml_from_proposal(const OpenSource& source, const TableDesign& design);
// The same from the source's lines (the header first), its name and its provenance: for lines
// shared under the lock and read after it is released, as a long source's are.
json::Value table_yaml_from_proposal(std::span<const capture::Line> lines, const std::string& source_name,
                                     std::string_view source_provenance, const TableDesign& design);

}  // namespace movra::studio
