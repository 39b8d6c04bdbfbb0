#pragma once
// Where the header reader takes its bytes from: a file or a block of memory,
// so the reader can be tested from tables and fuzzed.

#include <cstddef>
#include <cstdint>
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
    // Goes to `offset` from the start (reads past the end then give nothing).
    // Returns false when the source cannot be repositioned.
    virtual bool seek(std::size_t offset) = 0;
};

class MemoryByteSource : public ByteSource {
  public:
    MemoryByteSource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    explicit MemoryByteSource(const std::vector<unsigned char>& bytes)
        : MemoryByteSource(bytes.data(), bytes.size()) {}
    std::size_t read(unsigned char* out, std::size_t n) override;
    std::size_t offset() const override { return pos_; }
    bool seek(std::size_t offset) override;

  private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A regular file. Anything else (a FIFO, a device, a directory) is refused
// before it is opened, so a read can never wait for a writer.
class FileByteSource : public ByteSource {
  public:
    // Opens `path` for reading; throws NotRegularFile (regular_file.h) for
    // what is not a regular file, and std::runtime_error with the system's
    // reason when it cannot be opened.
    explicit FileByteSource(const std::string& path);
    // Reads through an open descriptor, which it does not close; `path`
    // names it in messages.
    FileByteSource(int fd, const std::string& path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;
    std::size_t read(unsigned char* out, std::size_t n) override;
    std::size_t offset() const override { return pos_; }
    bool seek(std::size_t offset) override;
    // The file's size when it was opened.
    std::uint64_t size() const { return size_; }

  private:
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    std::string path_;
    std::size_t pos_ = 0;
};

}  // namespace qz
