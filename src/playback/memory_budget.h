#pragma once
// How much memory a whole-track buffer may take: what the kernel says it can
// give without swapping (MemAvailable), less a margin for the rest of the
// program and the system. A track that would need more is refused before
// anything is allocated, rather than ending in an allocation failure or in
// swapping.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz {

// Kept free for everything else.
inline constexpr std::uint64_t kMemoryMargin = std::uint64_t{256} << 20;

// MemAvailable in bytes, from the text of /proc/meminfo; none when it is not
// there.
std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo);
// The running system's; none where it cannot be read.
std::optional<std::uint64_t> memory_available();

// Why a buffer of `needed` bytes cannot be had with `available` bytes free
// (none known: no limit), or "" when it can.
std::string buffer_refusal(std::uint64_t needed, std::optional<std::uint64_t> available);

}  // namespace qz
