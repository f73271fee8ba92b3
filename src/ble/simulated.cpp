/*
 * Stands in for a Bluetooth central by replaying device capture files from a folder. open loads
 * each file into a LiveDevice inside one SimulatedState, which the central, the adapters and the
 * peripheral handles share and guard with its single mutex. A worker thread runs
 * SimulatedState::run and takes jobs from a queue ordered by due time. Advert jobs loop over each
 * device's recorded advertisements for as long as the thread runs, and notification jobs replay a
 * subscribed characteristic until its connection ends. Peripheral calls change connection and
 * subscription state, answer reads from recorded values and log writes; a fitness machine's
 * control point writes schedule answers.
 */
#include "ble/simulated.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <queue>
#include <set>

#include <fmt/format.h>

#include "ble/layer.hpp"
#include "capture/line.hpp"
#include "ble/simulated_device.hpp"
#include "ble/simulated_ftms.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"
#include "text/digest.hpp"
#include "text/hex.hpp"

namespace movra::ble {

namespace detail {

using Clock = std::chrono::steady_clock;

// One loaded device with its replay state; the wait after recorded item i is entry i of
// advert_gaps or of that characteristic's notification_gaps.
struct LiveDevice {
    SimulatedDevice device;
    std::vector<std::uint64_t> advert_gaps;
    std::map<Uuid, std::vector<std::uint64_t>> notification_gaps;
    // Position of the next recorded value per read characteristic; connect does not reset it.
    std::map<Uuid, std::size_t> next_read;
    bool connected = false;
    // Counts connections, so a replay of an earlier one stops.
    std::uint64_t generation = 0;
    // Characteristics subscribed on the current connection; due notification jobs for any other
    // are dropped.
    std::set<Uuid> subscribed;
    std::shared_ptr<Stream<Notification>> stream;
    // A fitness machine with a control point answers its writes and follows its targets.
    std::optional<FtmsControl> ftms;
};

// One scheduled step: an advert of device when notification is false, else a value of
// characteristic; index is the recorded item to play next, generation the connection the job
// belongs to.
struct Job {
    Clock::time_point due;
    std::size_t device = 0;
    bool notification = false;
    Uuid characteristic;
    std::uint64_t generation = 0;
    std::size_t index = 0;
    // A single value to send (a control point's answer) rather than the recorded ones.
    std::optional<Bytes> value;
    // std::greater uses this, so the queue's top is the earliest due job.
    bool operator>(const Job& other) const { return due > other.due; }
};

struct SimulatedState {
    std::mutex mutex;
    std::condition_variable cond;
    bool stopping = false;
    double speed = 1.0;
    std::vector<LiveDevice> devices;
    bool scanning = false;
    std::vector<std::shared_ptr<Stream<AdapterEvent>>> streams;
    std::priority_queue<Job, std::vector<Job>, std::greater<>> jobs;
    std::vector<std::string> writes;

    // A recorded spacing in real time; the last gap of a loop is never shorter than a millisecond.
    Clock::duration real(std::uint64_t ms, bool wraps) const {
        // Gaps are divided by speed: a recorded 100 ms gap at speed 4 becomes 25 ms. Without the
        // floor, a zero gap at the end of a loop would replay the whole loop with no pause.
        auto scaled = std::chrono::duration<double, std::milli>(static_cast<double>(ms) / speed);
        auto duration = std::chrono::duration_cast<Clock::duration>(scaled);
        if (wraps) duration = std::max<Clock::duration>(duration, std::chrono::milliseconds(1));
        return duration;
    }

    void schedule(Job job) {
        jobs.push(job);
        // Wakes run, which may be sleeping until a later job and must see this one if it is due
        // sooner.
        cond.notify_all();
    }

    void broadcast(const AdapterEvent& event) {
        // Streams closed by their readers are forgotten here, so a closed scanner stops receiving
        // events.
        std::erase_if(streams, [](const auto& stream) { return stream->closed(); });
        for (const auto& stream : streams) stream->push(event);
    }

    // The parts of one advertisement, each after the first said to continue it, pushed together.
    void broadcast_parts(std::vector<AdapterEvent> parts) {
        for (std::size_t i = 0; i < parts.size(); ++i) {
            parts[i].continues = i > 0;
            broadcast(parts[i]);
        }
    }

    void run_advert(Job job) {
        LiveDevice& live = devices[job.device];
        const SimulatedDevice& device = live.device;
        const Address& address = device.address;
        Clock::duration wait;
        if (!device.adverts.empty()) {
            const SimulatedAdvert& advert = device.adverts[job.index];
            // The device's stored signal strength follows the replay, so properties() reports the
            // latest recorded value.
            if (advert.rssi) live.device.rssi = advert.rssi;
            // Nothing is broadcast while not scanning, but the job stays in the loop so replay
            // timing goes on.
            if (scanning) {
                std::vector<AdapterEvent> parts;
                if (advert.rssi) parts.push_back({address, RssiEvent{*advert.rssi}});
                if (!advert.manufacturer.empty()) parts.push_back({address, ManufacturerDataEvent{advert.manufacturer}});
                if (!advert.service_data.empty()) parts.push_back({address, ServiceDataEvent{advert.service_data}});
                broadcast_parts(std::move(parts));
            }
            bool wraps = job.index + 1 == device.adverts.size();
            wait = real(live.advert_gaps[job.index], wraps);
            job.index = wraps ? 0 : job.index + 1;
        } else {
            // Services and company id, with no data: a device that waits for a connection.
            if (scanning) {
                std::vector<AdapterEvent> parts;
                if (device.rssi) parts.push_back({address, RssiEvent{*device.rssi}});
                parts.push_back({address, ServicesEvent{device.services}});
                // A company id with an empty payload: the scanner builds from it an advert whose
                // mfr holds only the two id bytes.
                if (device.company) parts.push_back({address, ManufacturerDataEvent{{{*device.company, {}}}}});
                broadcast_parts(std::move(parts));
            }
            // One second at speed 1, scaled by speed like recorded gaps.
            wait = real(1000, true);
        }
        // A replay that fell behind (a busy machine) goes on from now rather than in a burst.
        job.due = std::max(job.due + wait, Clock::now());
        schedule(job);
    }

    void run_notification(Job job) {
        LiveDevice& live = devices[job.device];
        // A job from an earlier connection carries an older generation, so it stops even if the
        // device has reconnected and subscribed again.
        if (!live.connected || live.generation != job.generation || !live.subscribed.contains(job.characteristic)) {
            return;  // that subscription is over
        }
        // A one-off value is pushed once and not rescheduled.
        if (job.value) {
            live.stream->push({job.characteristic, std::move(*job.value)});
            return;
        }
        const auto& values = live.device.notifications[job.characteristic];
        const auto& gaps = live.notification_gaps[job.characteristic];
        Bytes bytes = values[job.index].bytes;
        // Recorded values pass through the control state before they are sent.
        if (live.ftms) bytes = live.ftms->shape(job.characteristic, std::move(bytes));
        live.stream->push({job.characteristic, std::move(bytes)});
        bool wraps = job.index + 1 == values.size();
        job.due = std::max(job.due + real(gaps[job.index], wraps), Clock::now());
        job.index = wraps ? 0 : job.index + 1;
        schedule(job);
    }

    void run() {
        // The mutex is held while jobs run and released only while waiting, so each job sees
        // devices as peripheral calls left them.
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (jobs.empty()) {
                // There is no predicate; a spurious wake-up just goes round the loop again.
                cond.wait(lock);
                continue;
            }
            Job job = jobs.top();
            if (Clock::now() < job.due) {
                // Woken early by a new job or by stopping, the loop checks the top again, since a
                // job added meanwhile may be due first.
                cond.wait_until(lock, job.due);
                continue;
            }
            jobs.pop();
            if (job.notification) {
                run_notification(job);
            } else {
                run_advert(job);
            }
        }
    }
};

}  // namespace detail

namespace {

using detail::Clock;
using detail::LiveDevice;
using detail::SimulatedState;

PlatformError error(const char* text) { return PlatformError{text}; }

const Uuid FITNESS_MACHINE = base_uuid(0x1826);
const Uuid CONTROL_POINT = base_uuid(0x2ad9);
const Uuid MACHINE_STATUS = base_uuid(0x2ada);

// A fitness machine whose control point can be written and indicates its answers.
std::optional<FtmsControl> ftms_of(const SimulatedDevice& device) {
    // Returns at the first control point that can be written and indicated;
    // FtmsControl::from_reads decides from every recorded read value, grouped by characteristic.
    for (const auto& service : device.gatt) {
        if (service.uuid != FITNESS_MACHINE) continue;
        for (const auto& chr : service.characteristics) {
            if (chr.uuid != CONTROL_POINT || !(chr.properties & PROP_WRITE) || !(chr.properties & PROP_INDICATE)) continue;
            std::map<Uuid, std::vector<Bytes>> reads;
            for (const auto& [uuid, values] : device.reads) {
                for (const auto& value : values) reads[uuid].push_back(value.bytes);
            }
            return FtmsControl::from_reads(reads);
        }
    }
    return std::nullopt;
}

// A handle to one device by its index in devices; every call takes the state's mutex, and handles
// with the same index share that device's state.
class SimulatedPeripheral : public Peripheral {
public:
    SimulatedPeripheral(std::shared_ptr<SimulatedState> state, std::size_t index)
        : state_(std::move(state)), index_(index) {}

    Address address() const override {
        std::lock_guard lock(state_->mutex);
        return live().device.address;
    }

    PlatformResult<std::optional<PeripheralProperties>> properties() override {
        std::lock_guard lock(state_->mutex);
        const SimulatedDevice& device = live().device;
        return PeripheralProperties{.name = device.name, .rssi = device.rssi, .services = device.services};
    }

    PlatformResult<void> connect() override {
        std::lock_guard lock(state_->mutex);
        LiveDevice& device = live();
        if (!device.device.connectable) return std::unexpected(error("the device does not accept connections"));
        // Connecting while connected keeps the current subscriptions and stream.
        if (device.connected) return {};
        device.connected = true;
        // The new generation retires notification jobs of earlier connections, and the fresh
        // stream keeps their values from the new reader.
        ++device.generation;
        device.subscribed.clear();
        if (device.ftms) device.ftms->reset();
        device.stream = std::make_shared<Stream<Notification>>();
        return {};
    }

    PlatformResult<void> disconnect() override {
        std::lock_guard lock(state_->mutex);
        LiveDevice& device = live();
        if (!device.connected) return std::unexpected(error("not connected"));
        device.connected = false;
        device.subscribed.clear();
        // Ending the stream lets the notification reader see that the connection is over.
        device.stream->end();
        device.stream.reset();
        return {};
    }

    PlatformResult<void> discover_services() override {
        std::lock_guard lock(state_->mutex);
        if (!live().connected) return std::unexpected(error("not connected"));
        return {};
    }

    // Answers the recorded services whether connected or not.
    std::vector<ServiceInfo> services() override {
        std::lock_guard lock(state_->mutex);
        return live().device.gatt;
    }

    PlatformResult<Bytes> read(const CharacteristicInfo& chr) override {
        std::lock_guard lock(state_->mutex);
        LiveDevice& device = live();
        if (!device.connected) return std::unexpected(error("not connected"));
        const CharacteristicInfo* found = find(chr.uuid);
        if (!found || !(found->properties & PROP_READ)) return std::unexpected(error("reading is not permitted"));
        auto values = device.device.reads.find(chr.uuid);
        if (values == device.device.reads.end() || values->second.empty()) {
            return std::unexpected(error("no value was recorded"));
        }
        // Successive reads answer the recorded values in turn.
        std::size_t& next = device.next_read[chr.uuid];
        // Example with three recorded values: reads answer values 0, 1 and 2, then 0 again.
        Bytes value = values->second[next % values->second.size()].bytes;
        next = (next + 1) % values->second.size();
        return value;
    }

    PlatformResult<void> subscribe(const CharacteristicInfo& chr) override {
        std::lock_guard lock(state_->mutex);
        LiveDevice& device = live();
        if (!device.connected) return std::unexpected(error("not connected"));
        const CharacteristicInfo* found = find(chr.uuid);
        if (!found || !(found->properties & (PROP_NOTIFY | PROP_INDICATE))) {
            return std::unexpected(error("notifications are not supported"));
        }
        // A repeated subscribe succeeds without scheduling a second replay of the same
        // characteristic.
        if (!device.subscribed.insert(chr.uuid).second) return {};
        auto values = device.device.notifications.find(chr.uuid);
        // Only characteristics with recorded notifications get a replay job, starting now; control
        // point answers come from writes instead.
        if (values != device.device.notifications.end() && !values->second.empty()) {
            state_->schedule({.due = Clock::now(), .device = index_, .notification = true,
                              .characteristic = chr.uuid, .generation = device.generation});
        }
        return {};
    }

    PlatformResult<std::shared_ptr<Stream<Notification>>> notifications() override {
        std::lock_guard lock(state_->mutex);
        if (!live().connected) return std::unexpected(error("not connected"));
        return live().stream;
    }

    PlatformResult<void> write(const CharacteristicInfo& chr, const Bytes& data, WriteType type) override {
        std::lock_guard lock(state_->mutex);
        LiveDevice& device = live();
        if (!device.connected) return std::unexpected(error("not connected"));
        const CharacteristicInfo* found = find(chr.uuid);
        // A write with response needs the write property; any other write type needs write without
        // response.
        std::uint8_t needed = type == WriteType::WithResponse ? PROP_WRITE : PROP_WRITE_WITHOUT_RESPONSE;
        if (!found || !(found->properties & needed)) return std::unexpected(error("writing is not permitted"));
        const bool control_point = device.ftms && chr.uuid == CONTROL_POINT;
        // The profile refuses a control point write while its indications are off.
        if (control_point && !device.subscribed.contains(CONTROL_POINT)) {
            return std::unexpected(error("the control point's indications are not enabled"));
        }
        // Each accepted write is logged as address, short characteristic id and hex data, which
        // writes() returns.
        state_->writes.push_back(address_text(device.device.address) + " " + short_uuid(chr.uuid) + " " +
                                 text::hex_encode(data));
        if (control_point) answer(device, device.ftms->on_write(data));
        return {};
    }

private:
    // The answer comes a moment after the write, as a device's does, after the write's own response.
    void answer(const LiveDevice& device, FtmsControl::Answer answer) {
        // Example: a write at t gives the indication at t+20 ms and the status values at t+21 ms,
        // t+22 ms and so on, in order.
        auto due = Clock::now() + std::chrono::milliseconds(20);
        state_->schedule({.due = due, .device = index_, .notification = true, .characteristic = CONTROL_POINT,
                          .generation = device.generation, .value = std::move(answer.indication)});
        const CharacteristicInfo* status = find(MACHINE_STATUS);
        // Status values are dropped if the device has no notifiable machine status characteristic;
        // if it is not subscribed, run_notification drops them when due.
        if (!status || !(status->properties & PROP_NOTIFY)) return;
        for (auto& value : answer.status) {
            due += std::chrono::milliseconds(1);
            state_->schedule({.due = due, .device = index_, .notification = true, .characteristic = MACHINE_STATUS,
                              .generation = device.generation, .value = std::move(value)});
        }
    }

    // Callers hold the state's mutex; devices is filled only in open, before any handle can exist,
    // so the index stays valid.
    LiveDevice& live() const { return state_->devices[index_]; }
    // The first characteristic with this uuid in any service, pointing into the recorded table.
    const CharacteristicInfo* find(const Uuid& uuid) const {
        for (const auto& service : live().device.gatt) {
            for (const auto& chr : service.characteristics) {
                if (chr.uuid == uuid) return &chr;
            }
        }
        return nullptr;
    }

    std::shared_ptr<SimulatedState> state_;
    std::size_t index_;
};

// Every adapter shares one state, so starting or stopping a scan on one affects them all.
class SimulatedAdapter : public Adapter {
public:
    explicit SimulatedAdapter(std::shared_ptr<SimulatedState> state) : state_(std::move(state)) {}

    // Each call registers a new stream, and each registered stream gets every broadcast until it
    // is closed.
    PlatformResult<std::shared_ptr<Stream<AdapterEvent>>> events() override {
        auto stream = std::make_shared<Stream<AdapterEvent>>();
        std::lock_guard lock(state_->mutex);
        state_->streams.push_back(stream);
        return stream;
    }
    PlatformResult<void> start_scan() override {
        std::lock_guard lock(state_->mutex);
        state_->scanning = true;
        return {};
    }
    PlatformResult<void> stop_scan() override {
        std::lock_guard lock(state_->mutex);
        state_->scanning = false;
        return {};
    }
    // A new handle per device on each call, in sorted file name order.
    PlatformResult<std::vector<std::shared_ptr<Peripheral>>> peripherals() override {
        std::lock_guard lock(state_->mutex);
        std::vector<std::shared_ptr<Peripheral>> all;
        for (std::size_t i = 0; i < state_->devices.size(); ++i) {
            all.push_back(std::make_shared<SimulatedPeripheral>(state_, i));
        }
        return all;
    }
    PlatformResult<std::shared_ptr<Peripheral>> peripheral(const Address& address) override {
        std::lock_guard lock(state_->mutex);
        for (std::size_t i = 0; i < state_->devices.size(); ++i) {
            if (state_->devices[i].device.address == address) {
                return std::make_shared<SimulatedPeripheral>(state_, i);
            }
        }
        return std::unexpected(error("no such device"));
    }

private:
    std::shared_ptr<SimulatedState> state_;
};

// The recorded time t of each item, in order, as replay_gaps takes them.
std::vector<std::uint64_t> times_of(const auto& items) {
    std::vector<std::uint64_t> times;
    for (const auto& item : items) times.push_back(item.t);
    return times;
}

}  // namespace

Address simulated_address(std::string_view file_name) {
    // Derived from the file name alone, so a capture keeps its address from run to run; address
    // byte i is hash byte i, counted from the low end.
    const std::uint64_t hash = text::fnv1a_64(file_name);
    Address address{};
    for (std::size_t i = 0; i < address.size(); ++i) address[i] = static_cast<std::uint8_t>(hash >> (8 * i));
    // The two top bits set: the form of a static random address.
    address[0] |= 0xc0;
    return address;
}

std::expected<std::unique_ptr<SimulatedCentral>, std::string> SimulatedCentral::open(
    const std::filesystem::path& folder, SimulatedOptions options) {
    auto entries = os::list_folder(folder);
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::vector<std::filesystem::path> files;
    for (std::filesystem::path& entry : *entries) {
        if (!entry.filename().native().ends_with(capture::FILE_SUFFIX)) continue;
        // A link to a regular file plays as the file does.
        if (auto found = os::status(entry, true); found && found->kind == os::Status::Kind::File)
            files.push_back(std::move(entry));
    }
    // Sorting makes device indices follow file names, the same on every run.
    std::sort(files.begin(), files.end());

    auto state = std::make_shared<SimulatedState>();
    // A speed that is zero, negative, infinite or NaN falls back to 1.
    state->speed = std::isfinite(options.speed) && options.speed > 0 ? options.speed : 1.0;
    std::vector<std::string> problems;
    for (const auto& file : files) {
        auto device = load_simulated_device(file);
        // A capture that fails to load is kept as a problem; the others still play and open still
        // succeeds.
        if (!device) {
            problems.push_back(device.error());
            continue;
        }
        LiveDevice live{.device = std::move(*device)};
        live.ftms = ftms_of(live.device);
        live.advert_gaps = replay_gaps(times_of(live.device.adverts));
        for (const auto& [uuid, values] : live.device.notifications) {
            live.notification_gaps[uuid] = replay_gaps(times_of(values));
        }
        state->devices.push_back(std::move(live));
    }
    auto now = Clock::now();
    // Each device starts with an advert job at index 0, due now; notification jobs come only from
    // subscribe.
    for (std::size_t i = 0; i < state->devices.size(); ++i) state->jobs.push({.due = now, .device = i});
    return std::unique_ptr<SimulatedCentral>(new SimulatedCentral(std::move(state), std::move(problems)));
}

SimulatedCentral::SimulatedCentral(std::shared_ptr<detail::SimulatedState> state, std::vector<std::string> problems)
    : state_(std::move(state)), problems_(std::move(problems)) {
    // Started only after every device and first job are in place; the lambda holds its own
    // reference to the state.
    thread_ = std::thread([state = state_] { state->run(); });
}

SimulatedCentral::~SimulatedCentral() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the mutex so run cannot miss it between checking stopping and starting to
        // wait.
        state_->stopping = true;
    }
    state_->cond.notify_all();
    thread_.join();
}

PlatformResult<std::vector<std::shared_ptr<Adapter>>> SimulatedCentral::adapters() {
    return std::vector<std::shared_ptr<Adapter>>{std::make_shared<SimulatedAdapter>(state_)};
}

std::vector<std::string> SimulatedCentral::writes() const {
    std::lock_guard lock(state_->mutex);
    return state_->writes;
}

std::expected<std::unique_ptr<Central>, std::string> simulated_central_from_env(SimulatedOptions options) {
    // Read once at start-up, before any thread of the program runs.
    const char* folder = std::getenv(SIMULATED_DEVICES_ENV);
    // Unset or empty gives a null central, not an error.
    if (!folder || !*folder) return nullptr;
    if (auto found = os::status(folder, true); !found || found->kind != os::Status::Kind::Folder)
        return std::unexpected(fmt::format("{} names {}, which is not a folder. Name the folder of device "
                                           "captures to simulate, or unset it to use Bluetooth.",
                                           SIMULATED_DEVICES_ENV, folder));
    auto central = SimulatedCentral::open(folder, options);
    if (!central) return std::unexpected(fmt::format("{}: {}", SIMULATED_DEVICES_ENV, central.error()));
    return std::unique_ptr<Central>(std::move(*central));
}

}  // namespace movra::ble
