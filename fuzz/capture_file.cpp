// A whole capture file of any bytes, read from an in-memory file.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/read.hpp"
#include "fuzz_input.hpp"
#include "os/fd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace movra;
    os::Fd fd(::memfd_create("capture", MFD_CLOEXEC));
    if (!fd.valid()) fuzz::broken("no in-memory file");
    if (!os::write_all(fd.get(), fuzz::as_text(data, size))) fuzz::broken("cannot fill the in-memory file");
    (void)capture::read_capture("/proc/self/fd/" + std::to_string(fd.get()));
    return 0;
}
