#pragma once

#include <filesystem>
#include <utility>

#include "base/error.hpp"

namespace tovrick::platform {

// An exclusive lock between processes on a lock file, held until the handle is dropped.
class FileLock {
public:
    // Blocks until the lock is ours; creates the lock file when it is missing.
    static Result<FileLock> acquire(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace tovrick::platform
