#pragma once
// The output device in force and the channel maps, resolved afresh at every
// use so that a choice in the device dialog applies to the next output
// without "Save settings".

#include <optional>
#include <vector>

#include "base/backend_mode.h"
#include "output/output_settings.h"

namespace qz {

class AudioBackend;

// PortAudio mode: the device at `devicechoice` when one is chosen (index 0 is
// a choice like any other), else the program's default device, or PortAudio's
// own default output device while the start-up pick has set none. Throws
// PortAudioError when there is no device at all.
int current_portaudio_device(const OutputSettings& output);

// The back end in use; throws when none is loaded, in the mode's words.
AudioBackend& backend_in_use(const OutputSettings& output, BackendMode mode);

// The output in force as the back end in use addresses it: `devicechoice`
// when one is chosen, else the program's default device (PortAudio mode's
// start-up pick), else -1, the back end's own default output.
int current_output(const OutputSettings& output);

// The 0-based channel map in force for a file of `channels` channels:
// `channelset1`, `channelset` or `channelset3` for 2, 4 or 6; none otherwise.
std::optional<std::vector<int>> channel_map_for(const OutputSettings& output, int channels);

// The 4-channel map counted from 1 (`channelsetsd`), as in force: for the
// texts that show it.
std::vector<int> channelsetsd_in_force(const OutputSettings& output);

}  // namespace qz
