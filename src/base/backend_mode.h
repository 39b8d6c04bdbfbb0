#pragma once

namespace qz {

// Fixed at start-up by the -s/--soundcard flag, never changed in a process.
enum class BackendMode { PortAudio, PulseAudio };

}  // namespace qz
