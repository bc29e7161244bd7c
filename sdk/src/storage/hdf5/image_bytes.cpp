#include "storage/hdf5/image_bytes.hpp"

#include <algorithm>
#include <string>

#include "storage/hdf5/image_check.hpp"
#include "storage/posix_file.hpp"

namespace navolith::hdf5 {
namespace {

// What a read of a file takes at least: the bytes after the range asked for are usually
// asked for next (a header's fields, its messages).
constexpr std::uint64_t READ_BLOCK = 4096;
// The buffer a file is searched through, a whole number of pages.
constexpr std::size_t SEARCH_BLOCK = std::size_t{256} << 10;

FileError unreadable(std::uint64_t at) {
    return FileError{file_error::Io{"the file could not be read at byte " + std::to_string(at)}};
}

}  // namespace

ImageSource ImageSource::file(int fd, std::uint64_t size) {
    ImageSource source;
    source.fd_ = fd;
    source.size_ = size;
    return source;
}

std::optional<std::span<const std::uint8_t>> ImageSource::memory() const {
    if (fd_ >= 0) return std::nullopt;
    return memory_;
}

std::span<const std::uint8_t> ImageBytes::read(std::uint64_t at, std::uint64_t count) {
    if (const auto memory = source_.memory()) return memory->subspan(at, count);
    for (const Piece& piece : pieces_) {
        if (at >= piece.at && count <= piece.bytes.size() && at - piece.at <= piece.bytes.size() - count)
            return std::span<const std::uint8_t>(piece.bytes).subspan(at - piece.at, count);
    }
    Piece piece{at, std::vector<std::uint8_t>(std::min(size() - at, std::max(count, READ_BLOCK)))};
    if (!posix::read_exactly_at(source_.fd(), piece.bytes, at) && !error_) error_ = unreadable(at);
    pieces_.push_back(std::move(piece));
    return std::span<const std::uint8_t>(pieces_.back().bytes).first(count);
}

std::expected<std::vector<std::uint64_t>, FileError> find_signature(const ImageSource& source,
                                                                    std::span<const std::uint8_t> signature) {
    if (const auto memory = source.memory()) return signature_offsets(*memory, signature, 0);
    std::vector<std::uint64_t> found;
    if (signature.empty()) return found;
    std::vector<std::uint8_t> buffer(SEARCH_BLOCK + signature.size() - 1);
    for (std::uint64_t at = 0; at < source.size(); at += SEARCH_BLOCK) {
        // Reaching into the next block by less than a signature: a signature across the
        // border is found once, in the block it starts in.
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(source.size() - at, buffer.size()));
        const std::span<std::uint8_t> block(buffer.data(), size);
        if (!posix::read_exactly_at(source.fd(), block, at)) return std::unexpected(unreadable(at));
        for (const std::uint64_t offset : signature_offsets(block, signature, at)) found.push_back(offset);
    }
    return found;
}

}  // namespace navolith::hdf5
