#pragma once
// What every playback engine is given: the open file's path and stream
// parameters, taken from the open-file record when the Play dispatch runs.

#include <cstdint>
#include <functional>
#include <string>

namespace qz {

struct AppContext;

struct EngineArgs {
    std::string path;              // filename0
    std::uint64_t samplerate = 0;  // samplerate00
    std::uint64_t bitdepth = 0;    // bitdepth00
    std::uint64_t channels = 0;    // numchan00
    std::uint64_t headsize = 0;    // headsize00
    // The Play request's number (PlaybackState::ask_play); 0: not counted.
    std::uint64_t ticket = 0;
};

// The PortAudio engines' warning, shown before their claim, when the current
// output device has fewer outputs than the file has channels; the worker waits
// until the box is dismissed and playback goes on.
void warn_device_channels(AppContext& ctx, const EngineArgs& a);

using PlayEngine = std::function<void(AppContext&, const EngineArgs&)>;

// The four engines the dispatch chooses from. An empty entry is an engine that
// this build does not have; the dispatch reports it as a failure.
struct PlayEngines {
    PlayEngine dostream1;       // PortAudio, streaming
    PlayEngine doqolm2;         // PortAudio, pre-buffered
    PlayEngine doqolmstreamsc;  // PulseAudio, streaming
    PlayEngine doqolm2sc;       // PulseAudio, pre-buffered
};

}  // namespace qz
