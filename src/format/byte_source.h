#pragma once
// Where the header reader takes its bytes from: a file or a block of memory,
// so the reader can be tested from tables and fuzzed.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace qz {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to `n` bytes into `out`; returns how many were read (fewer only
    // at the end of the data). Throws on a read error.
    virtual std::size_t read(unsigned char* out, std::size_t n) = 0;
    // Bytes consumed so far.
    virtual std::size_t offset() const = 0;
};

class MemoryByteSource : public ByteSource {
  public:
    MemoryByteSource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    explicit MemoryByteSource(const std::vector<unsigned char>& bytes)
        : MemoryByteSource(bytes.data(), bytes.size()) {}
    std::size_t read(unsigned char* out, std::size_t n) override;
    std::size_t offset() const override { return pos_; }

  private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

class FileByteSource : public ByteSource {
  public:
    // Opens `path` for reading; throws with the system's reason on failure.
    explicit FileByteSource(const std::string& path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;
    std::size_t read(unsigned char* out, std::size_t n) override;
    std::size_t offset() const override { return pos_; }

  private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::size_t pos_ = 0;
};

}  // namespace qz
