#include "format/byte_source.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qz {

std::size_t MemoryByteSource::read(unsigned char* out, std::size_t n) {
    const std::size_t count = std::min(n, size_ - pos_);
    if (count > 0) std::memcpy(out, data_ + pos_, count);
    pos_ += count;
    return count;
}

FileByteSource::FileByteSource(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        throw std::runtime_error("cannot open '" + path + "': " + std::strerror(errno));
    }
}

FileByteSource::~FileByteSource() {
    if (file_) std::fclose(file_);
}

std::size_t FileByteSource::read(unsigned char* out, std::size_t n) {
    const std::size_t count = std::fread(out, 1, n, file_);
    if (count < n && std::ferror(file_)) {
        throw std::runtime_error("cannot read '" + path_ + "': " + std::strerror(errno));
    }
    pos_ += count;
    return count;
}

}  // namespace qz
