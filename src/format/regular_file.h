#pragma once
// Opening a file that the program reads as a whole (a .qolm file, a WAV
// input) so that nothing can hang on it: a FIFO, a socket, a device or a
// directory is refused with a message that says what it is, before any open
// that could block. The open itself does not block either (O_NONBLOCK), so a
// FIFO swapped in between the check and the open is caught by the second
// check on the open descriptor.

#include <stdexcept>
#include <string>

namespace qz {

// A path that names something other than a regular file. The message names
// the path  and what it is.
class NotRegularFile : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Opens `path` read-only and returns the descriptor, positioned at 0, in
// blocking mode again for the reads. Throws NotRegularFile for anything but a
// regular file, std::runtime_error with the system's reason when it cannot be
// opened.
int open_regular_file(const std::string& path);

// "a FIFO (named pipe)", "a directory", ... for a st_mode; "" for a regular file.
std::string file_kind(unsigned mode);

// The refusal text for `path` of kind `kind`.
std::string not_regular_message(const std::string& path, const std::string& kind);

}  // namespace qz
