#pragma once
// The registry as its folders hold it now. A load is reused until anything in the folders the
// loader reads changes (a hand edit, a `git pull`, the studio's own save); the next read after a
// change loads again, so it answers exactly what a fresh load would, a registry that no longer
// loads included.
//
// Changes are told by the kernel (inotify) where a watch can be had, else by comparing pictures
// of the folders (names, kinds, sizes, inodes, times to the nanosecond) at every read. Either is
// taken before the load begins: a change made while the folders are read is seen at the next
// read, and a change within the same clock tick as the previous one is never lost, because a
// picture holding such recent times is not trusted.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/checked_bundle.hpp"
#include "registry/folder_snapshot.hpp"
#include "registry/folder_watch.hpp"
#include "registry/registry.hpp"

namespace movra::studio {

// One load of the registry and what is made from it, shared read-only by every request while
// the folders stay unchanged. What is made is made at its first use, once.
class LoadedRegistry {
public:
    // `number`: which load of its cache this is, from 1 (0 for one made apart from a cache).
    // `cut_save`: what the undo says of a cut save's journal that it leaves (see cut_save()).
    explicit LoadedRegistry(std::expected<registry::Registry, std::string> registry, std::uint64_t number = 0,
                            std::optional<std::string> cut_save = std::nullopt)
        : registry_(std::move(registry)), number_(number), cut_save_(std::move(cut_save)) {}
    LoadedRegistry(const LoadedRegistry&) = delete;
    LoadedRegistry& operator=(const LoadedRegistry&) = delete;

    std::uint64_t number() const { return number_; }

    // The registry, or its problems joined by line feeds.
    const std::expected<registry::Registry, std::string>& registry() const { return registry_; }
    // A save cut in this registry whose journal the undo leaves there, as found when the folders
    // were loaded: its files were edited since, or it cannot be undone. The message the start and
    // every save give (saves are refused until it is dealt with); none otherwise.
    const std::optional<std::string>& cut_save() const { return cut_save_; }
    // The "registry" member of GET /api/state as compact JSON: every field and table, or the
    // error with empty lists; "cut_save" with its message when there is one.
    const std::string& state_json() const;
    // The registry's bundle checked for decoding cores, shared by every core made from it; none
    // when the registry does not load.
    std::shared_ptr<const core::CheckedBundle> checked() const;

private:
    std::expected<registry::Registry, std::string> registry_;
    std::uint64_t number_;
    std::optional<std::string> cut_save_;
    mutable std::once_flag json_once_;
    mutable std::string json_;
    mutable std::once_flag checked_once_;
    mutable std::shared_ptr<const core::CheckedBundle> checked_;
};

struct RegistryCacheOptions {
    // False: never ask the kernel, compare folder pictures at every read.
    bool watch = true;
};

class RegistryCache {
public:
    explicit RegistryCache(std::filesystem::path root, RegistryCacheOptions options = {});
    RegistryCache(const RegistryCache&) = delete;
    RegistryCache& operator=(const RegistryCache&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // The registry as the folders hold it now. Any number of threads may ask at once: while
    // nothing changed they share the last load without waiting for each other; after a change
    // one loads, and the others wait for its load rather than making their own.
    std::shared_ptr<const LoadedRegistry> get();

    // Whether the kernel watches the folders since the last load (else pictures are compared).
    bool watching() const;
    // How many times the folders were loaded: the number of the latest load. It grows only when a
    // read saw a change, so what was made from one load is current while this stays the same.
    std::uint64_t loads() const { return loads_.load(); }

private:
    // One load and how its folders are watched since just before it.
    struct Generation {
        std::shared_ptr<const LoadedRegistry> loaded;
        std::optional<registry::FolderWatch> watch;
        std::optional<registry::FolderSnapshot> snapshot;
    };
    bool unchanged(Generation& generation) const;
    std::shared_ptr<Generation> watch_folders() const;

    std::filesystem::path root_;
    std::vector<std::filesystem::path> folders_;
    RegistryCacheOptions options_;
    std::mutex load_mutex_;  // one load at a time
    std::atomic<std::shared_ptr<Generation>> current_;
    std::atomic<std::uint64_t> loads_{0};
};

}  // namespace movra::studio
