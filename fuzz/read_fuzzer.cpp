// Feeds arbitrary bytes to the reader: every input must give a NavFile or a FileError,
// never a crash, a hang or an allocation beyond the size guard.
#include <cstddef>
#include <cstdint>
#include <span>

#include "navolith/storage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result = navolith::read_nav_file_bytes(std::span<const std::uint8_t>(data, size));
    if (!result) {
        // Rendering the message must be safe for every error the reader returns.
        (void)result.error().message();
    }
    return 0;
}
