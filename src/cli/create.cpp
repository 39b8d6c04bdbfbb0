// qolm create: one to three WAV files into a .qolm file, with the Creator's own
// conversion code (creator/qolm_writer.h), so both write the same bytes.
//
// Inputs of different rates, bit depths or header lengths are refused by the
// shared writer, as in the Creator; this command also refuses anything but
// integer PCM RIFF/WAVE files and a 4- or 6-channel file among others.
//
// The writer replaces OUT.qolm only once the new file is complete, and an
// interruption between blocks leaves nothing behind.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/console.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "creator/qolm_writer.h"
#include "creator/wav_probe.h"
#include "format/byte_source.h"
#include "format/qolm_channels.h"
#include "format/qolm_header.h"
#include "format/qolm_layout.h"
#include "format/regular_file.h"
#include "format/utf8.h"

namespace qz::cli {
namespace {

// Printed for -h or --help before any other check, so help works without -o or any inputs.
constexpr const char* kHelp =
    "Usage: qolm create -o OUT.qolm [TAG OPTIONS] IN1.wav [IN2.wav [IN3.wav]]\n"
    "\n"
    "Makes a .qolm file the way the Creator does: each input gives a pair of\n"
    "channels (a stereo file its left and right, a mono file its one channel on\n"
    "both), so one, two or three inputs give 2, 4 or 6 channels; a single\n"
    "4- or 6-channel file is copied channel for channel. Samples keep their bit\n"
    "depth. All inputs must be integer PCM WAV files (8, 16 or 24 bits) with\n"
    "the same sample rate (1 Hz to 768 kHz), bit depth and header length, and\n"
    "at least one whole frame each. Only the data chunk's bytes are converted.\n"
    "The first input sets the length; shorter later inputs are padded with\n"
    "silence. OUT.qolm is replaced only once it is complete, and never when it\n"
    "is one of the inputs.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT.qolm  the file to write (required)\n"
    "  --title TEXT           track name\n"
    "  --artist TEXT          artist name\n"
    "  --album TEXT           album name\n"
    "  --year TEXT            year of release\n"
    "  --track TEXT           track number\n"
    "  -h, --help             show this help\n"
    "\n"
    "Tag values are UTF-8 text of at most 255 bytes; trailing blanks are\n"
    "dropped. Without any tag value the file carries no tags.\n"
    "\n"
    "Exit status: 0 when OUT.qolm was written, 1 when an input was refused or\n"
    "the output could not be written, 2 on wrong usage.";

// Holds one probed input: examine fills it, check_inputs and warn_about_lengths read it, and
// creator_request takes the first one's format for the whole output.
struct InputWav {
    std::string path;
    WavHeaderInfo probe;
    std::uint64_t file_size = 0;
    std::uint32_t channel_mask = 0;  // WAVE_FORMAT_EXTENSIBLE's; 0 = none

    std::uint64_t header_length() const { return static_cast<std::uint64_t>(probe.header_length); }
    // The data chunk's bytes when its size can be trusted, else all to the end.
    std::uint64_t sample_bytes() const {
        // For example, a 1000-byte file with a 44-byte header and a data chunk claiming 2000 bytes
        // gives min(956, 2000) = 956. A header longer than the file gives 0.
        const std::uint64_t to_end = file_size > header_length() ? file_size - header_length() : 0;
        return probe.data_bytes ? std::min(to_end, *probe.data_bytes) : to_end;
    }
    std::uint64_t frame_bytes() const {
        // After examine this is never 0, since it refuses unsupported bit depths and channel
        // counts other than 1, 2, 4 and 6, so the divisions by it below are defined.
        return std::uint64_t{probe.channels} * qolm::bytes_per_sample(probe.bit_depth);
    }
};

// Reads n bytes as a little-endian unsigned value, taking the most significant byte first into v;
// bytes 0x10 0x00 give 16.
std::uint64_t le(const unsigned char* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = n; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

// Probes one input as the Creator does, and checks what the Creator does not.
InputWav examine(const std::string& path) {
    InputWav in;
    in.path = path;
    const int fd = open_regular_file(path);  // throws with the reason, never blocks
    // Closes fd on every way out, including the throws of the probe and of refuse below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    {
        // The source lives only inside this scope. The raw bytes are then read with pread, which
        // takes its own offset, so the file position the source left behind does not matter.
        FileByteSource source(fd, path);
        in.file_size = source.size();
        in.probe = probe_wav_header(source, in.file_size);
    }
    // Zero-filled, so any field past the end of a short file reads as 0 instead of leftover bytes.
    unsigned char head[48] = {};
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    auto refuse = [&](const std::string& why) { throw Failure(path + ": " + why); };
    // pread may return fewer than 48 bytes; only the 12 bytes holding the RIFF and WAVE
    // identifiers are required here.
    if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        refuse("not a RIFF/WAVE file");
    }
    const WavHeaderInfo& p = in.probe;
    if (!p.fmt_marker_ok) refuse("no \"fmt \" chunk at byte 12, so its sample format is unknown");
    if (p.fmt_size < 16) refuse("its fmt chunk is only " + std::to_string(p.fmt_size) + " bytes");
    // The format code follows the 8-byte header of the fmt chunk that starts at byte 12.
    std::uint64_t format = le(head + 20, 2);
    // For WAVE_FORMAT_EXTENSIBLE with a full 40-byte fmt chunk, the real format comes from the
    // sub-format at byte 44 and the speaker mask from byte 40. A shorter extensible chunk keeps
    // 0xFFFE and is refused below.
    if (format == 0xFFFE && p.fmt_size >= 40) {
        format = le(head + 44, 2);  // the sub-format
        in.channel_mask = static_cast<std::uint32_t>(le(head + 40, 4));
    }
    if (format != 1) {
        refuse("not integer PCM audio (format code " + std::to_string(format) +
               "); only PCM WAV files can be converted");
    }
    // These are the counts creator_request can express: mono or stereo for each input, or a single
    // whole 4- or 6-channel file.
    if (p.channels != 1 && p.channels != 2 && p.channels != 4 && p.channels != 6) {
        refuse("it has " + std::to_string(p.channels) +
               " channels; WAV files of 1, 2, 4 or 6 channels can be converted");
    }
    if (qolm::bytes_per_sample(p.bit_depth) == 0) {
        refuse("its samples have " + std::to_string(p.bit_depth) +
               " bits; WAV files of 8, 16 or 24 bits can be converted");
    }
    // Only a missing data marker is refused; the probe's notes are printed as warnings and the
    // input is still used.
    if (p.data_marker == WavHeaderInfo::DataMarker::Missing) refuse("no \"data\" chunk found");
    for (const std::string& note : p.notes) warning_line("create", path + ": " + note);
    return in;
}

// Runs after every input has passed examine. A 4- or 6-channel input is allowed only on its own,
// since creator_request sets quadro or hexa only then.
void check_inputs(const std::vector<InputWav>& inputs) {
    if (inputs.size() > 1) {
        for (const InputWav& in : inputs) {
            if (in.probe.channels == 4 || in.probe.channels == 6) {
                throw Failure(in.path + ": a " + std::to_string(in.probe.channels) +
                              "-channel file can only be converted on its own, not with other "
                              "inputs");
            }
        }
    }
}

// Called only once the file is written and the bar cleared, so its warnings describe what the
// output holds.
void warn_about_lengths(const std::vector<InputWav>& inputs) {
    const InputWav& first = inputs.front();
    // The first input's frames are rounded up, so a trailing partial frame counts as one. For
    // example, 10 sample bytes of 4-byte frames give 3 frames and a warning about 2 leftover
    // bytes.
    const std::uint64_t first_frames =
        (first.sample_bytes() + first.frame_bytes() - 1) / first.frame_bytes();
    if (first.sample_bytes() % first.frame_bytes() != 0) {
        warning_line("create", first.path + ": its samples end in a partial frame (" +
                                   std::to_string(first.sample_bytes() % first.frame_bytes()) +
                                   " bytes)");
    }
    for (std::size_t i = 1; i < inputs.size(); ++i) {
        const InputWav& in = inputs[i];
        // Later inputs are rounded down, and one that matches first_frames with no leftover bytes
        // gets no warning. Against the 3 frames above, 12 bytes pass silently, while 8 bytes (2
        // frames) are reported as padded with silence.
        const std::uint64_t frames = in.sample_bytes() / in.frame_bytes();
        if (frames == first_frames && in.sample_bytes() % in.frame_bytes() == 0) continue;
        warning_line("create", in.path + ": it holds " + std::to_string(frames) + " frames, " +
                                   first.path + " " + std::to_string(first_frames) +
                                   "; the first input sets the length" +
                                   (frames < first_frames ? ", the rest of this one is silence"
                                                          : ", the rest of this one is left out"));
    }
}

// Returns an empty string for an absent option. The UTF-8 and length checks are made on the value
// with trailing blanks removed, so those blanks do not count toward the limit.
std::string tag_value(const ParsedArgs& parsed, std::string_view option) {
    const std::string* v = parsed.value(option);
    if (!v) return "";
    const std::string trimmed = trim_trailing_space(*v);
    if (!is_valid_utf8(trimmed)) {
        throw UsageError("the value of --" + std::string(option) + " is not UTF-8 text");
    }
    if (trimmed.size() > qolm::kMaxTagValueLength) {
        throw UsageError("the value of --" + std::string(option) + " is " +
                         std::to_string(trimmed.size()) + " bytes long; a tag holds at most " +
                         std::to_string(qolm::kMaxTagValueLength));
    }
    return *v;
}

// Each field takes the option as the code maps it: --title fills track, and --track fills
// tracknum.
TrackTags tags_of(const ParsedArgs& parsed) {
    TrackTags tags;
    tags.track = tag_value(parsed, "title");
    tags.artist = tag_value(parsed, "artist");
    tags.album = tag_value(parsed, "album");
    tags.year = tag_value(parsed, "year");
    tags.tracknum = tag_value(parsed, "track");
    return tags;
}

// What the Creator would ask for with the inputs probed into slots 1.. in
// order; the checks above made the first input's format everyone's.
CreateRequest creator_request(const std::vector<InputWav>& inputs, const std::string& out_path,
                              const TrackTags& tags) {
    const InputWav& first = inputs.front();
    // Inputs go into the slots in command-line order. quadro and hexa can only be set when there
    // is a single input.
    const bool alone = inputs.size() == 1;
    CreateRequest request;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        request.wav[i] = inputs[i].path;
        request.mono[i] = inputs[i].probe.channels == 1;
    }
    request.quadro = alone && first.probe.channels == 4;
    request.hexa = alone && first.probe.channels == 6;
    // Rate, depth and header length come from the first input; the shared writer refuses inputs
    // that differ from it.
    request.samplerate = first.probe.sample_rate;
    request.bitdepth = first.probe.bit_depth;
    request.headsizewav = first.header_length();
    request.output_path = out_path;
    request.tags = tags;
    if (request.quadro || request.hexa) {
        // The input's speakers in the file's pairs (front, rear, side).
        const qolm::ChannelPlacement placed =
            qolm::place_channels(first.channel_mask, first.probe.channels);
        request.channel_order = placed.order;
        if (!placed.displaced.empty()) {
            std::string names, to;
            for (std::size_t i = 0; i < placed.displaced.size(); ++i) {
                // Separators form "a", "a and b" or "a, b and c". The channel numbers get the same
                // separators, so names and numbers line up.
                const char* sep = i == 0 ? "" : i + 1 == placed.displaced.size() ? " and " : ", ";
                names += sep + placed.displaced[i];
                to += sep + std::to_string(placed.displaced_to[i]);
            }
            warning_line("create", first.path + ": its channel mask names " + names +
                                       ", which are not among a .qolm file's pairs (front, rear, "
                                       "side); " +
                                       (placed.displaced.size() == 1 ? "it becomes channel "
                                                                     : "they become channels ") +
                                       to);
        }
    }
    return request;
}

}  // namespace

// Every usage error is raised before any input is opened: help, the output path, the input count
// and the tag values are checked first, so wrong usage exits with 2 without reading files.
int run_create(const std::vector<std::string>& args) {
    return run_guarded("create", [&] {
        const ParsedArgs parsed = parse_args(args, {{"output", 'o', true},
                                                    {"title", 0, true},
                                                    {"artist", 0, true},
                                                    {"album", 0, true},
                                                    {"year", 0, true},
                                                    {"track", 0, true},
                                                    {"help", 'h', false}});
        if (parsed.has("help")) {
            console_line(kHelp);
            return kExitOk;
        }
        const std::string* out_path = parsed.value("output");
        if (!out_path || out_path->empty()) throw UsageError("no output file given (-o OUT.qolm)");
        if (parsed.positional.empty()) throw UsageError("no input WAV file given");
        if (parsed.positional.size() > 3) {
            throw UsageError("at most three input WAV files, " +
                             std::to_string(parsed.positional.size()) + " given");
        }
        const TrackTags tags = tags_of(parsed);

        std::vector<InputWav> inputs;
        // Inputs are examined in order, and the first refusal stops the run with status 1.
        for (const std::string& path : parsed.positional) inputs.push_back(examine(path));
        check_inputs(inputs);

        const CreateRequest request = creator_request(inputs, *out_path, tags);
        std::vector<std::string> lines;
        // If anything below throws, the destructor erases the bar during unwinding, before
        // run_guarded prints the error line.
        ProgressBar progress("creating");
        CreateCallbacks callbacks;
        // The writer's messages are kept and, if nothing is written, joined with spaces into the
        // Failure text.
        callbacks.line = [&](std::string_view line) { lines.emplace_back(line); };
        callbacks.on_progress = [&](std::uint64_t done, std::uint64_t total) {
            // Throwing Interrupted here stops create_qolm between blocks, and run_guarded turns it
            // into status 1.
            check_interrupted();
            progress.update(done, total);
        };
        const CreateResult result = create_qolm(request, callbacks);
        if (result.outcome != CreateResult::Outcome::Written) {
            std::string why;
            for (const std::string& l : lines) why += (why.empty() ? "" : " ") + l;
            throw Failure("nothing written: " + why);
        }
        progress.finish();
        warn_about_lengths(inputs);

        // The duration comes from what was written. For example, 1,764,000 data bytes of 2
        // channels at 16 bits (4-byte frames) and 44100 Hz give 441,000 frames, which is 10
        // seconds, printed as "0m 10s".
        const std::uint64_t frame_bytes =
            std::uint64_t{result.channels} * qolm::bytes_per_sample(request.bitdepth);
        const long double seconds = static_cast<long double>(result.data_bytes) /
                                    static_cast<long double>(frame_bytes) /
                                    static_cast<long double>(request.samplerate);
        // The output name goes through printable_bytes, like the error lines, so odd bytes in it
        // are not sent raw to the terminal.
        console_line(printable_bytes(*out_path) + ": " + std::to_string(result.channels) +
                     " channels, " + std::to_string(request.bitdepth) + " bits, " +
                     std::to_string(request.samplerate) + " Hz, " + std::to_string(result.frames) +
                     " frames (" + minutes_seconds(seconds) + ")");
        return kExitOk;
    });
}

}  // namespace qz::cli
