#pragma once
// The draft check: a table text compiled against the registry as it is on disk, the open
// source's capture replayed through it, and the text kept as the session's draft.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/line.hpp"
#include "json/value.hpp"
#include "registry/capture_check.hpp"
#include "registry/registry.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

inline constexpr std::size_t SERIES_POINTS = 1500;

// The longest table text a check takes: the text checked is kept as the session's draft and goes
// out with the "checked" event, so it stays small. A table has at most a few hundred fields, and
// the draft made from the largest design is far shorter.
inline constexpr std::size_t DRAFT_MOST_BYTES = 256 * 1024;

// "A table text is at most 262144 bytes.": why a longer one is refused.
std::string table_too_long();

// Whether the replay held nothing against the device's display: no noted value, no field confirmed
// right or marked wrong.
bool compared_nothing(const registry::CaptureReport& report);

// The text a save writes: `text` itself, or, when the replay compared nothing and the table says
// it is more than a draft, the same with the value of its top-level "status" key made draft and
// every other byte kept (a table is experimental only once its owner's confirmations back it). The
// message when the table has no such key whose value is written after it.
std::expected<std::string, std::string> text_to_save(const std::string& text, const registry::CaptureReport& replay);

// Why a check of table `table_id` (compiled alone into `compiled`) on `lines` fails, in plain
// words, said before the detail: another table of the registry that decodes this capture too, or
// whose evidence this table decodes, as `registry_problems` (the registry judged with the table
// laid over it) show; each noted key the registry knows that the table has no field for.
std::vector<std::string> check_reasons(const registry::Registry& compiled, const std::string& table_id,
                                       std::span<const capture::Line> lines,
                                       const std::vector<std::string>& registry_problems);

// The check reply ({"compiled": false, ...} for a text that does not compile), or the message
// for a registry that does not load or a missing source. Publishes "checked" when it answers a
// reply for a text that compiled. The verdict is Save's: the capture replayed through the table
// alone, then the whole registry judged with the table and the capture laid over it, the reasons
// first; "compared_nothing" says that nothing was held against the display, "compared" what was
// (per field, the notes and their range), "warnings" each field whose reading cannot show the
// field's range, is doubted over the whole stream (or its kind of message), reads every packet of a
// stream of several kinds and jumps between them, or reads the bytes another field reads, "fixes"
// the reading the solver recommends for such a field (with its kind's condition), "late_notes" each failed note that the table matched in the 10 s before its
// window, probably typed late ({"field", "noted", "t", "text", "words"}). The event carries
// "compared", "warnings" and "fixes" too. A text longer than
// DRAFT_MOST_BYTES is refused with a message that says so, nothing kept.
std::expected<json::Value, std::string> check_draft_table(Studio& studio, const std::string& text);

}  // namespace movra::studio
