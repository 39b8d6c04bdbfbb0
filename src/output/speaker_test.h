#pragma once
// The speaker tests of the Settings tab: four-channel test signals that check
// the wiring (channel test: a high tone on test channels 1-2, then a low tone
// on 3-4) and the levels (level test: the high tone on each test channel in
// turn), played through the saved 4.0 channel map on the current output
// device, after a box that says what should be heard.
//
// `testaudio` runs on a worker of its own per click. "Stop audio test"
// silences its test at once in both back ends, also when it is pressed
// before the tones have begun (then nothing plays).

#include <cstddef>
#include <string>
#include <vector>

#include "base/backend_mode.h"
#include "playback/block.h"

namespace qz {

struct AppContext;

inline constexpr int kTestRate = 44100;
inline constexpr std::size_t kTestPoints = 352800;  // 8 s of time points, both ends included
inline constexpr std::size_t kTestChannels = 4;
inline constexpr std::size_t kLevelSegment = 50100;  // frames of each tone of the level test
inline constexpr std::size_t kLevelGap = 3800;       // frames of silence between them
inline constexpr std::size_t kLevelFrames = 4 * kLevelSegment + 3 * kLevelGap;  // 211800

// t(i) = 8 i / 352799 seconds: 352800 points evenly spaced from 0 to 8 s.
double test_time(std::size_t i);
// 0.5 sin(2 pi 1000 t(i)) and 0.5 sin(2 pi 120 t(i)).
double high_tone(std::size_t i);
double low_tone(std::size_t i);

// 352800 x 4: H on test channels 1-2 for the first half, then L (from its
// start) on 3-4.
Block channel_test_buffer();
// 211800 x 4: H(0..50099) on test channel 1, 2, 3, 4 in turn, 3800 silent
// frames between.
Block level_test_buffer();

// The two boxes' messages; `map1` is the 4.0 map counted from 1
// (`channelsetsd`).
std::string channel_test_message(BackendMode mode, const std::vector<int>& map1);
std::string level_test_message(const std::vector<int>& map1);

// The button text of a test that is not running: "Test 4.0 audio" (channel
// test) or "Test 4.0 Levels".
const char* test_start_text(int test);
inline constexpr const char* kStopTestText = "Stop audio test";

// `num` 0 starts, 1 stops; `num2` 0 the channel test, 1 the level test. Runs
// on its own worker; returns when the test has played, been stopped or
// failed (start), or at once (stop).
void testaudio(AppContext& ctx, int num, int num2);

}  // namespace qz
