#pragma once
// The file name a download is saved under.

#include <string>
#include <string_view>

namespace movra::app {

inline constexpr std::string_view default_download_name = "recording.capture.jsonl";

// The value of the address's first "name" query pair, reduced to a plain file name: only what follows
// the last "/" (or NUL) is kept, so the name cannot leave the folder it is joined to; nothing, "." or
// ".." gives the default name, and so does an address without such a pair.
std::string download_name(std::string_view address);

// The name for a download from `address` that the page or the answer suggested (the link's download
// attribute, or the answer's attachment name): the address's "name" pair first, as above, then the
// suggested name reduced to a plain file name the same way, then the default name.
std::string download_name(std::string_view address, std::string_view suggested);

}  // namespace movra::app
