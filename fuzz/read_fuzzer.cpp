// Feeds arbitrary bytes to the reader: every input must give a NavFile or a FileError,
// never a crash, a hang or an allocation beyond the size guard, and must leave no HDF5
// object open behind it.
#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "navolith/storage.hpp"

// The entry point libFuzzer calls with each input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result = navolith::read_nav_file_bytes(std::span<const std::uint8_t>(data, size));
    if (!result) {
        // Rendering the message must be safe for every error the reader returns.
        (void)result.error().message();
    }
    const ssize_t open_objects = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
    if (open_objects != 0) {
        std::fprintf(stderr, "the reader left %zd HDF5 objects open\n", open_objects);
        std::abort();
    }
    return 0;
}
