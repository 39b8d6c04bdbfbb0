/*
 * Compares the memory a pre-buffered track needs with what /proc/meminfo reports as available,
 * less kMemoryMargin, and phrases a refusal when it does not fit. An empty string lets playback go
 * on, including when availability cannot be read.
 */
#include "playback/memory_budget.h"

#include <fstream>
#include <sstream>

namespace qz {
namespace {

std::string mebibytes(std::uint64_t bytes) {
    // Rounds up to whole MiB: 1 byte gives "1 MiB", 1048577 bytes give "2 MiB".
    return std::to_string((bytes + (std::uint64_t{1} << 20) - 1) >> 20) + " MiB";
}

}  // namespace

std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo) {
    std::istringstream in{std::string(meminfo)};
    for (std::string line; std::getline(in, line);) {
        // 13 is the length of the "MemAvailable:" prefix; the first such line decides the result.
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        std::istringstream fields(line.substr(13));
        std::uint64_t kib = 0;
        std::string unit;
        if (!(fields >> kib)) return std::nullopt;
        fields >> unit;
        // Only kB or no unit is accepted; "2048 kB" yields 2097152 bytes.
        if (!unit.empty() && unit != "kB") return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> memory_available() {
    std::ifstream in("/proc/meminfo");
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return parse_mem_available(text.str());
}

std::string buffer_refusal(std::uint64_t needed, std::optional<std::uint64_t> available) {
    if (!available) return "";
    // The budget floors at 0 when the margin exceeds what is available.
    const std::uint64_t budget = *available > kMemoryMargin ? *available - kMemoryMargin : 0;
    if (needed <= budget) return "";
    return "Pre-buffering this track needs " + mebibytes(needed) + " of memory, but only " +
           mebibytes(*available) +
           " are available. Untick \"Pre-Buffer entire song before playback\" to stream it "
           "instead.";
}

}  // namespace qz
