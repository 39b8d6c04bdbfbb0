#pragma once
// Records a PulseAudio source (normally a sink's monitor) as float32 with an
// explicit channel map, so that tests can check what a sink really played,
// sample for sample. Recording starts in the constructor (which returns once
// the server delivers) and runs on the library's own thread until stop().
//
// The private test server's sink "qolm_octo" has 8 channels in the order
// front-left, front-right, rear-left, rear-right, front-center, lfe,
// side-left, side-right; recording its monitor with that same map gives sink
// channel k as recorded channel k.
//
// One limit of any monitor recording: when a stream starts, or resumes after
// running dry (an underrun, e.g. during a pause), the sink rewinds and
// re-renders the little it had already mixed ahead (here about the recorder's
// 10 ms fragment), so that the new audio sounds at once. The monitor has
// already delivered that stretch as silence and cannot take it back, so the
// recording skips up to that many frames of the new audio, although the sink
// itself plays them all. Tests that compare sample for sample therefore start
// their signal after a lead-in of silence, and do not expect frames played
// right after an underrun to show up in the recording.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qz::test {

inline constexpr const char* kOctoPositions =
    "front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right";
inline constexpr const char* kStereoPositions = "front-left,front-right";

// The recorder asks the server for fragments this long; the sink then renders
// about that much ahead of what the monitor has delivered.
inline constexpr std::chrono::milliseconds kRecorderFragment{10};
// A fragment in frames at the tests' rate, 44.1 kHz.
inline constexpr std::size_t kRecorderFragmentFrames = 44100 * kRecorderFragment.count() / 1000;

class PulseRecorder {
  public:
    // `source` e.g. "qolm_octo.monitor"; `positions` a channel map in the
    // library's text form; `server` empty for the library's usual choice
    // (PULSE_SERVER). Throws std::runtime_error when recording cannot start.
    PulseRecorder(const std::string& source, const std::string& positions, int rate = 44100,
                  const std::string& server = "");
    ~PulseRecorder();
    PulseRecorder(const PulseRecorder&) = delete;
    PulseRecorder& operator=(const PulseRecorder&) = delete;

    // The monitor of the 8-channel test sink, or of the stereo one.
    static std::unique_ptr<PulseRecorder> octo();
    static std::unique_ptr<PulseRecorder> stereo();

    int channels() const;
    int rate() const;
    // Frames recorded so far.
    std::size_t frames() const;
    // A copy of the interleaved samples recorded so far.
    std::vector<float> samples() const;
    // Waits until at least `count` frames have come in; false on timeout.
    bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const;
    // Ends recording and returns everything recorded.
    std::vector<float> stop();
    // Lets the recording run on for `tail` more (waiting at most 3 s longer),
    // then ends it and returns everything recorded.
    std::vector<float> finish(std::chrono::milliseconds tail);
    // Waits until the recording holds `count` frames with sound in them;
    // false when that has not happened within `timeout`.
    bool wait_for_sound(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Recorded audio reduced to what a test checks: the frames from the first one
// that is not silent on any channel.
struct Recording {
    std::vector<float> samples;  // interleaved
    int channels = 0;
    std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
    float at(std::size_t frame, int channel) const {
        return samples[frame * static_cast<std::size_t>(channels) +
                       static_cast<std::size_t>(channel)];
    }
};

// The recording from its first non-silent frame on; empty when all is silent.
Recording from_first_sound(const std::vector<float>& samples, int channels);
// Number of frames with any non-zero sample.
std::size_t sounding_frames(const std::vector<float>& samples, int channels);
// The first frame at or after `from` that begins `run` silent frames in a row
// (the number of frames when none does).
std::size_t silence_start(const std::vector<float>& samples, int channels, std::size_t from,
                          std::size_t run);

}  // namespace qz::test
