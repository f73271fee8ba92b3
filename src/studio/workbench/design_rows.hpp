#pragma once
// The session's design decoded over the open source so far: the rows of the table that the page
// exports and charts, computed by the system's own compiler and evaluator. Asked again with the
// count already seen, it answers only the packets that came since.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "studio/state/streams.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

// The most rows one answer holds, and the most bytes of rows its text holds (past them by one row
// at most): the page asks again from where it stopped, so that no answer (its work, its text, its
// write) grows with the source, nor with the design's mappings.
inline constexpr std::size_t DESIGN_ROWS_MOST = 50000;
inline constexpr std::size_t DESIGN_ROWS_MOST_BYTES = std::size_t{4} << 20;

// What the rows are made of, taken from the session under the lock: the design's mappings and
// condition, the stream it reads, and the source's lines shared, to be read after the lock is
// released.
struct RowsInput {
    struct Mapping {
        std::string field;
        std::string expr;
        std::optional<std::string> only_when;
    };
    std::vector<Mapping> mappings;
    std::optional<std::string> only_when;
    std::optional<std::string> stream;  // none when the source has no packet yet and the design names none
    std::shared_ptr<const SharedLines> lines;
    SourceId source;          // the source the lines are of
    std::uint64_t since = 0;  // the stream's packets already read
    std::size_t most_rows = DESIGN_ROWS_MOST;
    std::size_t most_bytes = DESIGN_ROWS_MOST_BYTES;
};

// Takes the input from the session: the design's stream, else the source's first stream, and the
// lines. Needs an open source; no design reads as one without mappings. Under the lock: it costs
// the same whatever the source's length.
RowsInput rows_input(const OpenSource& source, std::uint64_t since);

// {"done", "keys", "rows": [[t, {key: value}], ...], "stream"}, as the one writer writes it: "done"
// the stream's packets in the lines, as the source's summary counts them, or once the answer holds
// `most_rows` rows or `most_bytes` of rows the packets read up to its last one (asked again with
// that as `since`, the rows go on from there); the mappings' fields in first-seen order without
// repeats; one row per frame after the first `since` whose design condition holds (an answer, not
// 0) and on which some mapping has a value, the last mapping of a field with a value giving it. A
// mapping whose own condition does not hold, or that has no value on the frame, is left out of its
// row; a condition or value that does not compile lets nothing through. Each row is written as it
// is made, so nothing but the text grows. Reads the lines outside the lock.
std::string rows_text(const RowsInput& input);

// The most memory rows_text takes for a design of at most `mappings` mappings whose fields hold at
// most `field_bytes` bytes in all: its text (the rows, one row past the bound, then the whole answer
// made of them).
std::size_t rows_text_most_memory(std::size_t mappings, std::size_t field_bytes,
                                  std::size_t most_bytes = DESIGN_ROWS_MOST_BYTES);

// rows_input under the studio lock, then rows_text outside it; NO_SOURCE without a source, and
// SOURCE_CLOSED when the source closed meanwhile. Calls the studio's `holding_lines` hook
// ("design rows") between the two.
std::expected<std::string, std::string> design_rows(Studio& studio, std::uint64_t since);

}  // namespace movra::studio
