#pragma once
// The .qolm writer: turns one to three WAV inputs (stereo pairs, mono files
// spread over a pair, or one 4- or 6-channel file) into one 2-, 4- or
// 6-channel .qolm file with optional track tags.
//
// Every decision of a run is made first, without touching a file
// (create_plan.h); the writer then opens the inputs, writes the planned header
// and converts the frames. The Creator tab and the command-line tool run the
// very same code and write byte-identical files. It streams: inputs are read
// and the output written in large blocks, so memory use does not depend on the
// length of the inputs.
//
// Nothing is lost on failure: the file is written through an AtomicFile
// (format/atomic_file.h), put in place only once it is complete and synced.
// On any failure an existing file of the target name is left as it was. An
// output that is one of the inputs is refused before anything is written.
//
// Every input is probed again when the run starts, through the descriptor the
// copy reads: inputs whose sample rate, bit depth or header length differ from
// the run's are refused rather than turned into noise, and only the bytes of
// each input's data chunk are converted when its size can be trusted.

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "creator/create_request.h"

namespace qz {

struct CreateCallbacks {
    // Console lines of the run; by default the program's console.
    std::function<void(std::string_view)> line;
    // Called once the inputs are open and the output is being written.
    std::function<void()> on_started;
    // Frames converted so far, of the total planned; called after each block.
    std::function<void(std::uint64_t done, std::uint64_t total)> on_progress;
    // Looked at after each block: once true, the run ends with CreateCancelled
    // (the temporary file is removed, an older file is left as it was).
    const std::atomic<bool>* cancel = nullptr;
};

struct CreateResult {
    // Refused: the inputs cannot make a file (no slot filled, or more inputs
    // after a 4- or 6-channel probe); the reason was printed, nothing written.
    enum class Outcome { Written, Refused };
    Outcome outcome = Outcome::Refused;
    std::string file_name;  // without directory
    std::string path;       // as printed: customdir + "/" + file_name, or file_name
    unsigned channels = 0;
    std::uint64_t frames = 0;      // frames written
    std::uint64_t data_bytes = 0;  // the data size field = sample bytes written
    std::uint64_t header_length = 0;
};

// Thrown for a run that cannot be done or that failed: unsupported bit depth,
// a sample rate outside 1 Hz to 768 kHz, inputs that do not match, an input
// without a whole frame, a tag value over 255 bytes, an input that cannot be
// opened or read (or is not a regular file), an output that is an input or
// cannot be written. The message says what failed. No file is left behind.
class CreateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Thrown when the run was cancelled through CreateCallbacks::cancel.
class CreateCancelled : public CreateError {
  public:
    CreateCancelled() : CreateError("Creating was cancelled") {}
};

CreateResult create_qolm(const CreateRequest& request, const CreateCallbacks& callbacks = {});

}  // namespace qz
