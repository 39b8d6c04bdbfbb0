#pragma once
// What the PulseAudio engines and the speaker tests share on top of the
// back end: the connection in use, the current output sink, and a
// whole-buffer play that every frame of is heard.

#include <chrono>
#include <memory>
#include <span>
#include <vector>

#include "output/pulse_backend.h"

namespace qz {

struct OutputSettings;

// A fresh stream on an idle sink makes the server rewind what the sink had
// rendered ahead, and the first few milliseconds handed over can be lost to
// that; this much silence goes first, so the first frame is heard.
inline constexpr std::chrono::milliseconds kPulseLeadIn{100};

// Frames of silence for the lead-in at `rate`.
std::size_t pulse_lead_in_frames(int rate);

// The PulseAudio connection of PulseAudio mode. Throws PulseError when none
// is loaded (PortAudio mode).
PulseBackend& pulse_backend_in_use(const OutputSettings& output);

// The current output device of PulseAudio mode: the sink at `devicechoice` of
// the sink list as listed now when a device is chosen, else the server's
// default sink. Throws PulseError (no server, no such sink).
PulseSink current_pulse_sink(PulseBackend& backend, const OutputSettings& output);

// A sample rate as the back end takes it; throws std::runtime_error for one
// that does not fit.
int pulse_rate(unsigned long long rate);

// Plays a whole interleaved buffer (map.size() channels) on a sink after the
// lead-in, and returns once all of it has played (true) or `stopper` has
// silenced it (false). Throws PulseError.
bool play_whole_on_sink(PulseBackend& backend, const PulseSink& sink, int rate,
                        std::span<const float> samples, const std::vector<int>& map,
                        std::shared_ptr<PulseStopper> stopper);
bool play_whole_on_sink(PulseBackend& backend, const PulseSink& sink, int rate,
                        std::span<const double> samples, const std::vector<int>& map,
                        std::shared_ptr<PulseStopper> stopper);

}  // namespace qz
