#pragma once
// Texts a device advertised (its services, its company ids), in the order first heard: at most a
// fixed number kept, so that a device advertising ever-new ones (as advertising spam does) costs
// a bounded amount of memory and of time under the studio lock; the ones past it are counted.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace movra::studio {

class HeardTexts {
public:
    // At most `most` texts of at most `most_bytes` bytes each.
    HeardTexts(std::size_t most, std::size_t most_bytes) : most_(most), most_bytes_(most_bytes) {}

    // Keeps the text unless it is kept already; one longer than the most bytes, or past the most
    // texts, is counted as left out.
    void add(std::string_view text);
    const std::vector<std::string>& items() const { return items_; }
    // Texts heard that were not kept (each time heard, as one not kept cannot be told from another).
    std::uint64_t left_out() const { return left_out_; }

private:
    std::size_t most_;
    std::size_t most_bytes_;
    std::vector<std::string> items_;            // first heard first
    std::set<std::string, std::less<>> index_;  // the same texts, to find one without a scan
    std::uint64_t left_out_ = 0;
};

}  // namespace movra::studio
