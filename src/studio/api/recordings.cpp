#include "studio/api/recordings.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "capture/helpers.hpp"
#include "capture/read.hpp"
#include "capture/withdrawals.hpp"
#include "json/parser.hpp"
#include "studio/state/own_recording.hpp"
#include "studio/state/recording_file.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"
#include "os/folder.hpp"

namespace movra::studio {

namespace fs = std::filesystem;

std::string file_stamp(const Studio& studio) { return studio.now_stamp(); }

std::optional<std::string> io_error_text(const std::expected<void, os::IoError>& result, const fs::path& path) {
    if (result) return std::nullopt;
    return os::path_error(path, result.error().code);
}

bool capture_order(const CaptureFile& a, const CaptureFile& b) {
    if (!a.written) return false;
    if (!b.written) return true;
    return *b.written < *a.written;
}

namespace {

// The noted values of a recording that stand (a withdrawn note says nothing), as the demo's are
// counted; a file that does not read holds none. Packets are passed over unread.
std::uint64_t noted_values(const fs::path& path) {
    std::vector<capture::Note> notes;
    auto read = capture::stream_capture(
        path,
        [&](capture::Line&& line) {
            if (auto* note = std::get_if<capture::Note>(&line)) notes.push_back(std::move(*note));
        },
        [](const capture::PacketView&) {});
    if (!read) return 0;
    std::vector<const capture::Note*> all;
    for (const capture::Note& note : notes) all.push_back(&note);
    const capture::Withdrawals withdrawals{std::span<const capture::Note* const>(all)};
    std::uint64_t count = 0;
    for (const capture::Note& note : notes)
        if (!withdrawals.skips(note)) count += note.values.size();
    return count;
}

// The recording files of one folder in the order the system lists them; a folder that cannot be
// listed gives none.
void collect(const fs::path& folder, std::string_view place, std::vector<CaptureFile>& out) {
    auto entries = os::list_folder(folder);
    if (!entries) return;
    for (fs::path& entry : *entries) {
        if (!std::string_view(entry.native()).ends_with(capture::FILE_SUFFIX)) continue;
        // A link or a special file is no recording of this folder: it is not listed.
        const auto found = os::status(entry, false);
        if (!found || found->kind != os::Status::Kind::File) continue;
        const std::uint64_t notes = noted_values(entry);
        out.push_back({std::move(entry), place, found->modified_ns, notes});
    }
}

// The "name" of the "device" of the file's first line, when it is a text.
json::Value recorded_device(const fs::path& path) {
    constexpr std::size_t MOST = 1 << 20;
    std::size_t from = 0;
    auto read = os::read_prefix(path, MOST, [&](std::string_view so_far) {
        if (so_far.find('\n', from) != std::string_view::npos) return true;
        from = so_far.size();
        return false;
    });
    if (!read) return nullptr;
    std::string first = std::move(*read);
    first.resize(std::min(first.find('\n'), first.size()));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    if (first.empty()) return nullptr;
    if (!text::valid_utf8(first)) return nullptr;
    auto value = json::parse(first);
    if (!value || !value->is_object()) return nullptr;
    const json::Value* device = value->as_object().find("device");
    if (!device || !device->is_object()) return nullptr;
    const json::Value* name = device->as_object().find("name");
    if (!name || !name->is_string()) return nullptr;
    return *name;
}

}  // namespace

std::vector<CaptureFile> list_recordings(const fs::path& captures_dir, const fs::path& registry_dir,
                                         const DemoFleet* demo) {
    std::vector<CaptureFile> files;
    collect(captures_dir, "captures", files);
    collect(registry_dir / "tables", "registry", files);
    std::stable_sort(files.begin(), files.end(), capture_order);
    // After the person's own: they are the same on every start, and never written.
    if (demo) {
        for (const DemoRecording& recording : demo->recordings())
            files.push_back({recording.path, "demo", std::nullopt, recording.notes});
    }
    return files;
}

json::Value capture_entry_json(const CaptureFile& file) {
    const auto found = os::status(file.path, true);
    const bool sized = found && found->kind == os::Status::Kind::File;
    const std::uint64_t kb = sized ? (static_cast<std::uint64_t>(found->size) + 1023) / 1024 : 0;
    const std::string name = file.path.filename().native();
    json::Object entry;
    entry.set("device", recorded_device(file.path));
    entry.set("kb", kb);
    // A name or path that is not UTF-8 is written with U+FFFD (json/write.hpp); "capture" names
    // the file exactly, for POST /api/session to open it.
    entry.set("capture", path_to_open(file.path));
    entry.set("name", name);
    entry.set("path", os::display_path(file.path));
    entry.set("place", file.place);
    entry.set("notes", file.notes);
    return entry;
}

json::Value api_captures(const Studio& studio) {
    json::Array out;
    for (const CaptureFile& file : list_recordings(studio.captures_dir(), studio.registry_dir(), studio.demo()))
        out.push_back(capture_entry_json(file));
    return out;
}

const json::Read<NameQuery>& NameQuery::reader() {
    static const json::Read<NameQuery> read =
        json::record_reader(json::Record<NameQuery>{"struct NameQuery", {json::field("name", &NameQuery::name)}});
    return read;
}

bool is_recording_name(std::string_view name) {
    if (name.empty() || !name.ends_with(capture::FILE_SUFFIX)) return false;
    if (name.find_first_of("/\\\"") != std::string_view::npos || name.find("..") != std::string_view::npos)
        return false;
    // A control character could end or split the content-disposition header.
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

http::Reply api_captures_download(const Studio& studio, const NameQuery& query) {
    if (!is_recording_name(query.name)) return http::reply_json(std::unexpected(std::string(NOT_A_RECORDING_NAME)));
    auto text = os::read_utf8_file(studio.captures_dir() / query.name);
    if (!text) return http::reply_json(std::unexpected(fmt::format("{}: no such recording", query.name)));
    return http::attachment(query.name, "application/x-ndjson", std::move(*text));
}

std::expected<void, std::string> check_capture_text(std::string_view text) {
    std::optional<capture::Line> first;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() > capture::LINE_LIMIT) return std::unexpected(capture::line_too_long(number, capture::LINE_LIMIT));
        if (text::trim(line).empty()) continue;
        auto parsed = capture::parse_line(line);
        if (!parsed) return std::unexpected(fmt::format("line {}: {}", number, parsed.error().text()));
        if (!first) first = std::move(*parsed);
    }
    const auto* header = first ? std::get_if<capture::Header>(&*first) : nullptr;
    if (!header) return std::unexpected(std::string("the first line is not a capture header"));
    if (header->format != capture::FORMAT || header->version != capture::FORMAT_VERSION)
        return std::unexpected(
            fmt::format("not a capture this tool reads ({} version {})", header->format, header->version));
    return {};
}

std::string upload_stem(std::string_view name) {
    while (name.ends_with(".jsonl")) name.remove_suffix(6);
    while (name.ends_with(".capture")) name.remove_suffix(8);
    return capture::device_slug(name);
}

std::expected<json::Value, std::string> api_capture_upload(Studio& studio, const UploadReq& request) {
    // Refused before anything is written, so a refusal leaves no file behind.
    if (studio.act([](Session& session, Outbox&) { return session.source && session.source->recording; }))
        return std::unexpected(std::string(STOP_RECORDING_FIRST));
    if (auto checked = check_capture_text(request.text); !checked)
        return std::unexpected(fmt::format("That is not a Movra recording: {}", checked.error()));
    const fs::path& folder = studio.captures_dir();
    if (auto made = os::make_folders(folder); !made) return std::unexpected(made.error().text());
    // Written under a temporary name and put at the first free name only once whole: a file cut
    // short (a full disk, a killed program) would be listed and not open. Placed exclusively, an
    // upload never replaces a recording of the same name.
    const std::string stem = fmt::format("{}-received-{}", upload_stem(request.name), file_stamp(studio));
    const fs::path first = folder / std::string(stem).append(capture::FILE_SUFFIX);
    // Judged on the folder opened, which the file is then written and placed in.
    auto open = os::Folder::open(folder, true);
    if (!open) return std::unexpected(os::path_error(first, open.error().code));
    if (in_registry(*open, studio.registry_dir())) return std::unexpected(captures_in_registry(folder));
    auto pending = os::PendingFile::create(std::move(*open), first.filename().native());
    if (!pending) return std::unexpected(os::path_error(first, pending.error().code));
    auto written = pending->file().write(request.text);
    if (written) written = pending->close();
    if (!written) return std::unexpected(os::path_error(first, written.error().code));
    auto placed = pending->place_first_free(os::dashed_names(stem, std::string(capture::FILE_SUFFIX)));
    if (!placed) return std::unexpected(os::path_error(first, placed.error().code));
    return studio.open_capture(folder / placed->filename());
}

}  // namespace movra::studio
