/*
 * Makes the error for a chunk of the wrong decoded size, and collects a pipeline's filter numbers
 * one position at a time.
 */
#include "storage/hdf5/chunk_layout.hpp"

#include "result.hpp"
#include "storage/hdf5/file.hpp"

namespace navolith::hdf5 {

FileError damaged_chunk() {
    return hdf5_error("a chunk does not decode to the size its dataset declares");
}

Result<std::vector<H5Z_filter_t>> pipeline_filters(hid_t dcpl) {
    auto count = h5p_get_nfilters(dcpl);
    NAVOLITH_TRY(count);
    std::vector<H5Z_filter_t> filters;
    for (int i = 0; i < *count; ++i) {
        std::vector<unsigned> values;
        auto id = h5p_get_filter2(dcpl, static_cast<unsigned>(i), values);
        NAVOLITH_TRY(id);
        // The index here is also the filter's bit in a chunk's mask, so none may be skipped.
        filters.push_back(*id);
    }
    return filters;
}

}  // namespace navolith::hdf5
