#pragma once
// A file written under a temporary name beside its target and put in place of
// the target only by commit(), once it is complete and synced to disk. Dropped
// uncommitted (a failure, an interruption), it removes the temporary file and
// leaves an existing target untouched: a reader never sees half a file.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qz {

// Any failure to create, write, sync or rename; the text names the target.
class AtomicFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class AtomicFile {
  public:
    // Creates ".<name>.XXXXXX.part" in the target's folder, with the mode a
    // plain create would give.
    explicit AtomicFile(std::string target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends. Every few megabytes the data written so far is handed to the
    // disk, so that the final sync has little left to wait for.
    void write(const unsigned char* data, std::size_t n);
    // Overwrites bytes already written.
    void patch(std::uint64_t offset, const unsigned char* data, std::size_t n);
    // Syncs, closes and renames over the target, then syncs the folder.
    void commit();

    const std::string& target() const { return target_; }

  private:
    std::string target_, temp_;
    int fd_ = -1;
    bool committed_ = false;
    std::uint64_t written_ = 0, handed_ = 0;
};

// The folder part of a path ("." for a bare name, "/" for a file in the root).
std::string directory_of(const std::string& path);
// Syncs a folder so that a rename in it survives a crash; best effort.
void sync_directory(const std::string& dir);

}  // namespace qz
