/*
 * Writes a file through a locked temporary in the target's directory and puts the content in place
 * at commit. The constructor resolves symbolic links so the real file is replaced rather than the
 * link. It also sweeps away temporaries left by dead writers and creates a uniquely named
 * temporary that it holds under flock. Data goes in through write (sequential, with periodic
 * writeback requests) and patch (positional). commit syncs the temporary, then either renames it
 * over the target or, when the target has several hard links, copies the content into the target
 * so every link sees it. Without a commit, the destructor closes and removes the temporary unless
 * a failed copy chose to keep it.
 */
#include "format/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace qz {
namespace {

// 8 << 20 = 8,388,608 bytes: after each such amount, write asks the kernel to start writeback, so
// commit's fsync has less left to flush.
constexpr std::uint64_t kWritebackStep = 8 << 20;
constexpr int kMaxLinks = 40;  // as the kernel's own limit for a path
// These two constants must match both the names built in the constructor and the test in
// is_temp_of.
constexpr std::string_view kTempSuffix = ".part";
constexpr std::size_t kRandomChars = 6;

// `what` and the system's reason for the last failed call.
AtomicFileError failure(const std::string& what) {
    // Reads errno at once, so it must be called before anything else can change it;
    // copy_into_target saves and restores errno for this reason.
    return AtomicFileError(what + ": " + std::strerror(errno));
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& dir, const std::string& name) {
    // Avoids "//name" for files in the root.
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Uses one generator per thread, seeded once.
std::string random_chars() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 gen{std::random_device{}()};
    // sizeof kAlphabet is 63 including the terminating zero, so picks run from 0 to 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string s;
    for (std::size_t i = 0; i < kRandomChars; ++i) s += kAlphabet[pick(gen)];
    return s;
}

bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether `name` is a temporary file of a target with this stem:
// "<stem>.<digits>.<6 letters or digits>.part".
bool is_temp_of(const std::string& name, const std::string& stem) {
    // Shortest possible name. For stem "song.wav" it is 8 + 1 + 1 digit + 1 + 6 + 5 = 22.
    const std::size_t fixed = stem.size() + 1 + 1 + 1 + kRandomChars + kTempSuffix.size();
    if (name.size() < fixed || name.compare(0, stem.size(), stem) != 0 ||
        name[stem.size()] != '.' ||
        name.compare(name.size() - kTempSuffix.size(), kTempSuffix.size(), kTempSuffix) != 0) {
        return false;
    }
    // For "song.wav.4711.aB3xY9.part" this is "4711.aB3xY9": the dot is at 4 and 11 − 4 − 1 = 6
    // characters follow it.
    const std::string middle =
        name.substr(stem.size() + 1, name.size() - stem.size() - 1 - kTempSuffix.size());
    const std::size_t dot = middle.find('.');
    // A dot at 0 means there are no digits.
    if (dot == 0 || dot == std::string::npos || middle.size() - dot - 1 != kRandomChars) {
        return false;
    }
    for (std::size_t i = 0; i < dot; ++i) {
        if (middle[i] < '0' || middle[i] > '9') return false;
    }
    for (std::size_t i = dot + 1; i < middle.size(); ++i) {
        if (!is_alnum(middle[i])) return false;
    }
    return true;
}

// Removes the temporary files of earlier writes to a target of this stem
// whose writer is gone: a live writer holds a lock on its file, and the
// system drops that lock when the process ends, however it ends.
void remove_leftovers(const std::string& dir, const std::string& stem) {
    // An unreadable directory skips the sweep without error.
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const int dfd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (!is_temp_of(name, stem)) continue;
        // O_NOFOLLOW skips links with temp-like names, and O_NONBLOCK keeps a FIFO from hanging
        // the open; the S_ISREG check then passes over both.
        const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // A non-blocking lock succeeds only when no other open description holds it, including
        // another writer in this process. The file is unlinked while the lock is held.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(dfd, name.c_str(), 0);
        }
        ::close(fd);
    }
    ::closedir(d);
}

}  // namespace

// Names longer than kTempStemBytes are cut. If the cut lands on the second byte of "é" (0xC3
// 0xA9), 0xA9 & 0xC0 == 0x80, so the cut moves back and drops the whole character.
std::string temp_stem(const std::string& file_name) {
    if (file_name.size() <= kTempStemBytes) return file_name;
    std::size_t cut = kTempStemBytes;
    // Not inside a UTF-8 sequence: back off over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(file_name[cut]) & 0xC0) == 0x80) --cut;
    return file_name.substr(0, cut);
}

// Follows a chain of links on the last path component for up to 41 lookups. It returns the first
// path that is not a link or cannot be examined, so a target that does not yet exist comes back
// unchanged. Relative link text is joined to the link's own directory.
std::string resolve_links(const std::string& path) {
    std::string p = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        // A reported size of 0 falls back to 255. readlink adds no terminator, so only n bytes are
        // used.
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0) throw failure("Could not follow the link " + p);
        const std::string to(buf.data(), static_cast<std::size_t>(n));
        p = !to.empty() && to[0] == '/' ? to : join(directory_of(p), to);
    }
    errno = ELOOP;
    throw failure("Could not follow the links of " + path);
}

// Same device and inode means the same file, even under another path or hard link. A target that
// does not exist passes.
void refuse_writing_onto(const std::string& target, int input_fd, const std::string& input_path) {
    struct stat out {
    }, in{};
    if (::stat(target.c_str(), &out) != 0 || ::fstat(input_fd, &in) != 0) return;
    if (out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
        throw AtomicFileError("Refusing to write " + target + ": it is the input " + input_path +
                              " itself, which would be lost; choose another output file");
    }
}

AtomicFile::AtomicFile(std::string target)
    : target_(std::move(target)), final_(resolve_links(target_)) {
    struct stat st {};
    const bool exists = ::stat(final_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        throw AtomicFileError("Could not write " + target_ +
                              ": it exists and is not a regular file");
    }
    // Renaming would detach this name from the file's other hard links, so such a target is
    // overwritten in place instead.
    in_place_ = exists && st.st_nlink > 1;
    const std::string dir = directory_of(final_);
    const std::string stem = temp_stem(base_of(final_));
    remove_leftovers(dir, stem);

    const std::string prefix = join(dir, stem) + "." + std::to_string(::getpid()) + ".";
    // Retries up to 100 times, both on a name collision and when the lock step fails.
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temp_ = prefix + random_chars() + std::string(kTempSuffix);
        // 0666 less the umask, as a plain create would give.
        fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            if (errno == EEXIST && attempt < 100) continue;
            throw failure("Could not create " + target_);
        }
        // Marks the file as in use; a leftover sweep that got in between the
        // create and the lock has removed it, so start again.
        struct stat mine {};
        // A link count of 0 means another process's sweep unlinked the file between the create and
        // the lock.
        if (::flock(fd_, LOCK_EX) != 0 || ::fstat(fd_, &mine) != 0 || mine.st_nlink == 0) {
            ::close(std::exchange(fd_, -1));
            if (attempt >= 100) throw failure("Could not create " + target_);
        }
    }
    if (exists) {
        // The replaced file's group (where the owner may set it) and mode.
        (void)::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
        // The error is built before close and unlink, so it carries fchmod's reason; no temporary
        // is left behind.
        if (::fchmod(fd_, st.st_mode & 07777) != 0) {
            const AtomicFileError e =
                failure("Could not give " + temp_ + " the mode of " + target_);
            ::close(std::exchange(fd_, -1));
            ::unlink(temp_.c_str());
            throw e;
        }
    }
}

// After commit nothing remains to clean up.
AtomicFile::~AtomicFile() {
    if (committed_) return;
    if (fd_ >= 0) ::close(fd_);
    if (!keep_temp_) ::unlink(temp_.c_str());
}

// Loops over partial writes and restarts on EINTR.
void AtomicFile::write(const unsigned char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::write(fd_, data, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw failure("Could not write " + target_);
        }
        data += r;
        n -= static_cast<std::size_t>(r);
        written_ += static_cast<std::uint64_t>(r);
    }
    // With 1 MiB writes, the eighth write brings the unhanded amount to 8 MiB and starts writeback
    // of that range.
    if (written_ - handed_ >= kWritebackStep) {
        ::sync_file_range(fd_, static_cast<off_t>(handed_), static_cast<off_t>(written_ - handed_),
                          SYNC_FILE_RANGE_WRITE);
        handed_ = written_;
    }
}

// Writes at an absolute offset without moving the position that write uses. A short write counts
// as a failure.
void AtomicFile::patch(std::uint64_t offset, const unsigned char* data, std::size_t n) {
    if (::pwrite(fd_, data, n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) {
        throw failure("Could not write " + target_);
    }
}

void AtomicFile::copy_into_target() {
    // The new content is complete on disk; from here a failure keeps it.
    keep_temp_ = true;
    const std::string kept = "; the complete new file is kept as " + temp_;
    // Opened without O_TRUNC: the old content is overwritten and cut to the new length only after
    // the whole copy.
    const int out = ::open(final_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0) throw failure("Could not write " + target_ + kept);
    std::vector<unsigned char> buf(1 << 20);
    std::uint64_t done = 0;
    bool ok = true;
    while (ok) {
        const ssize_t r = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            ok = r == 0;
            break;
        }
        ok = ::pwrite(out, buf.data(), static_cast<std::size_t>(r), static_cast<off_t>(done)) == r;
        done += static_cast<std::uint64_t>(r);
    }
    ok = ok && ::ftruncate(out, static_cast<off_t>(done)) == 0 && ::fsync(out) == 0;
    // errno is saved before close, so the reported reason is the copy's failure, not close's.
    const int err = errno;
    ok = ::close(out) == 0 && ok;
    if (!ok) {
        errno = err;
        throw failure("Could not write " + target_ + kept);
    }
    ::close(std::exchange(fd_, -1));
    ::unlink(temp_.c_str());
    keep_temp_ = false;
}

// The fsync comes first, so the target is never replaced by content that is not yet on disk.
void AtomicFile::commit() {
    if (::fsync(fd_) != 0) throw failure("Could not write " + target_ + " to disk");
    if (in_place_) {
        copy_into_target();
    } else {
        if (::close(std::exchange(fd_, -1)) != 0) throw failure("Could not write " + target_);
        if (::rename(temp_.c_str(), final_.c_str()) != 0)
            throw failure("Could not put " + target_ + " in place");
    }
    committed_ = true;
    // Syncs the directory so the rename survives a crash; its errors are ignored.
    sync_directory(directory_of(final_));
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // A bare name lies in ".", and a name right after the leading slash lies in "/".
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void sync_directory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace qz
