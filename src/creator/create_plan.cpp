#include "creator/create_plan.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "format/qolm_layout.h"

namespace qz {
namespace {

// The filled slots in order, except that with slot 1 empty and slots 2 and 3
// filled, slot 3 comes first.
std::vector<std::size_t> compact_slots(const std::array<std::string, 3>& wav) {
    std::vector<std::size_t> slots;
    for (std::size_t s = 0; s < wav.size(); ++s) {
        if (!wav[s].empty()) slots.push_back(s);
    }
    if (slots.size() == 2 && slots[0] == 1 && slots[1] == 2) std::swap(slots[0], slots[1]);
    return slots;
}

CreatePlan refuse(CreatePlan plan, std::vector<std::string> lines) {
    plan.verdict = CreatePlan::Verdict::Refuse;
    plan.lines = std::move(lines);
    return plan;
}

CreatePlan fail(CreatePlan plan, std::string error) {
    plan.verdict = CreatePlan::Verdict::Fail;
    plan.error = std::move(error);
    return plan;
}

// The lines refusing a run that cannot make a file at all; none when it can.
std::vector<std::string> refusal(std::size_t inputs, const CreateRequest& request) {
    if (inputs == 0) {
        return {"Error. Please select 1 to 3 .wav files to create your .qolm file.",
                "They should each be the same exact size"};
    }
    if (inputs == 1 || (!request.quadro && !request.hexa)) return {};
    return {"NUMCHAN SETTING ISSUE",
            request.quadro
                ? "Can only convert 4 channel wav into 4 channel .qolm. Not add any more wavs."
                : "Can only convert 6 channel wav into 6 channel .qolm. Not add any more wavs."};
}

unsigned channel_count(std::size_t inputs, const CreateRequest& request) {
    if (inputs > 1) return static_cast<unsigned>(inputs) * 2;
    return request.quadro ? 4 : request.hexa ? 6 : 2;
}

void name_output(CreatePlan& plan, const CreateRequest& request) {
    if (!request.output_path.empty()) {
        plan.path = request.output_path;
        const std::size_t slash = plan.path.find_last_of('/');
        plan.file_name = slash == std::string::npos ? plan.path : plan.path.substr(slash + 1);
        return;
    }
    const std::string n = std::to_string(plan.channels);
    const std::string qolmname = trim_trailing_space(request.qolmname);
    if (qolmname.empty()) {
        plan.lines.push_back("You did not specify a name for your .qolm file.");
        plan.lines.push_back("Exporting as untitled." + n + ".qolm.");
        plan.file_name = "untitled." + n + ".qolm";
    } else {
        plan.file_name = qolmname + "." + n + ".qolm";
    }
    plan.path =
        request.customdir.empty() ? plan.file_name : request.customdir + "/" + plan.file_name;
}

// The tag values, trimmed, in the file order of their records: trck, arti,
// albm, year, tnum.
std::array<std::string, 5> tag_values(const TrackTags& tags) {
    return {trim_trailing_space(tags.track), trim_trailing_space(tags.artist),
            trim_trailing_space(tags.album), trim_trailing_space(tags.year),
            trim_trailing_space(tags.tracknum)};
}

// Why the request's format or tags cannot be written, or "" when they can.
std::string unwritable(const CreateRequest& request, const std::array<std::string, 5>& tags) {
    if (qolm::bytes_per_sample(request.bitdepth) == 0) {
        return "Bit depth " + std::to_string(request.bitdepth) +
               " is not supported; wav files of 8, 16 or 24 bits can be converted.";
    }
    if (request.samplerate < kMinSampleRate || request.samplerate > kMaxSampleRate) {
        return "A sample rate of " + std::to_string(request.samplerate) +
               " Hz cannot be written; wav files of 1 Hz to 768 kHz can be converted.";
    }
    static constexpr std::array<std::string_view, 5> kWhat = {"track name", "artist name",
                                                              "album name", "year", "track number"};
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (tags[i].size() > qolm::kMaxTagValueLength) {
            return "The " + std::string(kWhat[i]) + " is " + std::to_string(tags[i].size()) +
                   " bytes long; a tag can hold at most 255 bytes.";
        }
    }
    return "";
}

SampleConversion conversion_for(unsigned bytes_per_sample) {
    return bytes_per_sample == 1   ? SampleConversion::Recentre8
           : bytes_per_sample == 2 ? SampleConversion::Swap16
                                   : SampleConversion::Swap24;
}

// Each input feeds a pair of channels in input order, one sample twice when it
// is mono; a lone input of a 4- or 6-channel probe feeds them all.
std::vector<InputRole> assign_roles(const CreateRequest& request,
                                    const std::vector<std::size_t>& slots, unsigned channels) {
    std::vector<InputRole> roles;
    for (std::size_t slot : slots) {
        InputRole role;
        role.slot = slot;
        role.path = request.wav[slot];
        role.samples_per_frame = request.mono[slot] ? 1 : 2;
        role.first_channel = static_cast<unsigned>(roles.size()) * 2;
        roles.push_back(role);
    }
    if (roles.size() == 1 && channels > 2) {
        roles[0].samples_per_frame = channels;
        roles[0].channels = channels;
    }
    return roles;
}

// Whether the probe found the input's samples by its chunks ("data" after
// fmt, or a walk over the chunks between): then its header length is its own
// and sure, whatever the other inputs' are.
bool walked(const WavHeaderInfo& probe) {
    return probe.data_marker == WavHeaderInfo::DataMarker::Direct ||
           probe.data_marker == WavHeaderInfo::DataMarker::Walked;
}

// Where an input's samples begin: the manual override for every input;
// else its own header length when its chunks were walked; else the
// request's.
std::uint64_t input_header(const CreatePlan& plan, const CreateRequest& request,
                           const InputFile& file) {
    if (request.manualheader != 0 || !file.probe || !walked(*file.probe)) return plan.wav_header;
    return static_cast<std::uint64_t>(file.probe->header_length);
}

// Bytes of samples an input holds from its skipped header on: its data
// chunk's when the probe could trust that chunk's size and the skip is the
// input's own header length, else all to the end of the file.
std::uint64_t sample_bytes(const InputRole& role, const InputFile& file) {
    const std::uint64_t to_end = file.size > role.header ? file.size - role.header : 0;
    if (!file.probe || !file.probe->data_bytes ||
        static_cast<std::uint64_t>(file.probe->header_length) != role.header) {
        return to_end;
    }
    return std::min(to_end, *file.probe->data_bytes);
}

// How far each input reaches into the run that its first input sets.
void measure_inputs(CreatePlan& plan, const std::array<InputFile, 3>& files) {
    const unsigned bps = plan.bytes_per_sample;
    const InputRole& first = plan.inputs.front();
    const std::uint64_t first_bytes = sample_bytes(first, files[first.slot]);
    const std::uint64_t first_frame = std::uint64_t{first.samples_per_frame} * bps;
    plan.frames = (first_bytes + first_frame - 1) / first_frame;
    plan.frames_written = frames_written_from(first_bytes, first.samples_per_frame, bps);
    for (InputRole& role : plan.inputs) {
        const std::uint64_t bytes = sample_bytes(role, files[role.slot]);
        const std::uint64_t frame = std::uint64_t{role.samples_per_frame} * bps;
        role.read_bytes = std::min(bytes, plan.frames * frame);
        role.pad_frames = plan.frames_written - std::min(plan.frames_written, bytes / frame);
        role.cut_bytes = bytes - std::min(bytes, plan.frames_written * frame);
    }
}

// Inputs are compared by whole file size, as a quick check that they were
// cut to the same length.
void warn_about_lengths(CreatePlan& plan, const std::array<InputFile, 3>& files) {
    std::vector<std::uint64_t> sizes;
    for (const InputRole& role : plan.inputs) sizes.push_back(files[role.slot].size);
    const bool differ =
        std::adjacent_find(sizes.begin(), sizes.end(), std::not_equal_to<>()) != sizes.end();
    if (!differ) return;
    plan.lines.push_back(
        sizes.size() == 2
            ? "Error. Your two stereo wav files are of different lengths. Trying to parse anyway."
            : "Error. Your stereo wav files are of different lengths. Trying to parse anyway.");
}

// Tags are written when any value is left after trimming, all five then.
std::vector<unsigned char> header_bytes(const CreateRequest& request, const CreatePlan& plan,
                                        const std::array<std::string, 5>& tags) {
    const bool with_tags =
        std::any_of(tags.begin(), tags.end(), [](const std::string& v) { return !v.empty(); });
    std::uint64_t length = qolm::kMinHeaderLength;
    if (with_tags) {
        for (const std::string& v : tags) length += qolm::kTagRecordOverhead + v.size();
    }
    std::vector<unsigned char> header;
    header.reserve(length);
    const auto put = [&](std::uint64_t value, std::size_t size) {
        header.resize(header.size() + size);
        qolm::write_be(header.data() + header.size() - size, value, size);
    };
    const auto put_text = [&](std::string_view text) {
        header.insert(header.end(), text.begin(), text.end());
    };
    put_text(qolm::kMagic);
    put_text(qolm::kFormatMarker);
    put(length, qolm::kHeaderLengthSize);
    put(plan.channels, qolm::kChannelCountSize);
    put(request.bitdepth, qolm::kBitDepthSize);
    put(request.samplerate, qolm::kSampleRateSize);
    put(plan.frames_written * plan.channels * plan.bytes_per_sample, qolm::kDataSizeSize);
    put(0, qolm::kReservedSize);
    put_text(qolm::kTagsMarker);
    put(with_tags ? qolm::kWrittenTagIds.size() : 0, qolm::kTagCountSize);
    for (std::size_t i = 0; with_tags && i < tags.size(); ++i) {
        put_text(qolm::kWrittenTagIds[i]);
        put(tags[i].size(), qolm::kTagLengthSize);
        put_text(tags[i]);
    }
    put_text(qolm::kEndMarker);
    return header;
}

// "wav file 2 (b.wav)": the slot number as on its button, and the path.
std::string input_name(const InputRole& role) {
    return "wav file " + std::to_string(role.slot + 1) + " (" + role.path + ")";
}

std::string format_text(std::uint64_t rate, std::uint64_t depth, std::uint64_t header) {
    return std::to_string(rate) + " Hz, " + std::to_string(depth) + " bits, a " +
           std::to_string(header) + "-byte header";
}

// Every input is converted with one rate and one bit depth: those of the
// request. Header lengths may differ where each input's own was found by
// walking its chunks; where one was only guessed by the byte scan, they must
// all be the request's (without the manual override). An input that differs
// would be turned into noise, so the run is refused, naming every input's
// values.
std::string mismatch(const CreatePlan& plan, const CreateRequest& request,
                     const std::array<InputFile, 3>& files) {
    bool own_header = false;
    for (const InputRole& role : plan.inputs) {
        const std::optional<WavHeaderInfo>& p = files[role.slot].probe;
        own_header = own_header || (request.manualheader == 0 && p && !walked(*p));
    }
    bool differs = false;
    for (const InputRole& role : plan.inputs) {
        const std::optional<WavHeaderInfo>& p = files[role.slot].probe;
        if (!p) continue;
        differs = differs || p->sample_rate != request.samplerate ||
                  p->bit_depth != request.bitdepth ||
                  (own_header && static_cast<std::uint64_t>(p->header_length) != plan.wav_header);
    }
    if (!differs) return "";
    std::string why = "The wav files do not match: ";
    bool any_listed = false;
    for (const InputRole& role : plan.inputs) {
        const std::optional<WavHeaderInfo>& p = files[role.slot].probe;
        if (!p) continue;
        why += (any_listed ? "; " : "") + input_name(role) + " has " +
               format_text(p->sample_rate, p->bit_depth,
                           static_cast<std::uint64_t>(std::max<std::int64_t>(0, p->header_length)));
        any_listed = true;
    }
    if (plan.inputs.size() == 1) {
        why += ", but it was probed with " +
               format_text(request.samplerate, request.bitdepth, request.headsizewav) +
               "; open it again";
    }
    return why + ". Every wav file must have the same sample rate, bit depth" +
           (own_header ? " and header length." : ".");
}

// An input without one whole frame of samples has nothing to give.
std::string without_frames(const CreatePlan& plan, const std::array<InputFile, 3>& files) {
    for (const InputRole& role : plan.inputs) {
        const std::uint64_t bytes = sample_bytes(role, files[role.slot]);
        const std::uint64_t frame = std::uint64_t{role.samples_per_frame} * plan.bytes_per_sample;
        if (bytes < frame) {
            return input_name(role) + " has no whole frame: " + std::to_string(bytes) +
                   " bytes of samples after its " + std::to_string(role.header) +
                   "-byte header, and a frame takes " + std::to_string(frame) + ".";
        }
    }
    return "";
}

// The inputs' sizes and the frames that follow from them; the output's header.
CreatePlan plan_frames(CreatePlan plan, const CreateRequest& request,
                       const std::array<InputFile, 3>& files,
                       const std::array<std::string, 5>& tags) {
    for (const InputRole& role : plan.inputs) {
        if (!files[role.slot].error.empty()) return fail(std::move(plan), files[role.slot].error);
    }
    if (std::string why = mismatch(plan, request, files); !why.empty()) {
        return fail(std::move(plan), std::move(why));
    }
    for (InputRole& role : plan.inputs) role.header = input_header(plan, request, files[role.slot]);
    if (std::string why = without_frames(plan, files); !why.empty()) {
        return fail(std::move(plan), std::move(why));
    }
    measure_inputs(plan, files);
    warn_about_lengths(plan, files);
    plan.header = header_bytes(request, plan, tags);
    plan.exported_line = "File exported as " + plan.file_name + " with " +
                         std::to_string(plan.channels) + " channels";
    plan.verdict = CreatePlan::Verdict::Write;
    return plan;
}

}  // namespace

std::string trim_trailing_space(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const char c = text[end - 1];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') break;
        --end;
    }
    return std::string(text.substr(0, end));
}

std::uint64_t frames_written_from(std::uint64_t bytes, unsigned samples_per_frame,
                                  unsigned bytes_per_sample) {
    const std::uint64_t frame = std::uint64_t{samples_per_frame} * bytes_per_sample;
    const std::uint64_t rest = bytes % frame;
    const bool partial_written = rest > 0 && (samples_per_frame == 1 || rest > bytes_per_sample);
    return bytes / frame + (partial_written ? 1 : 0);
}

CreatePlan plan_create(const CreateRequest& request, const std::array<InputFile, 3>& files) {
    CreatePlan plan;
    const std::vector<std::size_t> slots = compact_slots(request.wav);
    if (auto lines = refusal(slots.size(), request); !lines.empty()) {
        return refuse(std::move(plan), std::move(lines));
    }
    plan.channels = channel_count(slots.size(), request);
    name_output(plan, request);

    // What the request alone rules out fails before the output path is printed.
    const std::array<std::string, 5> tags = tag_values(request.tags);
    if (std::string why = unwritable(request, tags); !why.empty()) {
        return fail(std::move(plan), std::move(why));
    }
    plan.lines.push_back(plan.path);
    plan.bytes_per_sample = qolm::bytes_per_sample(request.bitdepth);
    plan.conversion = conversion_for(plan.bytes_per_sample);
    plan.wav_header = request.manualheader != 0 ? request.manualheader : request.headsizewav;
    plan.inputs = assign_roles(request, slots, plan.channels);
    if (plan.inputs.size() == 1 && request.channel_order.size() == plan.channels) {
        bool valid = true;
        std::vector<bool> seen(plan.channels, false);
        for (unsigned c : request.channel_order) {
            valid = valid && c < plan.channels && !seen[c];
            if (c < plan.channels) seen[c] = true;
        }
        if (valid) plan.channel_order = request.channel_order;
    }
    return plan_frames(std::move(plan), request, files, tags);
}

}  // namespace qz
