#pragma once
// The capture check: the lines of one capture replayed through a core built from a registry, as
// if the recorded device were being received again, and the tables held against what the rider
// noted and confirmed while recording. A pure computation: no file is read or written.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/line.hpp"
#include "capture/read.hpp"
#include "core/core.hpp"
#include "json/value.hpp"
#include "registry/registry.hpp"

namespace movra::registry {

// Field key to number, in ascending byte order of the keys.
using NumericValues = core::FlatMap<double>;

// One values event as the check keeps it.
struct ValuesRecord {
    std::string source_id;
    std::uint64_t t = 0;
    NumericValues values;  // the numeric fields only
    bool stale = false;
    friend bool operator==(const ValuesRecord&, const ValuesRecord&) = default;
};

// A note the table fails that the table matched in the 10 s before the note's window: the note
// was probably typed some seconds after the display was read. Only a note without a marked moment
// is judged so (one with a mark was timed when the display was read).
struct LateNote {
    std::uint64_t t = 0;  // the note's time and text, as a withdrawal names it
    std::string text;
    std::string field;
    double noted = 0;
    std::uint64_t shown_t = 0;  // the latest time the table decoded the noted value then, and that value
    double shown = 0;
    // "at 12 s the rider noted speed=12.3; the device showed 12.3 at 3 s: the note was probably typed late"
    std::string words;
};

struct CaptureReport {
    std::string summary;  // one line; empty when the check failed
    std::vector<std::string> problems;
    std::vector<ValuesRecord> records;  // empty when the check was asked to drop them
    std::uint64_t decoded = 0;  // values events that were not stale
    std::uint64_t packets = 0;  // "adv" and "notify" packets
    // What was held against the device's display: noted values, fields confirmed right and marked wrong.
    std::uint64_t noted = 0;
    std::uint64_t confirmed = 0;
    std::uint64_t marked_wrong = 0;
    // The notes among the problems that were probably typed late, in line order.
    std::vector<LateNote> late_notes;
    std::size_t kept_bytes = 0;  // what the replay kept of its values to check the notes against

    // A report whose only content is this one problem.
    static CaptureReport failed(std::string message);
};

// The running tally of one replay.
struct CaptureStats {
    std::vector<ValuesRecord> records;
    std::uint64_t adverts = 0;
    std::uint64_t notifies = 0;
    std::uint64_t decoded = 0;
    std::map<std::string, std::uint64_t> out_of_range;  // values events that listed the key
    std::set<std::string> sources;                      // every source that appeared
    std::uint64_t last_t = 0;
    std::uint64_t longest_gap = 0;  // milliseconds
};

// Folds the events of one replay step into the tally: appearances and values events; every
// other event is ignored.
void tally_events(CaptureStats& stats, std::span<const core::CoreEvent> events);

// A JSON number under its key as a double; anything else (a list, null) gives nothing.
std::optional<std::pair<std::string, double>> numeric_value_entry(std::string_view key, const json::Value& value);
// The numeric entries of a values event's fields (lists and nulls left out).
NumericValues numeric_values(const core::FieldValues& fields);

// Replays `lines` (file order, the header first when there is one) through every table of
// `registry`. `table`, when given, is the one table every source must belong to. `source`
// names the capture at the start of the summary and of every problem.
CaptureReport check_capture(const Registry& registry, std::optional<std::string_view> table, std::string_view source,
                            std::span<const capture::Line> lines);
// Whether a report lists every values event of the replay (views that draw them) or only what
// the checks found (a check of the whole registry, which reads the summary and the problems).
enum class Records : std::uint8_t { Listed, Dropped };

// The same through a fresh core over `bundle`, the registry's bundle checked once for many
// replays.
CaptureReport check_capture(const Registry& registry, const std::shared_ptr<const core::CheckedBundle>& bundle,
                            std::optional<std::string_view> table, std::string_view source,
                            std::span<const capture::Line> lines, Records records = Records::Listed);

// Reads a capture's lines, handing each to `take` as it comes, in file order, or to `take_packet`
// as views of the text read (as capture::stream_capture does); its error names the file.
using ReadLines =
    std::function<std::expected<void, std::string>(const capture::TakeLine& take, const capture::TakePacket& take_packet)>;

// The same check over lines handed over as they are read, so that only the values the notes and
// confirmations are held against are kept, not the lines: the report is the one check_capture
// gives for the same lines, or the reading's error alone. `read` is called a second time when the
// capture's first notification comes after other lines (the replay is then connected from the
// start). `bytes`, the size of the capture's text when known, makes room for its values ahead.
CaptureReport check_capture_lines(const Registry& registry, const std::shared_ptr<const core::CheckedBundle>& bundle,
                                  std::optional<std::string_view> table, std::string_view source,
                                  const ReadLines& read, Records records = Records::Dropped, std::size_t bytes = 0);

}  // namespace movra::registry
