#pragma once
// The Speakers window's guided test: 1.5 s of pink noise at -20 dBFS RMS on
// exactly one output of the current device, through the back end in use, or
// on every output in turn ("Walk round"). A new start, Stop or closing the
// window silences what sounds at once.
//
// Threads: start() and stop() come from the UI thread (stop() from any);
// each start plays on a worker of its own, one run after the other (a new run
// waits until the one it stopped has let go of the output). The UI reads
// sounding(), the meters and the last failure at its own pace; the workers
// write them without waiting for it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/output_meters.h"
#include "output/stop_signal.h"

namespace qz {

struct AppContext;

inline constexpr int kCheckRate = 44100;
inline constexpr std::size_t kCheckFrames = kCheckRate * 3 / 2;  // 1.5 s
inline constexpr double kCheckRmsDbfs = -20.0;

// `frames` of pink noise (a fixed seed: the same every time) scaled so that
// its RMS is exactly `rms` (linear), with no sample reaching full scale.
std::vector<float> pink_noise(std::size_t frames, double rms);

// Plays the noise on each of `outputs` (0-based device outputs of the
// current output device) in turn, on the calling thread, in a stream of the
// device's first `width` outputs (all silent but the one under test: the
// device and the server then place every output as they place a track's);
// `sounding` holds the output playing now (-1 between and after). Returns
// false when `stop` was raised; throws what the back end throws, and when an
// output is not below `width`.
bool play_outputs(AppContext& ctx, const std::vector<int>& outputs, int width, StopSignal& stop,
                  OutputMeters* meters, std::atomic<int>* sounding);

class SpeakerCheck {
  public:
    explicit SpeakerCheck(AppContext& ctx);
    ~SpeakerCheck();  // stops what sounds; the worker ends on its own
    SpeakerCheck(const SpeakerCheck&) = delete;
    SpeakerCheck& operator=(const SpeakerCheck&) = delete;

    // Stops a run in progress and plays `outputs` in turn (as play_outputs).
    void start(std::vector<int> outputs, int width);
    void stop();

    // The output sounding now (0-based), or -1.
    int sounding() const;
    // A run has been started and has not ended.
    bool running() const;
    const OutputMeters& meters() const;
    // The failure of the last run, once; empty when there was none.
    std::string take_failure();

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace qz
