// The decoding core fed arbitrary advertisements, notifications, ticks, source choices and
// connections against a small table set: a broadcast table with a conditional part and a
// repeating part, and a notify table with a rate. Each step is one byte of kind and device, one
// of time, one of length, then the payload.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "fuzz_input.hpp"
#include "registry/compile.hpp"
#include "registry/field_file.hpp"

namespace {

using namespace movra;

// Field definitions the tables refer to by key; table_set collects these keys before compiling any
// table, so a table naming a key missing from this list fails to compile.
constexpr const char* FIELDS[] = {
    "id: 1\nkey: power\nname: Power\nunit: W\ntype: int\nmin: 0\nmax: 2000\nkind: instantaneous\n"
    "tier: experimental\ndescription: Power.\n",
    "id: 2\nkey: cadence\nname: Cadence\nunit: rpm\ntype: decimal\ndecimals: 1\nmin: 0\nmax: 250\n"
    "kind: instantaneous\ntier: experimental\ndescription: Cadence.\n",
    "id: 3\nkey: forces\nname: Forces\nunit: N\ntype: list\nmin: 0\nmax: 500\nkind: instantaneous\n"
    "tier: experimental\ndescription: Forces.\n",
};

// A broadcast table, matched by manufacturer id 0x0059 when u8[0] & 1 is set, with a power part
// that depends on u8[2] and a repeating force part, and a notify table on 1826/2ad2 that polls
// 2ad3 every 1000 ms and derives cadence as a rate from revs and crank_time, both wrapping at
// 65536.
constexpr const char* TABLES[] = {
    "id: bike\nname: Bike\nreader: broadcast\nversion: 1\nstatus: experimental\nprovenance: fuzz\n"
    "verified_on:\n  - Bike fw 1\nmatch:\n  - manufacturer_id: 0x0059\n    min_length: 3\n    when: u8[0] & 1 == 1\n"
    "only_when: u8[1] != 0xff\ninstance:\n  label: Bike\n  value: u8[1] >> 4\nstale_after_ms: 1000\n"
    "layout:\n  start: 2\n  parts:\n    - {name: flags, type: u8}\n    - {name: power, type: i16le, when: 'u8[2] & "
    "2'}\n"
    "    - {name: force, type: u16le, repeat: true}\n"
    "fields:\n  power: power\n  forces: force / 10\n",
    "id: trainer\nname: Trainer\nreader: notify\nversion: 1\nstatus: experimental\nprovenance: fuzz\n"
    "verified_on:\n  - Trainer fw 1\nmatch:\n  - name_prefix: Trainer\n  - service: '1826'\n"
    "notify:\n  service: '1826'\n  characteristic: 2ad2\n  min_length: 2\n"
    "poll:\n  service: '1826'\n  characteristic: 2ad3\n  frames: ['01']\n  every_ms: 1000\n"
    "stale_after_ms: 2000\nlayout:\n  start: 0\n  parts:\n    - {name: flags, type: u8}\n"
    "    - {name: revs, type: u16le, when: 'u8[0] & 1'}\n    - {name: crank_time, type: u16le, when: 'u8[0] & 1'}\n"
    "fields:\n  power: 'flags & 4 ? u16le[1] : 0'\n  cadence:\n    value: rate * 60\n    only_when: flags & 1\n"
    "    rate:\n      count: revs\n      time: crank_time\n      count_wrap: 65536\n      time_wrap: 65536\n"
    "      time_unit: 1/1024\n",
};

// Reserved for a table set that will not build, so it stops the process instead of returning to
// the fuzzer like an ordinary input.
[[noreturn]] void setup_failed(const std::string& why) {
    std::fprintf(stderr, "the fuzz table set does not compile: %s\n", why.c_str());
    std::abort();
}

// Fields are parsed first because compile_table checks each table's field names against the keys
// gathered here; problems and drafts are shared by both tables, and on a failure the first problem
// is reported.
core::Bundle table_set() {
    std::vector<core::FieldDef> fields;
    std::set<std::string> keys;
    for (const char* text : FIELDS) {
        auto src = registry::FieldSrc::deserialize(text);
        if (!src) setup_failed(src.error());
        keys.insert(src->key);
        fields.push_back(registry::field_def(*src));
    }
    std::vector<core::Table> tables;
    std::vector<std::string> problems;
    std::set<std::string> drafts;
    for (const char* text : TABLES) {
        auto table = registry::compile_table(text, "fuzz", std::nullopt, keys, problems, drafts);
        if (!table) setup_failed(problems.empty() ? "no table" : problems.front());
        tables.push_back(std::move(*table));
    }
    return core::Bundle{std::move(fields), std::move(tables), 1};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once per process; a fresh Core is created from it for every input, so no device or
    // source state carries from one input to the next.
    static const core::Bundle bundle = table_set();
    auto created = core::Core::create(bundle);
    if (!created) setup_failed(created.error());
    core::Core& engine = *created;

    fuzz::Input in(data, size);
    // Unsigned arithmetic, so four jumps of 2^62 wrap t back to its value before the jumps,
    // feeding the core time that goes backwards.
    std::uint64_t t = 0;
    while (!in.empty()) {
        const std::uint8_t head = in.byte();
        const std::uint8_t step = in.byte();
        // Mostly small steps of time, sometimes a jump far ahead.
        t = step == 0xff ? t + (std::uint64_t{1} << 62) : t + std::uint64_t{step} * 50;
        // Worked example: head 0xA9 gives device dev5 (0xA9 >> 5), kind 1 (an advert, 0xA9 & 7)
        // with bit 3 set (service 1826 added) and bit 4 clear (no name); the top three bits allow
        // eight devices.
        const std::string device = "dev" + std::to_string(head >> 5);
        // The length byte is taken modulo 40, so a payload asks for 0 to 39 bytes.
        const std::vector<std::uint8_t> payload = in.bytes(in.byte() % 40);
        switch (head & 7) {
            case 0:
            case 1: {
                core::AdvertInput advert{device, payload, {}, std::nullopt, t, std::int16_t(-60)};
                if (head & 8) advert.services.push_back("1826");
                if (head & 16) advert.name = "Trainer X";
                (void)engine.on_advertisement(advert);
                break;
            }
            case 2:
            case 3:
                (void)engine.on_notify(device, head & 8 ? "2ad2" : "00002AD2-0000-1000-8000-00805F9B34FB", payload, t);
                break;
            case 4: (void)engine.tick(t); break;
            // The empty check keeps the modulo below from dividing by zero; otherwise head >> 3
            // picks one of the current sources by position.
            case 5:
                if (!engine.sources().empty()) {
                    auto it = engine.sources().begin();
                    std::advance(it, static_cast<std::ptrdiff_t>(head >> 3) %
                                         static_cast<std::ptrdiff_t>(engine.sources().size()));
                    (void)engine.use_source(it->first, t);
                }
                break;
            case 6: engine.on_connected(device, t); break;
            // Names a trainer source for the device whether or not the core has one.
            default: (void)engine.use_source("trainer:" + device, t); break;
        }
    }
    return 0;
}
