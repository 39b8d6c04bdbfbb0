#pragma once
// Room calibration: a trim and a distance per output of a device, turned into
// a gain and a delay on the output side, after routing and fold-down, in
// every engine and in the speaker tests.
//
// Values are kept in whole steps (half decibels, centimetres) so that what
// the window shows, what the settings file holds and what plays are the same
// numbers. An output plays at its trim less the largest positive trim of the
// device (the headroom, so that a raised output never clips), and waits for
// the sound of the farthest output to cover the difference in distance, at
// 343 m/s, in whole frames.
//
// Threads: the window (UI thread) and the session that opens an output
// change the values through CalibrationStore, under its mutex. The output
// side reads them through CalibrationControl without a lock: a sequence
// counter around release/acquire atomics, read again until it is the same
// before and after. A torn read is not taken; the stage keeps what it had and looks
// again at its next period.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qz {

inline constexpr int kCalibratedOutputs = 32;
inline constexpr int kTrimLowHalfDb = -40;    // -20.0 dB
inline constexpr int kTrimHighHalfDb = 20;    // +10.0 dB
inline constexpr int kDistanceHighCm = 2000;  // 20.00 m
inline constexpr double kSpeedOfSound = 343.0;

struct DeviceCalibration {
    // One entry per output; missing entries are 0 dB and 0.00 m.
    std::vector<int> trim_half_db;
    std::vector<int> distance_cm;

    int trim(int output) const;
    int distance(int output) const;
    // Every trim 0 dB and every distance the same: nothing to do.
    bool neutral() const;
    bool operator==(const DeviceCalibration&) const = default;
};

// The largest positive trim, in dB (0 when none is raised).
double headroom_db(const DeviceCalibration& c);
// The linear gain an output plays at: its trim less the headroom.
double output_gain(const DeviceCalibration& c, int output);
// Frames an output waits at `rate`: (farthest distance - its distance) / 343,
// rounded to the nearest frame. `outputs` is how many outputs the device has
// (the farthest is looked for among them).
int delay_frames(const DeviceCalibration& c, int output, int outputs, int rate);

// Texts for the window and the settings file: "-3.5", "2.50".
std::string trim_text(int half_db);
std::string distance_text(int cm);

// The live values of the device that plays now, read lock-free by the output
// side.
class CalibrationControl {
  public:
    struct Snapshot {
        bool on = false;
        int outputs = 0;  // entries in the arrays that hold values
        std::array<int, kCalibratedOutputs> trim_half_db{};
        std::array<int, kCalibratedOutputs> distance_cm{};
        DeviceCalibration values() const;
    };

    // Writer (one at a time: CalibrationStore holds its mutex).
    void publish(const DeviceCalibration& c, bool on);
    // Reader: the sequence number of the values; it changes at every publish.
    std::uint64_t version() const { return sequence_.load(std::memory_order_acquire); }
    // Reader: the values and their version, or false when a publish was under
    // way (try again later). Never blocks.
    bool read(Snapshot& out, std::uint64_t& version) const;

  private:
    std::atomic<std::uint64_t> sequence_{0};  // odd while a publish writes
    std::atomic<bool> on_{false};
    std::atomic<int> outputs_{0};
    std::array<std::atomic<int>, kCalibratedOutputs> trim_{};
    std::array<std::atomic<int>, kCalibratedOutputs> distance_{};
};

// Every device's calibration, by the device's name, and the switch that
// bypasses it; the live control holds the device that plays now.
class CalibrationStore {
  public:
    bool on() const;
    void set_on(bool on);
    DeviceCalibration get(const std::string& device) const;
    // Keeps `c` for `device`; when that device plays now, it takes effect.
    void set(const std::string& device, const DeviceCalibration& c);
    // Everything kept (for the settings file), and all of it replaced (at
    // start-up).
    std::map<std::string, DeviceCalibration> all() const;
    void replace_all(std::map<std::string, DeviceCalibration> all, bool on);
    // The device that an output opens on now: its values go live.
    void make_live(const std::string& device);
    const CalibrationControl& control() const { return control_; }

  private:
    void publish_locked();

    mutable std::mutex mutex_;
    std::map<std::string, DeviceCalibration> devices_;
    bool on_ = true;
    std::string live_;
    CalibrationControl control_;
};

// The stage itself, for one stream: `channels` interleaved channels at
// `rate`, stream channel c playing on device output map[c] (empty: output c)
// of a device with `device_outputs` outputs. It follows the control: a new
// gain ramps over kRampSeconds, a new delay fades out, switches, waits for
// the new delay's sound and fades in.
// While neutral (off, or every value neutral) and settled it leaves the
// samples alone and costs one atomic load a period.
//
// Everything it needs is allocated here; process() never allocates, locks or
// blocks. One thread processes.
class CalibrationStage {
  public:
    // Long enough to be no click (at least 10 ms), short enough that a
    // delay change (out, the new delay, in) is done within 100 ms.
    static constexpr double kRampSeconds = 0.015;

    CalibrationStage(const CalibrationControl& control, int rate, std::size_t channels,
                     std::vector<int> map, int device_outputs);

    // In place, `frames` interleaved frames.
    void process(float* samples, std::size_t frames);
    void process(double* samples, std::size_t frames);
    // A jump in the track (a seek): the delayed outputs must not go on with
    // frames from before it.
    void forget_history();
    // Frames the delayed outputs still hold when the input ends: fed that
    // many silent frames, the stage plays out its delay lines. 0 while
    // bypassed (nothing is held back). Any thread: a writer asks it of the
    // stage that the audio thread runs (as of its last period).
    std::size_t tail_frames() const { return tail_.load(std::memory_order_relaxed); }
    // True when process() last left the samples as they were.
    bool bypassed() const { return settled_; }
    // True when values have been published that process() has not taken up.
    bool change_waiting() const { return control_.version() != seen_; }

    // Everything process() goes on from, to go back to: frames processed
    // after a save can be processed again (with the values in force then)
    // and come out as a continuation of what came before the save. Saving
    // into a State saved before does not allocate.
    struct State;
    void save(State& into) const;
    void restore(const State& from);
    std::size_t ramp_frames() const { return ramp_; }

  private:
    struct Channel {
        double gain = 1.0;         // now
        double gain_target = 1.0;  // where the ramp goes
        double gain_step = 0.0;    // per frame, towards the target
        int delay = 0;             // frames, now
        int delay_target = 0;
        double fade = 1.0;     // 1 heard, 0 silent (a delay change passes through 0)
        std::size_t hold = 0;  // frames left silent after a delay switch
    };

    void follow_control();
    bool at_rest() const;
    void settle();
    template <typename T>
    void run(T* samples, std::size_t frames);

    const CalibrationControl& control_;
    int rate_;
    std::size_t channels_;
    std::vector<int> map_;
    int device_outputs_;
    std::size_t ramp_;
    std::uint64_t seen_ = ~std::uint64_t{0};
    std::vector<Channel> state_;
    // A ring of past input frames, interleaved: long enough for the delay of
    // 20 m at the stream's rate, so no change ever needs more.
    std::size_t line_frames_;
    std::vector<double> line_;
    std::size_t write_ = 0;
    bool settled_ = true;
    std::atomic<std::size_t> tail_{0};
};

struct CalibrationStage::State {
    std::uint64_t seen = 0;
    std::vector<Channel> channels;
    std::vector<double> line;
    std::size_t write = 0;
    bool settled = true;
};

// Saved states of one stage at frames of its input, for an output that
// holds frames ahead of the sink: when the values change, it puts the stage
// back at a mark and makes the frames from there again, so that the change
// is heard before what it holds has played. Marks are kept at least
// `spacing` frames apart; the oldest are dropped. Used on the thread that
// runs the stage; marking a settled stage copies no delay line.
class StageMarks {
  public:
    StageMarks(std::size_t spacing, std::size_t count)
        : spacing_(std::max<std::size_t>(spacing, 1)), count_(count) {}

    // The stage is about to process input frame `at`.
    void mark(std::size_t at, const CalibrationStage& stage);
    // Puts the stage back at the earliest mark from frame `from` up to `to`
    // (where the input has got to): the frames from there come out as they
    // did then, with the values in force now. Its frame, or none when no
    // mark is there (the stage is left alone).
    std::optional<std::size_t> rewind(std::size_t from, std::size_t to, CalibrationStage& stage);
    // The input jumped: no mark is of it any more.
    void clear();

  private:
    struct Mark {
        bool kept = false;
        std::size_t frame = 0;
        CalibrationStage::State state;
    };

    std::size_t spacing_;
    std::size_t count_;
    // Made at the first mark: a stage that is never marked never pays.
    std::vector<Mark> marks_;
    std::size_t newest_ = 0;
};

}  // namespace qz
