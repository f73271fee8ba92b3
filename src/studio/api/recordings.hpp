#pragma once
// The recordings folder: the list of recordings (with the captures kept as evidence beside the
// registry's tables), the download of one recording by its name and the upload of a recording's
// text. None of them reads the session except the upload, which opens what it stored.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.hpp"
#include "json/value.hpp"
#include "http/message.hpp"
#include "studio/api/requests.hpp"
#include "studio/state/path_text.hpp"
#include "studio/state/studio.hpp"
#include "os/file.hpp"

namespace movra::studio {

inline constexpr std::string_view NOT_A_RECORDING_NAME = "Not a recording's name.";

// The stamp in the names of new recording files: "YYYYMMDD-HHMMSS" of the studio's wall clock, UTC.
std::string file_stamp(const Studio& studio);

// Nothing when the operation succeeded, otherwise "{path}: {system error text}".
std::optional<std::string> io_error_text(const std::expected<void, os::IoError>& result,
                                         const std::filesystem::path& path);

// One recording found by the listing, with its last-write time read once, before sorting.
struct CaptureFile {
    std::filesystem::path path;
    std::string_view place;  // "captures", "registry" or "demo"
    std::optional<std::int64_t> written;  // in nanoseconds since the epoch
    std::uint64_t notes = 0;  // the noted values that stand (of a demo recording: of its display)
};

// Newest first; files without a time after all others. Strict: equal times are not ordered.
bool capture_order(const CaptureFile& a, const CaptureFile& b);

// The recordings of the captures folder, then those of the registry's tables folder, sorted
// stably by capture_order into one list; then, when the demo runs, the demo's in its order.
std::vector<CaptureFile> list_recordings(const std::filesystem::path& captures_dir,
                                         const std::filesystem::path& registry_dir, const DemoFleet* demo = nullptr);

// {"capture", "device", "kb", "name", "notes", "path", "place"} of one recording: "capture" what
// POST /api/session takes to open it (path_to_open: "path" itself when it is UTF-8).
json::Value capture_entry_json(const CaptureFile& file);

// GET /api/captures: every recording's entry, newest first.
json::Value api_captures(const Studio& studio);

struct NameQuery {
    std::string name;
    static const json::Read<NameQuery>& reader();
};

// Whether `name` can only be a plain recording file name of one folder, safe in a header.
bool is_recording_name(std::string_view name);

// GET /api/captures/download: the recording of the captures folder as an attachment.
http::Reply api_captures_download(const Studio& studio, const NameQuery& query);

// The upload's text checked line by line as a capture this tool reads; the reason it is not.
std::expected<void, std::string> check_capture_text(std::string_view text);

// "My Ride.capture.jsonl" -> "my-ride": the upload's name without its suffixes, as a slug.
std::string upload_stem(std::string_view name);

// POST /api/capture/upload: checks, stores under a new name in the captures folder, opens it.
std::expected<json::Value, std::string> api_capture_upload(Studio& studio, const UploadReq& request);

}  // namespace movra::studio
