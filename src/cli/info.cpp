// qolm info: the header values, the tags and anything odd, as text or JSON.

#include <span>
#include <sstream>
#include <stdexcept>

#include "base/console.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "format/qolm_header.h"
#include "format/utf8.h"

namespace qz::cli {
namespace {

// Help text printed by --help; the exit statuses it lists match run_info, where any failed or
// refused FILE sets kExitRefused and a missing FILE is thrown as a UsageError.
constexpr const char* kHelp =
    "Usage: qolm info [--json] FILE...\n"
    "\n"
    "Shows the header of each .qolm FILE: channels, bit depth, sample rate,\n"
    "header length, data size, length, every tag in file order, and anything\n"
    "that does not match the format (see also 'qolm verify').\n"
    "\n"
    "Options:\n"
    "  --json      one JSON array on standard output, one object per FILE\n"
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 when every FILE could be read, 1 when one could not or\n"
    "is not a .qolm file,\n"
    "2 on wrong usage.";

// Seconds of audio the data size field announces, when it can be computed.
bool length_seconds(const QolmHeader& h, long double& seconds) {
    // Both divisors are checked first, so a zero frame size or rate gives false instead of a
    // division by zero; callers then show "unknown" or JSON null.
    if (h.frame_bytes() == 0 || h.sample_rate == 0) return false;
    // Bytes over frame bytes gives frames, and frames over the rate gives seconds, in long double
    // so fractions survive; for example, 1764000 bytes / 4 / 44100 = 10 seconds.
    seconds = static_cast<long double>(h.data_size) / static_cast<long double>(h.frame_bytes()) /
              static_cast<long double>(h.sample_rate);
    return true;
}

// A JSON string from raw bytes: valid UTF-8 kept, invalid bytes as U+FFFD.
std::string json_string(std::string_view bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c == 0x7F) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // The lead byte sets the sequence length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx
        // gives 4, and a continuation byte or 0xF8 and above gives 0. For example, C3 A9 gives 2
        // and is copied whole once is_valid_utf8 accepts that slice.
        const std::size_t len = (c & 0xE0) == 0xC0   ? 2
                                : (c & 0xF0) == 0xE0 ? 3
                                : (c & 0xF8) == 0xF0 ? 4
                                                     : 0;
        // The bounds test comes before substr, so a sequence cut off by the end of the input goes
        // to the replacement branch.
        if (len > 0 && i + len <= bytes.size() && is_valid_utf8(bytes.substr(i, len))) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            // Only one byte is consumed, so each following stray continuation byte is also
            // replaced. A broken 3-byte sequence can therefore yield up to three U+FFFD.
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

void print_text(const std::string& path, const QolmHeader& h) {
    // Pads the two-space indent plus the name to 17 columns so values line up; the longest name
    // here, "  header length", is 15.
    auto row = [](std::string_view name, const std::string& value) {
        std::string line = "  " + std::string(name);
        line.resize(17, ' ');
        console_line(line + value);
    };
    console_line(printable_bytes(path));
    // Without the complete fixed fields no values are printed, only the path and the problems
    // below.
    if (h.fixed_complete) {
        row("channels", std::to_string(h.channels));
        row("bit depth", std::to_string(h.bit_depth));
        row("sample rate", std::to_string(h.sample_rate) + " Hz");
        row("header length", std::to_string(h.header_length) + " bytes");
        row("data size", qolm::to_decimal(h.data_size) + " bytes");
        long double seconds = 0;
        row("length", length_seconds(h, seconds) ? minutes_seconds(seconds) : "unknown");
        row("tags", std::to_string(h.tag_count));
        // Tags are listed one per line, indented under the "tags" row, with id and value made
        // printable.
        for (const QolmTagRecord& tag : h.tags_in_header()) {
            console_line("    " + printable_bytes(tag.id) + "  " + printable_bytes(tag.value));
        }
    }
    // Problems are shown whether or not the fixed fields were complete.
    if (h.problems.empty()) {
        row("problems", "none");
    } else {
        for (const HeaderIssue& issue : h.problems) row("problem", issue.message);
    }
}

std::string json_object(const std::string& path, const QolmHeader& h) {
    std::ostringstream o;
    // Every object starts with "file"; the other keys are added only when their values are known.
    o << "{\"file\":" << json_string(path);
    if (h.fixed_complete) {
        o << ",\"magic\":" << json_string(h.magic) << ",\"format\":" << json_string(h.format_marker)
          << ",\"channels\":" << h.channels << ",\"bit_depth\":" << h.bit_depth
          << ",\"sample_rate\":" << h.sample_rate << ",\"header_length\":" << h.header_length
          << ",\"data_size\":" << qolm::to_decimal(h.data_size);
        long double seconds = 0;
        if (length_seconds(h, seconds)) {
            // With std::fixed and precision 6 the seconds always have six decimals, e.g.
            // 10.000000.
            o.precision(6);
            o << ",\"seconds\":" << std::fixed << static_cast<double>(seconds)
              << ",\"length\":" << json_string(minutes_seconds(seconds));
        } else {
            o << ",\"seconds\":null,\"length\":null";
        }
        o << ",\"tag_count\":" << h.tag_count << ",\"tags\":[";
        const std::span<const QolmTagRecord> tags = h.tags_in_header();
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const QolmTagRecord& tag = tags[i];
            o << (i ? "," : "") << "{\"id\":" << json_string(tag.id)
              << ",\"value\":" << json_string(tag.value)
              << ",\"utf8\":" << (tag.utf8 ? "true" : "false") << "}";
        }
        o << "]";
    }
    // file_size and sample_bytes are optional and left out of the object when absent.
    if (h.file_size) o << ",\"file_size\":" << *h.file_size;
    if (h.sample_bytes) {
        o << ",\"sample_bytes\":" << *h.sample_bytes;
        // Whole frames only, by integer division; for example, 10 sample bytes in 4-byte frames
        // gives 2. It is skipped when frame_bytes() is 0 so nothing is divided by zero.
        if (h.frame_bytes() > 0) o << ",\"frames\":" << *h.sample_bytes / h.frame_bytes();
    }
    // "consistent" here means only that the problems list is empty.
    o << ",\"consistent\":" << (h.problems.empty() ? "true" : "false") << ",\"problems\":[";
    for (std::size_t i = 0; i < h.problems.size(); ++i) {
        o << (i ? "," : "") << "{\"code\":" << json_string(problem_code(h.problems[i].kind))
          << ",\"message\":" << json_string(h.problems[i].message) << "}";
    }
    o << "]}";
    return o.str();
}

}  // namespace

int run_info(const std::vector<std::string>& args) {
    // Each FILE is handled on its own: a failure is reported, sets the status and the loop goes on
    // to the next.
    return run_guarded("info", [&] {
        const ParsedArgs parsed = parse_args(args, {{"json", 0, false}, {"help", 'h', false}});
        if (parsed.has("help")) {
            console_line(kHelp);
            return kExitOk;
        }
        if (parsed.positional.empty()) throw UsageError("no FILE given");
        const bool json = parsed.has("json");
        int status = kExitOk;
        std::vector<std::string> objects;
        // Used only in text mode to put a blank line between the blocks of consecutive files.
        bool first = true;
        for (const std::string& path : parsed.positional) {
            try {
                const QolmHeader h = inspect_qolm_file(path);
                // A wrong magic is thrown into the catch below, so such a file is reported and
                // counted like one that could not be read.
                if (h.magic != qolm::kMagic) {
                    // Nothing else in it means anything as a .qolm header.
                    throw std::runtime_error(path +
                                             ": not a .qolm file (it does not start with "
                                             "\"qolm\")");
                }
                // JSON objects are gathered and printed together after the loop, so the output is
                // a single array even when some files fail.
                if (json) {
                    objects.push_back(json_object(path, h));
                } else {
                    if (!first) console_line("");
                    print_text(path, h);
                    first = false;
                }
            } catch (const std::exception& e) {
                error_line("info", e.what());
                if (json) {
                    // In JSON mode a failed file still gets an entry, with "error" instead of
                    // values, keeping one entry per FILE in argument order.
                    objects.push_back("{\"file\":" + json_string(path) +
                                      ",\"error\":" + json_string(e.what()) + "}");
                }
                status = kExitRefused;
            }
        }
        if (json) {
            std::string out = "[";
            for (std::size_t i = 0; i < objects.size(); ++i) {
                // Objects are joined with a comma and a newline, one object per line.
                out += (i ? ",\n " : "") + objects[i];
            }
            console_line(out + "]");
        }
        return status;
    });
}

}  // namespace qz::cli
