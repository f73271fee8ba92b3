#include "registry/evidence.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "capture/read.hpp"
#include "core/core.hpp"
#include "registry/capture_check.hpp"
#include "registry/load.hpp"
#include "registry/side_by_side.hpp"
#include "registry/vectors_file.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"
#include "text/hex.hpp"
#include "text/number.hpp"
#include "os/process_memory.hpp"
#include "text/utf8.hpp"

namespace movra::registry {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view VECTOR_DEVICE_ID = "vector";
constexpr double VECTOR_EPSILON = 1e-6;

// The name that labels a file in the report; empty when it is not valid UTF-8.
std::string file_label(const fs::path& path) {
    std::string name = path.filename().native();
    return text::valid_utf8(name) ? name : std::string();
}

void add_problem(EvidenceReport& report, std::string problem, std::size_t subject) {
    report.problems.push_back(std::move(problem));
    report.subjects.push_back(subject);
}

bool begins_with_subject(std::string_view problem, std::string_view subject) {
    return !subject.empty() && problem.starts_with(subject) && problem.substr(subject.size()).starts_with(": ");
}

struct Decoded {
    std::string source_id;
    NumericValues values;
};

// What a replay's code adds to the program's resident memory the first time it runs.
constexpr std::size_t REPLAY_CODE = 1024 * 1024;

// What every check of one registry shares: the registry, and its bundle checked once for the
// fresh core that each vector and capture gets.
struct Checking {
    const Registry& registry;
    std::shared_ptr<const core::CheckedBundle> bundle;
    // A capture's replay keeps its values until it ends: the captures replayed at once hold their
    // shares of the budget (plan_replays), so that the check as a whole, the program's own memory
    // included, stays within about twice the largest capture file while several of the largest
    // captures are still replayed side by side.
    MemoryBudget* memory = nullptr;
    ReplayShares* shares = nullptr;
};

// The first values event that one advertisement gives a fresh core.
std::optional<Decoded> decode_vector(const Checking& checking, const Vector& vector, text::Bytes mfr) {
    core::Core engine(checking.bundle);
    core::AdvertInput advert{std::string(VECTOR_DEVICE_ID), std::move(mfr), {}, vector.device_name, 0, std::nullopt};
    for (const auto& event : engine.on_advertisement(advert)) {
        const auto* values = event.get_if<core::CoreEvent::Values>();
        if (!values) continue;
        return Decoded{values->source_id.str(), numeric_values(values->fields)};
    }
    return std::nullopt;
}

void check_vector_into(const Checking& checking, std::string_view table_id, std::string_view file,
                       const Vector& vector, std::vector<std::string>& problems) {
    const std::string label = fmt::format("{}: '{}'", file, vector.name);
    auto mfr = text::hex_decode(vector.manufacturer_data);
    if (!mfr) {
        problems.push_back(fmt::format("{}: {}", label, mfr.error()));
        return;
    }
    const std::optional<Decoded> decoded = decode_vector(checking, vector, std::move(*mfr));

    if (const auto* word = std::get_if<std::string>(&vector.expect)) {
        if (*word != "none")
            problems.push_back(fmt::format("{}: expect must be 'none' or a list of values", label));
        else if (decoded)
            problems.push_back(fmt::format("{}: expected no values, but {} decoded it", label, decoded->source_id));
        return;
    }

    const auto& expected = std::get<Expected>(vector.expect);
    if (!decoded) {
        problems.push_back(fmt::format("{}: nothing was decoded", label));
        return;
    }
    if (!decoded->source_id.starts_with(fmt::format("{}:", table_id)))
        problems.push_back(fmt::format("{}: decoded by {}, not by table {}", label, decoded->source_id, table_id));
    if (decoded->source_id != expected.source_id)
        problems.push_back(fmt::format("{}: source is {}, expected {}", label, decoded->source_id, expected.source_id));
    for (const auto& [key, want] : expected.fields) {
        auto got = decoded->values.find(key);
        if (got == decoded->values.end()) {
            problems.push_back(fmt::format("{}: {} is missing, expected {}", label, key, text::float_plain(want)));
        } else if (!(std::abs(got->second - want) < VECTOR_EPSILON)) {
            problems.push_back(fmt::format("{}: {} is {}, expected {}", label, key, text::float_plain(got->second),
                                           text::float_plain(want)));
        }
    }
    for (const auto& key : expected.absent) {
        if (auto got = decoded->values.find(key); got != decoded->values.end())
            problems.push_back(
                fmt::format("{}: {} should be absent but is {}", label, key, text::float_plain(got->second)));
    }
}

// Each problem of a vector begins with its file's name.
void check_vector(const Checking& checking, std::string_view table_id, std::string_view file, const Vector& vector,
                  EvidenceReport& report) {
    check_vector_into(checking, table_id, file, vector, report.problems);
    report.subjects.resize(report.problems.size(), file.size());
}

// The number of vectors the file holds (0 when it cannot be read).
std::size_t check_vectors_file(const FolderView& view, const Checking& checking, std::string_view table_id,
                               const fs::path& path, EvidenceReport& report) {
    const std::string label = file_label(path);
    const auto text = view.read_utf8(path);
    auto vectors = text ? read_vectors(*text) : std::unexpected(text.error());
    if (!vectors) {
        add_problem(report, fmt::format("{}: {}", label, vectors.error()), label.size());
    } else {
        for (const auto& vector : *vectors) check_vector(checking, table_id, label, vector, report);
    }
    const std::size_t count = vectors ? vectors->size() : 0;
    report.lines.push_back(fmt::format("{}: {} vectors", label, count));
    return count;
}

void check_capture_file(const FolderView& view, const Checking& checking, std::string_view table_id,
                        const fs::path& path, EvidenceReport& report) {
    // The lines are checked as they are read; the reader's message already names the file.
    const std::string label = file_label(path);
    const std::size_t bytes = view.size_of(path);
    std::optional<MemoryBudget::Share> share;
    if (checking.memory && checking.shares) share.emplace(*checking.memory, checking.shares->of(bytes));
    CaptureReport checked = check_capture_lines(
        checking.registry, checking.bundle, table_id, label,
        [&](const capture::TakeLine& take, const capture::TakePacket& take_packet) {
            return view.stream_capture(path, take, take_packet);
        },
        Records::Dropped, bytes);
    if (checking.shares) checking.shares->ended(bytes, checked.kept_bytes);
    share.reset();
    if (!checked.summary.empty()) report.lines.push_back(std::move(checked.summary));
    // A problem of the replay begins with the label, one of the reading with the path.
    const std::string shown = os::display_path(path);
    for (auto& problem : checked.problems) {
        const std::size_t subject = begins_with_subject(problem, label)   ? label.size()
                                    : begins_with_subject(problem, shown) ? shown.size()
                                                                          : std::string::npos;
        add_problem(report, std::move(problem), subject);
    }
}

// The files of the folder `relative` ("fields", "tables") that would be read were their names
// UTF-8, each a problem of its own: a file the check cannot name is never left out unseen. A
// folder that cannot be opened is the load's problem.
void add_names_not_utf8(const FolderView& view, std::string_view relative, std::initializer_list<std::string_view> suffixes,
                        EvidenceReport& report) {
    const auto folder = view.open(relative);
    if (!folder) return;
    std::vector<std::string_view> names;
    for (const std::string& name : folder->names())
        if (!text::valid_utf8(name) && std::ranges::any_of(suffixes, [&](std::string_view s) { return name.ends_with(s); }))
            names.push_back(name);
    std::ranges::sort(names);
    for (std::string_view name : names) {
        const std::string path = fmt::format("{}/{}", relative, name);
        add_problem(report,
                    fmt::format("{}: the name is not UTF-8 ({}), so the file is never read: rename it", path,
                                text::escape_invalid_utf8(name)),
                    path.size());
    }
}

void add_names_not_utf8(const FolderView& view, EvidenceReport& report) {
    add_names_not_utf8(view, "fields", {YAML_SUFFIX}, report);
    add_names_not_utf8(view, "tables", {YAML_SUFFIX, capture::FILE_SUFFIX}, report);
}

}  // namespace

namespace {

EvidenceFolder::Entries sorted_entries(std::vector<fs::path> listed) {
    EvidenceFolder::Entries entries;
    for (fs::path& path : listed) {
        std::string name = path.filename().native();
        if (text::valid_utf8(name)) entries.push_back({std::move(name), std::move(path)});
    }
    std::ranges::sort(entries, {}, &EvidenceFolder::Entry::name);
    return entries;
}

}  // namespace

std::expected<EvidenceFolder, std::string> EvidenceFolder::list(const FolderView& view, std::string_view relative) {
    auto listed = view.list(relative);
    if (!listed) return std::unexpected(std::move(listed.error()));
    EvidenceFolder folder;
    folder.entries_ = sorted_entries(std::move(*listed));
    return folder;
}

std::expected<EvidenceFolder, std::string> EvidenceFolder::list(const fs::path& tables) {
    auto listed = os::list_folder(tables);
    if (!listed) return std::unexpected(std::move(listed.error()));
    EvidenceFolder folder;
    folder.entries_ = sorted_entries(std::move(*listed));
    return folder;
}

std::vector<fs::path> EvidenceFolder::files(std::string_view table_id, std::string_view suffix) const {
    // Every suffix starts with a dot, so "<id><suffix>" also starts with "<id>.": the table's files
    // are one run of the sorted names.
    const std::string prefix = fmt::format("{}.", table_id);
    std::vector<fs::path> files;
    auto it = std::ranges::lower_bound(entries_, prefix, {}, &Entry::name);
    for (; it != entries_.end() && it->name.starts_with(prefix); ++it)
        if (it->name.ends_with(suffix)) files.push_back(it->path);
    return files;
}

namespace {

// One table's share of the report: its vectors, its captures and the note about it.
EvidenceReport check_table_evidence(const FolderView& view, const Checking& checking, const EvidenceFolder& folder,
                                    const core::Table& table) {
    EvidenceReport report;
    std::size_t evidence = 0;
    const auto vectors = folder.files(table.id, VECTORS_SUFFIX);
    for (const auto& path : vectors) evidence += check_vectors_file(view, checking, table.id, path, report);
    report.vector_files = vectors.size();

    const auto captures = folder.files(table.id, capture::FILE_SUFFIX);
    for (const auto& path : captures) check_capture_file(view, checking, table.id, path, report);
    evidence += captures.size();
    report.captures = captures.size();

    if (checking.registry.drafts.contains(table.id)) {
        report.lines.push_back(fmt::format(
            "draft: table {} is not verified by its owner yet (it is left out of the bundle apps get)", table.id));
    } else if (evidence == 0) {
        const std::string subject = fmt::format("table {}", table.id);
        add_problem(report,
                    fmt::format("{}: no capture and no vectors — every table ships with evidence (or is marked "
                                "`status: draft`)",
                                subject),
                    subject.size());
    } else if (captures.empty()) {
        report.lines.push_back(fmt::format("note: table {} has no real capture yet", table.id));
    }
    return report;
}

// Every table's share, in table order. Tables are independent of each other (each replay has its
// own core over the one shared checked bundle), so they are checked side by side.
std::vector<EvidenceReport> check_tables(const FolderView& view, const Checking& checking, const EvidenceFolder& folder,
                                         std::size_t threads) {
    const auto& tables = checking.registry.bundle.tables;
    std::vector<EvidenceReport> shares(tables.size());
    side_by_side(
        tables.size(), [&](std::size_t i) { shares[i] = check_table_evidence(view, checking, folder, tables[i]); },
        threads);
    return shares;
}

// Threads for the check: no more than the captures that the memory budget lets be replayed at
// once. More would only wait for their share, and each thread's heap keeps some of what the
// captures it replayed had taken.
std::size_t threads_within(std::vector<std::size_t> capture_sizes, std::size_t budget) {
    if (capture_sizes.empty()) return MAX_SIDE_BY_SIDE_THREADS;
    std::ranges::sort(capture_sizes);
    std::size_t threads = 0;
    std::size_t held = 0;
    for (std::size_t size : capture_sizes) {
        if (threads > 0 && (held > budget || size > budget - held)) break;
        held += size;
        ++threads;
    }
    return threads;
}

}  // namespace

EvidenceReport check_registry_evidence(const fs::path& root, Loading loading) {
    return check_registry_evidence(FolderView(root), loading);
}

EvidenceReport check_registry_evidence(const FolderView& view, Loading loading) {
    EvidenceReport report;
    std::optional<Registry> loaded;
    if (loading == Loading::Whole) {
        auto whole = load_registry(view);
        if (!whole) {
            report.problems = std::move(whole.error());
            report.subjects.assign(report.problems.size(), std::string::npos);
            return report;
        }
        loaded = std::move(*whole);
        add_names_not_utf8(view, report);
    } else {
        PartialRegistry partial = load_registry_partly(view);
        report.problems = std::move(partial.problems);
        report.subjects = std::move(partial.subjects);
        add_names_not_utf8(view, report);
        if (!partial.registry) return report;
        loaded = std::move(partial.registry);
    }
    const Registry& registry = *loaded;
    Checking checking{registry, checked_bundle(registry)};
    report.lines.push_back(
        fmt::format("{} fields, {} tables", registry.bundle.fields.size(), registry.bundle.tables.size()));

    const auto folder = EvidenceFolder::list(view, "tables");
    if (!folder) {
        add_problem(report, folder.error(), std::string::npos);
        return report;
    }
    report.tables = registry.bundle.tables.size();
    std::vector<std::size_t> capture_sizes;
    for (const auto& table : registry.bundle.tables)
        for (const auto& path : folder->files(table.id, capture::FILE_SUFFIX))
            capture_sizes.push_back(view.size_of(path));
    const std::size_t largest = capture_sizes.empty() ? 0 : std::ranges::max(capture_sizes);
    const std::size_t resident = os::resident_bytes();
    const ReplayPlan plan = plan_replays(largest, resident == 0 ? 0 : resident + REPLAY_CODE);
    MemoryBudget memory(plan.limit);
    ReplayShares shares(plan.learn);
    checking.memory = &memory;
    checking.shares = &shares;
    // Learned shares let more replays go at once than the first ones' shares show: every thread is
    // started, and those beyond the budget wait for their share.
    for (std::size_t& size : capture_sizes) size = shares.of(size);
    const std::size_t threads =
        plan.learn ? MAX_SIDE_BY_SIDE_THREADS : threads_within(std::move(capture_sizes), plan.limit);
    for (EvidenceReport& share : check_tables(view, checking, *folder, threads)) {
        std::ranges::move(share.lines, std::back_inserter(report.lines));
        std::ranges::move(share.problems, std::back_inserter(report.problems));
        std::ranges::move(share.subjects, std::back_inserter(report.subjects));
        report.captures += share.captures;
        report.vector_files += share.vector_files;
    }
    return report;
}

}  // namespace movra::registry
