#pragma once
// Owning handles of HDF5 objects. The identifier stays inside this folder: the types
// the writer and reader see (MemoryFile, Group, Dataset) expose no way to reach it.

#include <cstdint>
#include <memory>
#include <utility>

namespace navolith::hdf5 {

enum class HandleKind : std::uint8_t { File, Group, Dataset, Attribute, Dataspace, Datatype, PropertyList };

// Closes its object exactly once, on every path; movable, not copyable.
class Handle {
  public:
    Handle() = default;
    Handle(HandleKind kind, std::int64_t id) : kind_(kind), id_(id) {}
    Handle(Handle&& other) noexcept : kind_(other.kind_), id_(other.id_) { other.id_ = INVALID; }
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }

    bool valid() const { return id_ != INVALID; }

  private:
    friend struct Access;
    static constexpr std::int64_t INVALID = -1;
    void close();
    HandleKind kind_ = HandleKind::File;
    std::int64_t id_ = INVALID;
};

class MemoryFile;
class DiskFile;
class Group;
class Dataset;

// An in-memory HDF5 file (core driver, no backing store).
class MemoryFile {
  public:
    MemoryFile() = default;

  private:
    friend struct Access;
    MemoryFile(std::unique_ptr<char> name_tag, Handle handle)
        : name_tag_(std::move(name_tag)), handle_(std::move(handle)) {}
    // The library tells open files apart by name; this allocation's address makes the
    // name unique for as long as the file is open. Declared first, so freed last.
    std::unique_ptr<char> name_tag_;
    Handle handle_;
};

// A file on disk read by the library itself (POSIX driver, read-only).
class DiskFile {
  public:
    DiskFile() = default;

  private:
    friend struct Access;
    explicit DiskFile(Handle handle) : handle_(std::move(handle)) {}
    Handle handle_;
};

// A group, the root group included.
class Group {
  public:
    Group() = default;

  private:
    friend struct Access;
    explicit Group(Handle handle) : handle_(std::move(handle)) {}
    Handle handle_;
};

class Dataset {
  public:
    Dataset() = default;

  private:
    friend struct Access;
    explicit Dataset(Handle handle) : handle_(std::move(handle)) {}
    Handle handle_;
};

}  // namespace navolith::hdf5
