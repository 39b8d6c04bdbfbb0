#include "support/sound_comparison.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "playback/sample_decoding.h"

namespace qz::test {

ExpectedSound expected_sound(const TestFile& file, int sink_channels,
                             const std::vector<int>& outputs, double volume, double tolerance) {
    ExpectedSound out;
    out.channels = sink_channels;
    out.tolerance = tolerance;
    std::vector<int> where = outputs;
    if (where.empty()) {
        for (unsigned c = 0; c < file.channels; ++c) where.push_back(static_cast<int>(c));
    }
    if (where.size() != file.channels) {
        throw std::invalid_argument("one sink channel is needed for each file channel");
    }
    const double h = half_scale(file.depth);
    const auto width = static_cast<std::size_t>(sink_channels);
    out.samples.assign(file.frames() * width, 0.0);
    for (std::size_t f = 0; f < file.frames(); ++f) {
        for (unsigned c = 0; c < file.channels; ++c) {
            out.samples[f * width + static_cast<std::size_t>(where[c])] =
                static_cast<double>(file.ints[f * file.channels + c]) / h * volume;
        }
    }
    return out;
}

std::size_t SoundComparison::silent_frames_in_gaps() const {
    std::size_t n = 0;
    for (const SoundGap& g : gaps) n += g.silent_frames;
    return n;
}

std::size_t SoundComparison::lost_at_gaps() const {
    std::size_t n = 0;
    for (const SoundGap& g : gaps) n += g.skipped_frames;
    return n;
}

std::size_t SoundComparison::largest_loss_at_a_gap() const {
    std::size_t n = 0;
    for (const SoundGap& g : gaps) n = std::max(n, g.skipped_frames);
    return n;
}

std::string SoundComparison::describe() const {
    std::ostringstream s;
    s << wrong_samples << " wrong samples, " << repeated_frames << " repeated frames, "
      << missing_frames << " missing frames, " << missing_at_end << " missing at the end, "
      << trailing_frames << " frames after the end; " << gaps.size() << " gaps ("
      << silent_frames_in_gaps() << " silent frames, " << lost_at_gaps()
      << " frames lost at them, at most " << largest_loss_at_a_gap() << " at one)";
    if (!gaps.empty()) {
        s << "; gaps before frames";
        for (const SoundGap& g : gaps) s << ' ' << g.before_frame;
    }
    if (!first_fault.empty()) s << "; first fault: " << first_fault;
    return s.str();
}

namespace {

// Frames compared past a frame to tell which expected frame a recorded one
// is: a chance match of a whole frame of the pseudo-random signal (likeliest
// for 8-bit stereo, 1 in 65,536) is not followed by more.
constexpr std::size_t kConfirmFrames = 8;

class Walk {
  public:
    Walk(const Recording& r, const ExpectedSound& e, std::size_t max_skip, std::size_t max_replay)
        : r_(r), e_(e), max_skip_(max_skip), max_replay_(max_replay) {
        if (r.channels != e.channels) {
            throw std::invalid_argument("the recording and the expected sound differ in channels");
        }
        index_expected();
    }

    SoundComparison run() {
        const std::size_t rec = r_.frames();
        const std::size_t want = e_.frames();
        std::size_t i = 0, j = 0;
        bool heard = false;
        while (i < rec) {
            if (silent(i)) {
                std::size_t end = i;
                while (end < rec && silent(end)) ++end;
                // Silence before the first sound, after the last frame, or at
                // the end of the recording is no gap.
                if (heard && j < want && end < rec) gap(end, end - i, j);
                i = end;
                continue;
            }
            heard = true;
            if (j >= want) {
                fault("recorded frame " + std::to_string(i) + " sounds after the last frame");
                ++out_.trailing_frames;
                ++i;
                continue;
            }
            if (same(i, j)) {
                ++i;
                ++j;
                continue;
            }
            const std::optional<std::size_t> m = locate(i, j);
            if (m && *m < j) {
                fault("recorded frame " + std::to_string(i) + " repeats expected frame " +
                      std::to_string(*m) + " where " + std::to_string(j) + " was due");
                ++out_.repeated_frames;
                ++i;
            } else if (m) {
                fault("expected frames " + std::to_string(j) + " to " + std::to_string(*m - 1) +
                      " missing before recorded frame " + std::to_string(i));
                out_.missing_frames += *m - j;
                j = *m;
            } else {
                count_wrong(i, j);
                ++i;
                ++j;
            }
        }
        if (j < want) {
            fault("expected frames " + std::to_string(j) + " to " + std::to_string(want - 1) +
                  " missing at the end");
            out_.missing_at_end += want - j;
        }
        return std::move(out_);
    }

  private:
    bool silent(std::size_t i) const {
        for (int c = 0; c < r_.channels; ++c) {
            if (r_.at(i, c) != 0.0f) return false;
        }
        return true;
    }

    bool sample_ok(float got, double want) const {
        if (e_.tolerance == 0.0) return got == static_cast<float>(want);
        return std::fabs(static_cast<double>(got) - want) <= e_.tolerance;
    }

    bool same(std::size_t i, std::size_t j) const {
        for (int c = 0; c < r_.channels; ++c) {
            if (!sample_ok(r_.at(i, c), e_.at(j, c))) return false;
        }
        return true;
    }

    // How many frames from recorded i and expected j on are the same, up to
    // kConfirmFrames.
    std::size_t agreeing(std::size_t i, std::size_t j) const {
        std::size_t n = 0;
        while (n < kConfirmFrames && i + n < r_.frames() && j + n < e_.frames() &&
               same(i + n, j + n)) {
            ++n;
        }
        return n;
    }

    // Recorded frame i is expected frame j, and so are the ones after it as
    // far as both go (up to kConfirmFrames).
    bool resumes_at(std::size_t i, std::size_t j) const {
        const std::size_t room = std::min({kConfirmFrames, r_.frames() - i, e_.frames() - j});
        return agreeing(i, j) == room;
    }

    // A gap of `length` silent frames ending at recorded frame `resume`,
    // expected frame j being due: where the sound resumes within the allowed
    // skip. Anything else is left to the walk, which counts it.
    void gap(std::size_t resume, std::size_t length, std::size_t& j) {
        SoundGap g{j, length, 0};
        const std::size_t left = e_.frames() - 1 - j;
        const std::size_t last = j + std::min(left, max_skip_);
        bool found = false;
        for (std::size_t k = j; k <= last; ++k) {
            if (resumes_at(resume, k)) {
                g.skipped_frames = k - j;
                j = k;
                found = true;
                break;
            }
        }
        for (std::size_t back = 1; !found && back <= std::min(max_replay_, j); ++back) {
            if (resumes_at(resume, j - back)) {
                g.replayed_frames = back;
                j -= back;
                found = true;
            }
        }
        out_.gaps.push_back(g);
    }

    // The expected frame that recorded frame i is, when the frames after it
    // say so more clearly than frame j (then i is j with wrong samples).
    std::optional<std::size_t> locate(std::size_t i, std::size_t j) const {
        const std::size_t in_place = j + 1 < e_.frames() ? agreeing(i + 1, j + 1) : 0;
        // Every expected frame whose key sample the recorded one can be.
        const double key = r_.at(i, key_);
        const double reach = 2 * e_.tolerance;
        const auto lo = std::lower_bound(by_key_.begin(), by_key_.end(),
                                         std::pair{key - reach, std::size_t{0}});
        std::optional<std::size_t> best;
        std::size_t best_run = in_place;
        for (auto it = lo; it != by_key_.end() && it->first <= key + reach; ++it) {
            const std::size_t m = it->second;
            const std::size_t run = agreeing(i, m);
            if (run == 0) continue;
            const auto distance = [&](std::size_t x) { return x > j ? x - j : j - x; };
            if (run > best_run || (best && run == best_run && distance(m) < distance(*best))) {
                best = m;
                best_run = run;
            }
        }
        return best;
    }

    void count_wrong(std::size_t i, std::size_t j) {
        for (int c = 0; c < r_.channels; ++c) {
            if (sample_ok(r_.at(i, c), e_.at(j, c))) continue;
            std::ostringstream s;
            s.precision(9);
            s << "recorded frame " << i << " (expected frame " << j << ") channel " << c << ": "
              << r_.at(i, c) << " instead of " << e_.at(j, c);
            fault(s.str());
            ++out_.wrong_samples;
        }
    }

    void fault(const std::string& what) {
        if (out_.first_fault.empty()) out_.first_fault = what;
    }

    // Expected frames sorted by their value on a channel that never is
    // silent, to find the one a recorded frame is.
    void index_expected() {
        std::optional<int> key;
        for (int c = 0; c < e_.channels && !key; ++c) {
            bool sounds = true;
            for (std::size_t f = 0; f < e_.frames() && sounds; ++f) sounds = e_.at(f, c) != 0.0;
            if (sounds) key = c;
        }
        if (!key) {
            throw std::invalid_argument(
                "the expected sound needs a channel that is never silent, to be found again");
        }
        key_ = *key;
        by_key_.reserve(e_.frames());
        for (std::size_t f = 0; f < e_.frames(); ++f) {
            // As the float a sink holds: with no tolerance that is what a
            // recorded sample must equal.
            by_key_.emplace_back(static_cast<float>(e_.at(f, key_)), f);
        }
        std::sort(by_key_.begin(), by_key_.end());
    }
    const Recording& r_;
    const ExpectedSound& e_;
    const std::size_t max_skip_;
    const std::size_t max_replay_;
    int key_ = 0;
    std::vector<std::pair<double, std::size_t>> by_key_;  // float value, frame
    SoundComparison out_;
};

}  // namespace

SoundComparison compare_aligned(const Recording& recording, const ExpectedSound& expected,
                                std::size_t max_skip_at_gap, std::size_t max_replay_at_gap) {
    return Walk(recording, expected, max_skip_at_gap, max_replay_at_gap).run();
}

::testing::AssertionResult played_in_order(const SoundComparison& c, bool late_allowed) {
    if (c.faults() > 0) return ::testing::AssertionFailure() << c.describe();
    if (!late_allowed && !c.gaps.empty()) {
        return ::testing::AssertionFailure()
               << "late sound although the player reported no underflow: " << c.describe();
    }
    // Shown in the test's output, so that a run on a busy machine tells how
    // late its sound was even when it passed.
    if (!c.gaps.empty()) std::cout << "[ late     ] accepted: " << c.describe() << std::endl;
    return ::testing::AssertionSuccess() << c.describe();
}

std::vector<long> frame_numbers(const Recording& r, const TestFile& f) {
    std::map<std::vector<float>, long> index;
    for (std::size_t i = 0; i < f.frames(); ++i) {
        std::vector<float> key(f.channels);
        for (unsigned c = 0; c < f.channels; ++c) key[c] = f.value(i, c);
        index.emplace(std::move(key), static_cast<long>(i));
    }
    std::vector<long> numbers(r.frames(), -1);
    for (std::size_t i = 0; i < r.frames(); ++i) {
        std::vector<float> key(f.channels);
        bool sounding = false;
        for (unsigned c = 0; c < f.channels; ++c) {
            key[c] = r.at(i, static_cast<int>(c));
            sounding = sounding || key[c] != 0.0f;
        }
        if (!sounding) continue;
        const auto it = index.find(key);
        numbers[i] = it == index.end() ? -2 : it->second;  // -2: no frame of the file
    }
    return numbers;
}

}  // namespace qz::test
