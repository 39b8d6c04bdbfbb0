/*
 * Opens a file for reading only when it is a regular file. The path is checked with stat, opened
 * without blocking, checked again on the descriptor, and then switched back to blocking reads.
 * Anything else is refused through NotRegularFile, with text built from file_kind and
 * not_regular_message; other failures carry strerror's text.
 */
#include "format/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qz {

std::string file_kind(unsigned mode) {
    // S_IFMT keeps only the type bits, so permission bits never change the kind; an unlisted type
    // gets the generic text.
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "";
        case S_IFIFO:
            return "a FIFO (named pipe)";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFDIR:
            return "a directory";
        default:
            return "not a regular file";
    }
}

std::string not_regular_message(const std::string& path, const std::string& kind) {
    return "'" + path + "' is " + kind + ", not a regular file; only regular files can be opened";
}

int open_regular_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw std::runtime_error("cannot open '" + path + "': " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode))
        throw NotRegularFile(not_regular_message(path, file_kind(st.st_mode)));
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open '" + path + "': " + std::strerror(errno));
    }
    // The path may have been replaced between stat and open.
    if (::fstat(fd, &st) != 0) {
        // errno is saved first because close may overwrite it before the message is built.
        const int err = errno;
        ::close(fd);
        throw std::runtime_error("cannot read '" + path + "': " + std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw NotRegularFile(not_regular_message(path, file_kind(st.st_mode)));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace qz
