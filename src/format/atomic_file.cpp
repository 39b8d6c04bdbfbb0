#include "format/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace qz {
namespace {

constexpr std::uint64_t kWritebackStep = 8 << 20;

// `what` and the system's reason for the last failed call.
AtomicFileError failure(const std::string& what) {
    return AtomicFileError(what + ": " + std::strerror(errno));
}

}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
    const std::size_t slash = target_.find_last_of('/');
    const std::string prefix = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    const std::string pattern = prefix + "." + base + ".XXXXXX.part";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd_ = ::mkostemps(buf.data(), 5, O_CLOEXEC);
    if (fd_ < 0) throw failure("Could not create " + target_);
    temp_ = buf.data();
    // mkstemp makes the file private; give it the mode a plain create would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

AtomicFile::~AtomicFile() {
    if (committed_) return;
    if (fd_ >= 0) ::close(fd_);
    ::unlink(temp_.c_str());
}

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
    if (written_ - handed_ >= kWritebackStep) {
        ::sync_file_range(fd_, static_cast<off_t>(handed_), static_cast<off_t>(written_ - handed_),
                          SYNC_FILE_RANGE_WRITE);
        handed_ = written_;
    }
}

void AtomicFile::patch(std::uint64_t offset, const unsigned char* data, std::size_t n) {
    if (::pwrite(fd_, data, n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) {
        throw failure("Could not write " + target_);
    }
}

void AtomicFile::commit() {
    if (::fsync(fd_) != 0) throw failure("Could not write " + target_ + " to disk");
    if (::close(std::exchange(fd_, -1)) != 0) throw failure("Could not write " + target_);
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        throw failure("Could not put " + target_ + " in place");
    committed_ = true;
    sync_directory(directory_of(target_));
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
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
