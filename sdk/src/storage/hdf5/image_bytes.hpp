#pragma once
// The bytes of a file image as the checks made before the library parses it read them:
// an image held in memory, read in place, or a file read by pread a piece at a time, so
// that checking a header brings only that header's bytes into the process (a mapping of
// the file would bring in a whole page-cache folio for each place looked at).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "navolith/errors.hpp"

namespace navolith::hdf5 {

// Where an image's bytes are: small, copied freely. The default has no bytes; a check
// of an object given it is skipped.
class ImageSource {
  public:
    ImageSource() = default;
    ImageSource(std::span<const std::uint8_t> image) : memory_(image), size_(image.size()) {}  // NOLINT
    ImageSource(const std::vector<std::uint8_t>& image)  // NOLINT(google-explicit-constructor)
        : ImageSource(std::span<const std::uint8_t>(image)) {}
    // The regular file open at `fd`, of `size` bytes; `fd` must stay open while the
    // source is used.
    static ImageSource file(int fd, std::uint64_t size);

    std::uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The image, when it is held in memory.
    std::optional<std::span<const std::uint8_t>> memory() const;
    int fd() const { return fd_; }

  private:
    std::span<const std::uint8_t> memory_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The bytes of one check: ranges of the image handed out as spans that stay valid while
// this lives (for a file, each range is read into memory of its own, with the bytes after
// it up to a small block, so reading a header byte by byte costs one read).
class ImageBytes {
  public:
    explicit ImageBytes(const ImageSource& source) : source_(source) {}
    ImageBytes(const ImageBytes&) = delete;
    ImageBytes& operator=(const ImageBytes&) = delete;

    std::uint64_t size() const { return source_.size(); }
    // The `count` bytes at `at`, which must lie within the image; zeros where the file
    // could not be read (see error).
    std::span<const std::uint8_t> read(std::uint64_t at, std::uint64_t count);
    std::uint8_t operator[](std::uint64_t at) { return read(at, 1)[0]; }
    // The Io error of the first read the file failed, if any: a check that met one has
    // not seen the file's bytes and must not pass it.
    const std::optional<FileError>& error() const { return error_; }

  private:
    struct Piece {
        std::uint64_t at = 0;
        std::vector<std::uint8_t> bytes;
    };
    ImageSource source_;
    std::vector<Piece> pieces_;
    std::optional<FileError> error_;
};

// `check` run on the bytes of `source`; an Io error instead when it met bytes the file
// could not give.
template <class Check>
[[nodiscard]] std::expected<void, FileError> check_bytes(const ImageSource& source, Check check) {
    ImageBytes bytes(source);
    std::expected<void, FileError> result = check(bytes);
    if (bytes.error()) return std::unexpected(*bytes.error());
    return result;
}

// The offsets of every occurrence of `signature` (at least one byte) in the image, in
// order; a file is read through a buffer of a few hundred KiB. An Io error when the file
// cannot be read.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, FileError> find_signature(
    const ImageSource& source, std::span<const std::uint8_t> signature);

}  // namespace navolith::hdf5
