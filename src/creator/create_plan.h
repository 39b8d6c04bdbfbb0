#pragma once
// Deciding a .qolm write apart from doing it. plan_create() turns a request
// and what opening its inputs showed (their sizes) into a plan: the channel
// count, the output's name and path, the header bytes, which input feeds which
// output channels and how many frames are converted, and every console line
// and refusal of the run. It touches no file, so each decision can be checked
// from a table; the writer (qolm_writer.cpp) then only carries the plan out.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "creator/create_request.h"
#include "creator/wav_probe.h"

namespace qz {

// What opening one slot's file showed.
struct InputFile {
    std::uint64_t size = 0;  // bytes, header included
    std::string error;       // why it cannot be opened or read; "" = it can
    // Its header as probed when the run starts; none when it was not probed
    // (the plan then trusts the request's format values for it).
    std::optional<WavHeaderInfo> probe;
};

// Sample rates a .qolm file is written with.
inline constexpr std::uint64_t kMinSampleRate = 1;
inline constexpr std::uint64_t kMaxSampleRate = 768000;

// How a WAV sample becomes a .qolm sample. Both are integers of the same width;
// WAV stores them little-endian, .qolm big-endian, and 8-bit WAV samples are
// unsigned with silence at 128 where .qolm ones are signed.
enum class SampleConversion {
    Recentre8,  // 1 byte: re-centred to signed
    Swap16,     // 2 bytes: byte order reversed
    Swap24,     // 3 bytes: byte order reversed
};

// One input's part in the output.
struct InputRole {
    std::size_t slot = 0;  // 0-based slot it came from
    std::string path;
    unsigned samples_per_frame = 2;  // read per output frame: 1 (mono), 2, 4 or 6
    unsigned first_channel = 0;      // 0-based output channel of its first sample
    unsigned channels = 2;           // output channels it feeds from first_channel on
    // Bytes skipped at its start: where its samples begin.
    std::uint64_t header = 0;
    // Bytes of its samples the conversion reads: up to the run's frame count.
    std::uint64_t read_bytes = 0;
    // Written frames in which it lacks samples (it ends before them): those
    // samples are written as 0.
    std::uint64_t pad_frames = 0;
    // Bytes of its samples that no written frame carries (it runs longer).
    std::uint64_t cut_bytes = 0;

    // A mono input: its one sample goes to both channels of its pair.
    bool spread() const { return samples_per_frame < channels; }
};

struct CreatePlan {
    // Refuse: the inputs cannot make a file; the lines say why.
    // Fail: the run cannot be done; after the lines, `error` says why.
    enum class Verdict { Write, Refuse, Fail };
    Verdict verdict = Verdict::Refuse;
    // Console lines due before the output is created, in order.
    std::vector<std::string> lines;
    std::string error;

    unsigned channels = 0;
    std::string file_name;  // without directory
    std::string path;       // as printed: customdir + "/" + file_name, or file_name
    // The header length of the request (the override, else the last probe's):
    // skipped at the start of every input whose own samples were not found
    // by walking its chunks.
    std::uint64_t wav_header = 0;
    SampleConversion conversion = SampleConversion::Swap16;
    unsigned bytes_per_sample = 0;
    std::vector<InputRole> inputs;  // first, second, third input
    // As CreateRequest::channel_order, kept only when it orders every channel.
    std::vector<unsigned> channel_order;
    // Frames the conversion runs over: the first input's, a partial last one
    // included. Of these, the last is not written when its channel 1 or 2
    // sample has no bytes; frames_written counts the ones that are.
    std::uint64_t frames = 0;
    std::uint64_t frames_written = 0;
    std::vector<unsigned char> header;  // the whole header, tags and "leaf" included
    std::string exported_line;          // printed once the file is in place
};

// Plans a run. `files` holds what opening each filled slot showed (entries of
// empty slots are not looked at).
CreatePlan plan_create(const CreateRequest& request, const std::array<InputFile, 3>& files);

// Frames the first input yields from `bytes` of samples: whole frames, and a
// last, partial frame when its reads for channels 1 and 2 both get bytes.
std::uint64_t frames_written_from(std::uint64_t bytes, unsigned samples_per_frame,
                                  unsigned bytes_per_sample);

// Printed when the first input ends inside the frame being converted.
inline constexpr std::string_view kRanShortLine =
    "Breaking, no more data to read/write (1 createqolm())";

}  // namespace qz
