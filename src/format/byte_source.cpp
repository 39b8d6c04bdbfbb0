/*
 * Implements the two byte sources the header reader takes its bytes from: a memory block, read by
 * copying from a cursor, and a regular file, read through a stdio stream over a descriptor. Each
 * source keeps its own count of bytes consumed, which read() moves, seek() sets and offset()
 * reports.
 */
#include "format/byte_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "format/regular_file.h"

namespace qz {

std::size_t MemoryByteSource::read(unsigned char* out, std::size_t n) {
    // seek() may put the cursor past the end, so the remaining count is taken only below the size.
    // For example, size 10 and position 12 give 0 bytes rather than a wrapped, huge count.
    const std::size_t count = pos_ < size_ ? std::min(n, size_ - pos_) : 0;
    if (count > 0) std::memcpy(out, data_ + pos_, count);
    pos_ += count;
    return count;
}

bool MemoryByteSource::seek(std::size_t offset) {
    pos_ = offset;
    return true;
}

FileByteSource::FileByteSource(const std::string& path) : path_(path) {
    const int fd = open_regular_file(path);
    file_ = ::fdopen(fd, "rb");
    if (!file_) {
        // errno is saved first because close() may change it before the message is built.
        const int err = errno;
        ::close(fd);
        throw std::runtime_error("cannot open '" + path + "': " + std::strerror(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
}

FileByteSource::FileByteSource(int fd, const std::string& path) : path_(path) {
    // A duplicate, so that closing the stream leaves the caller's descriptor.
    const int dup = ::dup(fd);
    file_ = dup < 0 ? nullptr : ::fdopen(dup, "rb");
    if (!file_) {
        if (dup >= 0) ::close(dup);
        throw std::runtime_error("cannot read '" + path + "': " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
    // The duplicate shares its file position with the caller's descriptor, so this rewind starts
    // reading at byte 0 whatever the caller had read.
    seek(0);
}

FileByteSource::~FileByteSource() {
    if (file_) std::fclose(file_);
}

std::size_t FileByteSource::read(unsigned char* out, std::size_t n) {
    const std::size_t count = std::fread(out, 1, n, file_);
    // A short count at the end of the file is normal; only a stream error throws.
    if (count < n && std::ferror(file_)) {
        throw std::runtime_error("cannot read '" + path_ + "': " + std::strerror(errno));
    }
    pos_ += count;
    return count;
}

bool FileByteSource::seek(std::size_t offset) {
    if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    pos_ = offset;
    return true;
}

}  // namespace qz
