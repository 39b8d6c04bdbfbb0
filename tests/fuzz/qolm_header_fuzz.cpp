// libFuzzer target: the header parser on arbitrary bytes must never crash,
// hang or read out of bounds, whatever the file claims. It needs no UI and no
// application state; the Player and the command-line tool both read through it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "format/byte_source.h"
#include "format/qolm_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qz::MemoryByteSource source(data, size);
    const qz::QolmHeader h = qz::parse_qolm_header(source, size);
    // Sequential reading: nothing is taken beyond the data.
    if (source.offset() > size) std::abort();
    for (const qz::QolmTagRecord& tag : h.tags) {
        if (tag.offset + qz::qolm::kTagRecordOverhead + tag.value.size() > size) std::abort();
    }
    if (h.tags_in_header().size() > h.tags.size()) std::abort();
    for (const qz::HeaderIssue& issue : h.problems) {
        if (issue.message.empty() || qz::problem_code(issue.kind).empty()) std::abort();
    }
    // The Player lists the records before the one that stopped the tags.
    if (h.tags_stop && h.tags_stop->tag > h.tags.size() + 1) std::abort();
    if (h.stop && qz::describe(*h.stop).empty()) std::abort();
    if (h.tags_stop && qz::describe(*h.tags_stop).empty()) std::abort();
    return 0;
}
