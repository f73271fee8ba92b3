/*
 * Keeps each distinct text once, in first-heard order, up to the fixed bounds.
 */
#include "studio/state/heard_texts.hpp"

#include "text/number.hpp"

namespace movra::studio {

void HeardTexts::add(std::string_view text) {
    // A duplicate is neither kept again nor counted as left out.
    if (index_.contains(text)) return;
    if (items_.size() >= most_ || text.size() > most_bytes_) {
        left_out_ = text::sat_add(left_out_, 1);
        return;
    }
    index_.emplace(text);
    items_.emplace_back(text);
}

}  // namespace movra::studio
