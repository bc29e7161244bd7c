#pragma once
// Putting a finished image at a path so that a failure leaves the old file as it was.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "navolith/errors.hpp"

namespace navolith::posix {

// Replaces the file at `path` with `bytes`, all or nothing. The bytes go to a new file
// beside the destination, are synced to the device and renamed over it, and the directory
// is synced; on any failure the new file is removed and the destination is untouched.
// A symbolic link is followed to the file it names, an existing file keeps its permission
// bits, and a destination that is no regular file (a device, a pipe) is written in place.
// Every failure is the Io kind; the errors of opening the destination are those a plain
// open for writing would give.
[[nodiscard]] std::expected<void, FileError> replace_file(const std::string& path,
                                                          std::span<const std::uint8_t> bytes);

}  // namespace navolith::posix
