#pragma once
// A file written under a temporary name beside its target and put in place of
// the target only by commit(), once it is complete and synced to disk. Dropped
// uncommitted (a failure, an interruption), it removes the temporary file and
// leaves an existing target untouched: a reader never sees half a file.
//
// The target is what the path leads to: a symbolic link (or a chain of them)
// is written through, so the link stays and the file it points to gets the new
// content. A replaced file keeps its permission bits and, where the system
// allows, its group. A target with more than one hard link is rewritten in
// place once the complete new content is on disk, so every name of it sees the
// new file. A target that exists but is not a regular file (a directory, a
// FIFO, a device) is refused.
//
// The temporary file is visible and says what it is: "<target name>.<pid>.
// <random>.part", with the target's name cut to a few dozen bytes so that the
// whole stays short whatever the target's name. The writer holds a lock on it;
// a run killed half-way leaves it unlocked, and the next write to the same
// target removes such leftovers.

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
    explicit AtomicFile(std::string target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends. Every few megabytes the data written so far is handed to the
    // disk, so that the final sync has little left to wait for.
    void write(const unsigned char* data, std::size_t n);
    // Overwrites bytes already written.
    void patch(std::uint64_t offset, const unsigned char* data, std::size_t n);
    // Syncs, closes and renames over the target (or, for a hard-linked
    // target, copies into it), then syncs the folder.
    void commit();

    const std::string& target() const { return target_; }
    // The file the path leads to, through symbolic links.
    const std::string& final_target() const { return final_; }
    const std::string& temporary() const { return temp_; }

  private:
    void copy_into_target();

    std::string target_, final_, temp_;
    int fd_ = -1;
    bool committed_ = false;
    bool keep_temp_ = false;
    bool in_place_ = false;  // the target has other hard links
    std::uint64_t written_ = 0, handed_ = 0;
};

// The file a path leads to: symbolic links followed (relative ones from the
// link's own folder) until a name that is not a link or does not exist.
// Throws AtomicFileError for a loop of links.
std::string resolve_links(const std::string& path);

// Refuses (AtomicFileError) to write `target` when it leads to the very file
// open as `input_fd` (same device and inode: the same name, a link to it or a
// hard link). `input_path` names the input in the message.
void refuse_writing_onto(const std::string& target, int input_fd, const std::string& input_path);

// The temporary name's stem for a target's file name: the name itself, cut
// at a character boundary to at most kTempStemBytes bytes.
inline constexpr std::size_t kTempStemBytes = 64;
std::string temp_stem(const std::string& file_name);

// The folder part of a path ("." for a bare name, "/" for a file in the root).
std::string directory_of(const std::string& path);
// Syncs a folder so that a rename in it survives a crash; best effort.
void sync_directory(const std::string& dir);

}  // namespace qz
