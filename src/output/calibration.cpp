#include "output/calibration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace qz {
namespace {

// The values of `outputs` entries, from a DeviceCalibration or a snapshot, so
// that the window and the output side compute with the same code (the output
// side without building vectors).
template <typename Values>
double headroom_of(const Values& v, int outputs) {
    int high = 0;
    for (int o = 0; o < outputs; ++o) high = std::max(high, v.trim(o));
    return high / 2.0;
}

template <typename Values>
double gain_of(const Values& v, int outputs, int output) {
    const double db = v.trim(output) / 2.0 - headroom_of(v, outputs);
    return db == 0.0 ? 1.0 : std::pow(10.0, db / 20.0);
}

template <typename Values>
int delay_of(const Values& v, int output, int outputs, int rate) {
    int far = 0;
    for (int o = 0; o < outputs; ++o) far = std::max(far, v.distance(o));
    const int cm = far - v.distance(output);
    if (cm <= 0) return 0;
    return static_cast<int>(std::lround(cm / 100.0 / kSpeedOfSound * rate));
}

template <typename Values>
bool neutral_of(const Values& v, int outputs) {
    for (int o = 0; o < outputs; ++o) {
        if (v.trim(o) != 0 || v.distance(o) != v.distance(0)) return false;
    }
    return true;
}

int entry(const std::vector<int>& values, int output) {
    return output >= 0 && static_cast<std::size_t>(output) < values.size()
               ? values[static_cast<std::size_t>(output)]
               : 0;
}

struct SnapshotValues {
    const CalibrationControl::Snapshot& s;
    int trim(int o) const { return o >= 0 && o < s.outputs ? s.trim_half_db[o] : 0; }
    int distance(int o) const { return o >= 0 && o < s.outputs ? s.distance_cm[o] : 0; }
};

int entries(const DeviceCalibration& c) {
    return static_cast<int>(std::max(c.trim_half_db.size(), c.distance_cm.size()));
}

}  // namespace

int DeviceCalibration::trim(int output) const { return entry(trim_half_db, output); }
int DeviceCalibration::distance(int output) const { return entry(distance_cm, output); }
bool DeviceCalibration::neutral() const { return neutral_of(*this, entries(*this)); }

double headroom_db(const DeviceCalibration& c) { return headroom_of(c, entries(c)); }

double output_gain(const DeviceCalibration& c, int output) {
    return gain_of(c, entries(c), output);
}

int delay_frames(const DeviceCalibration& c, int output, int outputs, int rate) {
    return delay_of(c, output, outputs, rate);
}

std::string trim_text(int half_db) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", half_db / 2.0);
    return text;
}

std::string distance_text(int cm) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%02d", cm / 100, cm % 100);
    return text;
}

DeviceCalibration CalibrationControl::Snapshot::values() const {
    DeviceCalibration c;
    c.trim_half_db.assign(trim_half_db.begin(), trim_half_db.begin() + outputs);
    c.distance_cm.assign(distance_cm.begin(), distance_cm.begin() + outputs);
    return c;
}

void CalibrationControl::publish(const DeviceCalibration& c, bool on) {
    // Odd while writing. Each value is stored with release ordering, so a
    // reader that sees any new value also sees the odd count (or a later
    // one) when it looks again, and drops what it read; no fences needed.
    const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    const int n = std::min(entries(c), kCalibratedOutputs);
    on_.store(on, std::memory_order_release);
    outputs_.store(n, std::memory_order_release);
    for (int o = 0; o < kCalibratedOutputs; ++o) {
        trim_[static_cast<std::size_t>(o)].store(o < n ? c.trim(o) : 0, std::memory_order_release);
        distance_[static_cast<std::size_t>(o)].store(o < n ? c.distance(o) : 0,
                                                     std::memory_order_release);
    }
    sequence_.store(s + 2, std::memory_order_release);
}

bool CalibrationControl::read(Snapshot& out, std::uint64_t& version) const {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1) return false;
    // Acquire loads: the count read after them cannot be read before them.
    out.on = on_.load(std::memory_order_acquire);
    out.outputs = std::clamp(outputs_.load(std::memory_order_acquire), 0, kCalibratedOutputs);
    for (std::size_t o = 0; o < kCalibratedOutputs; ++o) {
        out.trim_half_db[o] = trim_[o].load(std::memory_order_acquire);
        out.distance_cm[o] = distance_[o].load(std::memory_order_acquire);
    }
    if (sequence_.load(std::memory_order_relaxed) != before) return false;
    version = before;
    return true;
}

bool CalibrationStore::on() const {
    std::lock_guard lock(mutex_);
    return on_;
}

void CalibrationStore::set_on(bool on) {
    std::lock_guard lock(mutex_);
    on_ = on;
    publish_locked();
}

DeviceCalibration CalibrationStore::get(const std::string& device) const {
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(device);
    return it == devices_.end() ? DeviceCalibration{} : it->second;
}

void CalibrationStore::set(const std::string& device, const DeviceCalibration& c) {
    std::lock_guard lock(mutex_);
    if (c == DeviceCalibration{}) {
        devices_.erase(device);
    } else {
        devices_[device] = c;
    }
    if (device == live_) publish_locked();
}

std::map<std::string, DeviceCalibration> CalibrationStore::all() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

void CalibrationStore::replace_all(std::map<std::string, DeviceCalibration> all, bool on) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(all);
    on_ = on;
    publish_locked();
}

void CalibrationStore::make_live(const std::string& device) {
    std::lock_guard lock(mutex_);
    live_ = device;
    publish_locked();
}

void CalibrationStore::publish_locked() {
    const auto it = devices_.find(live_);
    control_.publish(it == devices_.end() ? DeviceCalibration{} : it->second, on_);
}

CalibrationStage::CalibrationStage(const CalibrationControl& control, int rate,
                                   std::size_t channels, std::vector<int> map, int device_outputs)
    : control_(control),
      rate_(std::max(rate, 1)),
      channels_(channels),
      map_(std::move(map)),
      device_outputs_(device_outputs),
      ramp_(static_cast<std::size_t>(std::ceil(kRampSeconds * rate_))),
      state_(channels) {
    if (map_.empty()) {
        for (std::size_t c = 0; c < channels_; ++c) map_.push_back(static_cast<int>(c));
    }
    map_.resize(channels_, -1);
    // The longest delay any value can ask, plus the frame being written.
    line_frames_ =
        static_cast<std::size_t>(std::ceil(kDistanceHighCm / 100.0 / kSpeedOfSound * rate_)) + 2;
    line_.assign(line_frames_ * channels_, 0.0);
    // What is in force when the output opens plays from the first frame,
    // without a ramp.
    follow_control();
    for (Channel& ch : state_) {
        ch.gain = ch.gain_target;
        ch.delay = ch.delay_target;
    }
    settle();
}

bool CalibrationStage::at_rest() const {
    for (const Channel& ch : state_) {
        if (ch.gain != 1.0 || ch.gain_target != 1.0 || ch.delay != 0 || ch.delay_target != 0 ||
            ch.fade != 1.0) {
            return false;
        }
    }
    return true;
}

void CalibrationStage::follow_control() {
    if (control_.version() == seen_) return;
    CalibrationControl::Snapshot snap;
    std::uint64_t version = 0;
    if (!control_.read(snap, version)) return;  // a publish under way: next period
    seen_ = version;
    const SnapshotValues values{snap};
    const int outputs =
        device_outputs_ > 0 ? std::min(device_outputs_, kCalibratedOutputs) : snap.outputs;
    const bool bypass = !snap.on || neutral_of(values, outputs);
    for (std::size_t c = 0; c < channels_; ++c) {
        Channel& ch = state_[c];
        const int o = map_[c];
        ch.gain_target = bypass || o < 0 ? 1.0 : gain_of(values, outputs, o);
        ch.gain_step = std::fabs(ch.gain_target - ch.gain) / static_cast<double>(ramp_);
        const int d = bypass || o < 0 ? 0 : delay_of(values, o, outputs, rate_);
        ch.delay_target = std::min(d, static_cast<int>(line_frames_) - 2);
    }
    settle();
}

// Settled when every output is back to as it was: the next periods are
// left alone until a change comes. Else the lines hold as much as the longest
// delay, now or once a change under way is done.
void CalibrationStage::settle() {
    settled_ = at_rest();
    int held = 0;
    if (!settled_) {
        for (const Channel& ch : state_) held = std::max({held, ch.delay, ch.delay_target});
    }
    tail_.store(static_cast<std::size_t>(held), std::memory_order_relaxed);
}

// Settled, the lines are never heard (every output plays its input as it
// comes, and a delay that comes into force clears its line first), so
// they are neither kept nor put back.
void CalibrationStage::save(State& into) const {
    into.seen = seen_;
    into.channels = state_;
    if (!settled_) into.line = line_;
    into.write = write_;
    into.settled = settled_;
}

void CalibrationStage::restore(const State& from) {
    seen_ = from.seen;
    state_ = from.channels;
    if (!from.settled) line_ = from.line;
    write_ = from.write;
    settle();
}

void StageMarks::mark(std::size_t at, const CalibrationStage& stage) {
    if (marks_.empty()) marks_.resize(std::max<std::size_t>(count_, 1));
    const Mark& last = marks_[newest_];
    // A seek or a pause went back: marks ahead of the input are no longer
    // what was processed.
    if (last.kept && at < last.frame) clear();
    if (last.kept && at - last.frame < spacing_) return;
    if (last.kept) newest_ = (newest_ + 1) % marks_.size();
    Mark& m = marks_[newest_];
    m.frame = at;
    m.kept = true;
    stage.save(m.state);
}

std::optional<std::size_t> StageMarks::rewind(std::size_t from, std::size_t to,
                                              CalibrationStage& stage) {
    const Mark* best = nullptr;
    for (const Mark& m : marks_) {
        if (m.kept && m.frame >= from && m.frame <= to && (!best || m.frame < best->frame)) {
            best = &m;
        }
    }
    if (!best) return std::nullopt;
    stage.restore(best->state);
    const std::size_t at = best->frame;
    // The marks after it are of frames made with the old values.
    for (std::size_t i = 0; i < marks_.size(); ++i) {
        if (marks_[i].frame > at) marks_[i].kept = false;
        if (&marks_[i] == best) newest_ = i;
    }
    return at;
}

void StageMarks::clear() {
    for (Mark& m : marks_) m.kept = false;
}

void CalibrationStage::forget_history() { std::fill(line_.begin(), line_.end(), 0.0); }

template <typename T>
void CalibrationStage::run(T* samples, std::size_t frames) {
    follow_control();
    if (settled_) return;
    const double fade_step = 1.0 / static_cast<double>(ramp_);
    for (std::size_t f = 0; f < frames; ++f) {
        T* row = samples + f * channels_;
        double* slot = line_.data() + write_ * channels_;
        for (std::size_t c = 0; c < channels_; ++c) {
            Channel& ch = state_[c];
            const double x = static_cast<double>(row[c]);
            slot[c] = x;
            if (ch.delay != ch.delay_target) {
                // Out to silence on the old delay, then in on the new one
                // with nothing from before the switch.
                ch.fade -= fade_step;
                if (ch.fade <= 0.0) {
                    ch.fade = 0.0;
                    ch.delay = ch.delay_target;
                    for (std::size_t i = 0; i < line_frames_; ++i) line_[i * channels_ + c] = 0.0;
                    slot[c] = x;
                    // Silent until the line holds the new delay's sound:
                    // fading in over its empty start would jump.
                    ch.hold = static_cast<std::size_t>(ch.delay);
                }
            } else if (ch.hold > 0) {
                --ch.hold;
            } else if (ch.fade < 1.0) {
                ch.fade = std::min(1.0, ch.fade + fade_step);
            }
            if (ch.gain != ch.gain_target) {
                if (std::fabs(ch.gain_target - ch.gain) <= ch.gain_step) {
                    ch.gain = ch.gain_target;
                } else {
                    ch.gain += ch.gain_target > ch.gain ? ch.gain_step : -ch.gain_step;
                }
            }
            double y = x;
            if (ch.delay > 0) {
                const auto d = static_cast<std::size_t>(ch.delay);
                const std::size_t at = write_ >= d ? write_ - d : write_ + line_frames_ - d;
                y = line_[at * channels_ + c];
            }
            row[c] = static_cast<T>(y * ch.gain * ch.fade);
        }
        if (++write_ == line_frames_) write_ = 0;
    }
    settle();
}

void CalibrationStage::process(float* samples, std::size_t frames) { run(samples, frames); }
void CalibrationStage::process(double* samples, std::size_t frames) { run(samples, frames); }

}  // namespace qz
