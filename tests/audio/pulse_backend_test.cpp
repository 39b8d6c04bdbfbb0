// The PulseAudio back end against a real server: the shared private test
// server for listing and playing (recorded back from the sink's monitor), and
// a throw-away server of our own for killing and freezing.

#include "output/pulse_backend.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "playback/block.h"
#include "support/private_pulse_server.h"
#include "support/pulse_recorder.h"
#include "support/sound_comparison.h"

namespace qz {
namespace {

using namespace std::chrono_literals;
using test::PulseRecorder;

constexpr int kRate = 44100;

// Searches the backend's list for a sink with exactly this name and returns a copy of the first
// match. When there is none it throws std::runtime_error rather than PulseError, so a missing sink
// ends the test as an unexpected exception.
PulseSink find_sink(PulseBackend& backend, const std::string& name) {
    for (auto& sink : backend.sinks()) {
        if (sink.name == name) return sink;
    }
    throw std::runtime_error("no sink " + name);
}

// A buffer whose every sample is non-zero, differs from its neighbours and is
// exactly representable in float32 (a 16-bit value over 32768), so a recording
// can be compared bit for bit and its start found.
Block test_signal(std::size_t frames, std::size_t channels) {
    Block block(frames, channels);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
            // The pattern is (f * 131 + c * 7919 + 17) mod 60000, shifted down by 30000, so v runs
            // from -30000 to 29999. For example, frame 0 channel 0 gives 17 - 30000 = -29983 and
            // frame 1 channel 0 gives 148 - 30000 = -29852. Consecutive frames of a channel differ
            // by 131 modulo 60000, so they are never equal.
            int v = static_cast<int>((f * 131 + c * 7919 + 17) % 60000) - 30000;
            // A zero sample would be indistinguishable from silence, so the one value that lands
            // on 0 is moved to 1 and every sample sounds.
            if (v == 0) v = 1;
            // Since |v| is below 2^15, dividing by the power of two 32768 is exact, and the same
            // value survives the float32 sink and recorder.
            block.row(f)[c] = v / 32768.0;
        }
    }
    return block;
}

// Records until `frames` frames after the first sound (plus a tail) are in.
test::Recording record_until(PulseRecorder& recorder, std::size_t frames) {
    // The loop polls every 20 ms for up to 5 s and returns whatever it has at the deadline, even
    // if short. Callers therefore check the frame count themselves.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    test::Recording got;
    do {
        // The leading silence is trimmed anew from everything recorded so far on each pass, so the
        // count only grows as the monitor delivers more.
        got = test::from_first_sound(recorder.samples(), recorder.channels());
        if (got.frames() >= frames) break;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return got;
}

// ---------------------------------------------------------------------------
// Sinks

TEST(PulseSinks, ListsTheServersSinksWithNameAndChannelCount) {
    PulseBackend backend;
    const std::vector<PulseSink> sinks = backend.sinks();
    std::vector<std::string> shown;
    for (const auto& sink : sinks) shown.push_back(sink_description(sink));
    // Descriptions read "name (N channels)", and both sinks of the shared test server must be
    // listed.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "qolm_octo (8 channels)"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "qolm_stereo (2 channels)"), shown.end());

    const PulseSink octo = find_sink(backend, "qolm_octo");
    EXPECT_EQ(octo.channels, 8);
    EXPECT_EQ(octo.positions.size(), 8u);
    EXPECT_EQ(find_sink(backend, "qolm_stereo").channels, 2);

    // Positions count from 0 in the server's order.
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        // sink_at(i) must name the same sink as the i-th entry of sinks(), so the two must agree
        // on order.
        EXPECT_EQ(backend.sink_at(static_cast<int>(i)).name, sinks[i].name);
    }
    // An index one past the end and a negative index are both refused with PulseError, not
    // clamped.
    EXPECT_THROW(backend.sink_at(static_cast<int>(sinks.size())), PulseError);
    EXPECT_THROW(backend.sink_at(-1), PulseError);
}

TEST(PulseSinks, DefaultSinkIsAskedAfreshEachTime) {
    PulseBackend backend;
    EXPECT_EQ(backend.default_sink().name, "qolm_octo");
    // The default is changed on the shared server and put back at the next line before anything is
    // asserted. A failing expectation therefore cannot leave the other tests with the stereo sink
    // as default.
    ASSERT_EQ(std::system("pactl set-default-sink qolm_stereo"), 0);
    const std::string changed = backend.default_sink().name;
    ASSERT_EQ(std::system("pactl set-default-sink qolm_octo"), 0);
    EXPECT_EQ(changed, "qolm_stereo");
    EXPECT_EQ(backend.default_sink().name, "qolm_octo");
}

TEST(PulseSinks, DescriptionFallsBackToTheNameAndCountsOneChannel) {
    PulseSink sink;
    sink.name = "mono_sink";
    sink.channels = 1;
    // With channels == 1 the word is singular; only name and channels are set on this sink.
    EXPECT_EQ(sink_description(sink), "mono_sink (1 channel)");
}

// ---------------------------------------------------------------------------
// Playback lands bit-exact on the mapped sink channels, silence elsewhere.

enum class Way { Stream, WholeBuffer };
void PrintTo(Way way, std::ostream* os) {
    *os << (way == Way::Stream ? "streamed" : "whole buffer");
}

// Each case plays a signal of map.size() channels whose channel j must land on 0-based sink
// channel map[j]. block is only read by the streamed way.
struct RouteCase {
    std::string name;
    std::string sink;
    std::vector<int> map;
    Way way;
    std::size_t block = 4096;  // frames per streamed write
    friend void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }
};

class PulseRouting : public testing::TestWithParam<RouteCase> {};

TEST_P(PulseRouting, SamplesLandBitExactOnTheMappedChannels) {
    const RouteCase& c = GetParam();
    PulseBackend backend;
    const PulseSink sink = find_sink(backend, c.sink);
    // The recorder is chosen to match the sink's channel count, since the expected sound below is
    // laid out with the recorder's channels.
    auto recorder = c.sink == "qolm_octo" ? PulseRecorder::octo() : PulseRecorder::stereo();

    // An odd length, so the last streamed block is a short one.
    const std::size_t frames = 11025 + 333;
    const Block signal = test_signal(frames, c.map.size());
    // Played after a lead-in of silence: when a stream starts, the sink
    // rewinds and re-renders the little it had rendered ahead, and its monitor
    // then skips what it had already delivered. The lead-in takes that skip,
    // so the recording starts with the signal's first frame.
    const std::size_t lead_in = kRate / 10;
    Block played(lead_in + frames, c.map.size());
    // Samples are interleaved frame after frame, so an offset of lead_in * channels starts the
    // signal at frame 4410 of played.
    std::copy(signal.samples.begin(), signal.samples.end(),
              played.samples.begin() + static_cast<std::ptrdiff_t>(lead_in * c.map.size()));

    if (c.way == Way::WholeBuffer) {
        ASSERT_TRUE(play_buffer(backend, sink, kRate, played, c.map));
    } else {
        PulseStream stream(backend, sink, kRate, 8192, c.map);
        const std::size_t per_block = c.block;
        for (std::size_t first = 0; first < played.frames; first += per_block) {
            const std::size_t n = std::min(per_block, played.frames - first);
            Block block(n, c.map.size());
            // The copy relies on the frames from row(first) onward being contiguous, with n *
            // channels samples in a row.
            std::copy_n(played.row(first), n * c.map.size(), block.samples.begin());
            ASSERT_TRUE(stream.write(block));
        }
        ASSERT_TRUE(stream.drain());
    }

    // Every frame on its mapped sink channels, silence elsewhere, nothing
    // after the last. The back end has no underflow report: a gap of late
    // frames is a busy machine's doing and is accepted, a wrong, repeated or
    // missing sample is not. The recording goes on a little after the
    // drain, for the monitor to deliver frames that came late.
    test::ExpectedSound want;
    // The expectation covers only the signal frames, without the lead-in, because the recording is
    // also trimmed to its first sound. Unmapped channels keep 0.0. For example, with map {6,7} on
    // 8 channels, frame f's two samples go to indices f*8+6 and f*8+7.
    want.channels = recorder->channels();
    want.samples.assign(frames * static_cast<std::size_t>(want.channels), 0.0);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t j = 0; j < c.map.size(); ++j) {
            want.samples[f * static_cast<std::size_t>(want.channels) +
                         static_cast<std::size_t>(c.map[j])] = signal.row(f)[j];
        }
    }
    const test::Recording got =
        test::from_first_sound(recorder->finish(300ms), recorder->channels());
    EXPECT_TRUE(test::played_in_order(test::compare_aligned(got, want), true));
}

INSTANTIATE_TEST_SUITE_P(
    Maps, PulseRouting,
    testing::Values(
        RouteCase{"Stereo_to_7_8_streamed", "qolm_octo", {6, 7}, Way::Stream},
        RouteCase{"Stereo_to_7_8_whole", "qolm_octo", {6, 7}, Way::WholeBuffer},
        RouteCase{"Quad_to_1_2_5_6_streamed", "qolm_octo", {0, 1, 4, 5}, Way::Stream},
        RouteCase{"Quad_to_1_2_5_6_whole", "qolm_octo", {0, 1, 4, 5}, Way::WholeBuffer},
        RouteCase{"Quad_streamed_in_64_frame_blocks", "qolm_octo", {0, 1, 2, 3}, Way::Stream, 64},
        RouteCase{"Hexa_to_3_to_8_streamed", "qolm_octo", {2, 3, 4, 5, 6, 7}, Way::Stream},
        RouteCase{"Hexa_to_3_to_8_whole", "qolm_octo", {2, 3, 4, 5, 6, 7}, Way::WholeBuffer},
        RouteCase{"Stereo_swapped_on_stereo_sink_streamed", "qolm_stereo", {1, 0}, Way::Stream},
        RouteCase{"Stereo_swapped_on_stereo_sink_whole", "qolm_stereo", {1, 0}, Way::WholeBuffer}),
    [](const testing::TestParamInfo<RouteCase>& row) { return row.param.name; });

// ---------------------------------------------------------------------------
// Stop from another thread

class PulseStop : public testing::TestWithParam<Way> {};

TEST_P(PulseStop, StopFromAnotherThreadSilencesAtOnce) {
    PulseBackend backend;
    const PulseSink sink = backend.default_sink();
    auto recorder = PulseRecorder::octo();
    const std::vector<int> map{0, 1};
    // The signal is 132300 frames. The stopper is shared between this thread, which stops it, and
    // the player thread, which runs it.
    const Block signal = test_signal(3 * kRate, 2);  // 3 s, far longer than the test waits
    auto stopper = std::make_shared<PulseStopper>();

    // The player runs on a thread of its own, so stop() can reach it from here. Both branches
    // yield a bool, and false is expected after a stop.
    auto player = std::async(std::launch::async, [&] {
        if (GetParam() == Way::WholeBuffer) {
            return play_buffer(backend, sink, kRate, signal, map, stopper);
        }
        PulseStream stream(backend, sink, kRate, 8192, map, stopper);
        for (std::size_t first = 0; first < signal.frames; first += 4096) {
            const std::size_t n = std::min<std::size_t>(4096, signal.frames - first);
            // Write also takes a span of interleaved doubles; n * 2 is n frames of the two mapped
            // channels.
            if (!stream.write(std::span<const double>(signal.row(first), n * 2))) return false;
        }
        return stream.drain();
    });

    // Let it sound, then stop it.
    ASSERT_GT(record_until(*recorder, 4410).frames(), 0u) << "nothing played";
    stopper->stop();
    ASSERT_EQ(player.wait_for(2s), std::future_status::ready) << "stop did not end the play";
    EXPECT_FALSE(player.get());

    // After the stop, the sink goes quiet and stays quiet.
    const std::size_t at_stop = recorder->frames();
    ASSERT_TRUE(recorder->wait_for_frames(at_stop + kRate / 2, 3s));
    const std::vector<float> all = recorder->stop();
    const std::vector<float> later(
        all.begin() + static_cast<std::ptrdiff_t>((at_stop + kRate / 4) * 8), all.end());
    EXPECT_EQ(test::sounding_frames(later, 8), 0u) << "still sounding a quarter second after stop";
    // Fewer sounding frames than one second's worth shows that most of the 3 s signal never
    // played.
    EXPECT_LT(test::sounding_frames(all, 8), static_cast<std::size_t>(kRate))
        << "far more than the time before the stop was played";
}

TEST_P(PulseStop, StoppedBeforeOpeningNothingPlays) {
    PulseBackend backend;
    const PulseSink sink = backend.default_sink();
    auto recorder = PulseRecorder::octo();
    auto stopper = std::make_shared<PulseStopper>();
    // The stop comes before the stream or buffer play is even opened.
    stopper->stop();
    const Block signal = test_signal(kRate / 4, 2);
    bool played = true;
    if (GetParam() == Way::WholeBuffer) {
        played = play_buffer(backend, sink, kRate, signal, {0, 1}, stopper);
    } else {
        PulseStream stream(backend, sink, kRate, 8192, {0, 1}, stopper);
        EXPECT_TRUE(stream.stopped());
        // && stops early, so drain is not reached once write has returned false.
        played = stream.write(signal) && stream.drain();
    }
    EXPECT_FALSE(played);
    // A quarter second more is recorded so that anything which did play would have time to appear.
    ASSERT_TRUE(recorder->wait_for_frames(recorder->frames() + kRate / 4, 2s));
    EXPECT_EQ(test::sounding_frames(recorder->stop(), 8), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, PulseStop, testing::Values(Way::Stream, Way::WholeBuffer),
                         [](const testing::TestParamInfo<Way>& row) {
                             return row.param == Way::Stream ? std::string("Streamed")
                                                             : std::string("WholeBuffer");
                         });

// ---------------------------------------------------------------------------
// Refusals: the stream checks what it is asked before the server sees it.

struct RefusalCase {
    std::string name;
    std::string sink;
    int rate;
    std::vector<int> map;
    // message_part is a piece of text that the PulseError message must contain.
    std::string message_part;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class PulseRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(PulseRefusal, OpeningFailsWithAClearMessage) {
    const RefusalCase& c = GetParam();
    PulseBackend backend;
    const PulseSink sink = find_sink(backend, c.sink);
    try {
        // Building the stream is expected to throw. Only PulseError is caught, so any other
        // exception still fails the test.
        PulseStream stream(backend, sink, c.rate, 4096, c.map);
        FAIL() << "the stream opened";
    } catch (const PulseError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseRefusal,
    testing::Values(RefusalCase{"MapBeyondTheSink", "qolm_stereo", kRate, {0, 1, 2, 3}, "has 2"},
                    RefusalCase{"MapNamesAnOutputTwice", "qolm_octo", kRate, {0, 0}, "twice"},
                    RefusalCase{"NegativeMapEntry", "qolm_octo", kRate, {0, -1}, "output 0"},
                    RefusalCase{"EmptyMap", "qolm_octo", kRate, {}, "empty"},
                    RefusalCase{"ZeroRate", "qolm_octo", 0, {0, 1}, "0 Hz"},
                    RefusalCase{
                        "RateBeyondTheLibrary", "qolm_octo", 10'000'000, {0, 1}, "10000000 Hz"}),
    [](const testing::TestParamInfo<RefusalCase>& row) { return row.param.name; });

TEST(PulseStreamWrite, RefusesABlockThatDoesNotFitTheMap) {
    PulseBackend backend;
    PulseStream stream(backend, backend.default_sink(), kRate, 4096, {0, 1});
    // The map {0,1} asks for 2-channel data, so both a 4-channel block and 5 loose doubles (not a
    // whole number of 2-sample frames) are refused by throwing.
    EXPECT_THROW(stream.write(Block(16, 4)), PulseError);
    const std::vector<double> ragged(5, 0.0);
    EXPECT_THROW(stream.write(ragged), PulseError);
    EXPECT_TRUE(stream.write(Block(0, 2))) << "an empty block is simply taken";
}

// ---------------------------------------------------------------------------
// No server, a stalled server, a server that dies: errors, never hangs.

TEST(PulseServerTrouble, NoServerAtTheAddressGivesTheLibrarysError) {
    PulseBackend backend(PulseOptions{"unix:/nonexistent/qolm-zarno/native", 2000ms, 2000ms});
    try {
        backend.connect();
        FAIL() << "connected to nothing";
    } catch (const PulseError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("could not connect"), std::string::npos) << text;
        EXPECT_NE(text.find("unix:/nonexistent/qolm-zarno/native"), std::string::npos) << text;
    }
    // A failed connect leaves the backend disconnected, and each later call below tries to connect
    // again.
    EXPECT_FALSE(backend.connected());
    // Every later use tries again and fails the same clear way.
    EXPECT_THROW(backend.sinks(), PulseError);
    EXPECT_THROW(backend.default_sink(), PulseError);
    // The sink is built by hand so that opening the stream needs no listing, yet it still fails
    // for want of a connection.
    PulseSink octo;
    octo.name = "qolm_octo";
    octo.channels = 2;
    octo.positions = {1, 2};
    EXPECT_THROW(PulseStream(backend, octo, kRate, 4096, {0, 1}), PulseError);
}

// A socket that takes connections but never says a word: a server that hangs.
class SilentSocket {
  public:
    SilentSocket() {
        char pattern[] = "/tmp/qolm-silent-XXXXXX";
        // mkdtemp fills in the XXXXXX of pattern in place; the resulting directory name is copied
        // into dir_.
        dir_ = ::mkdtemp(pattern);
        path_ = dir_ + "/native";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        // The socket is bound and listening but is never accepted or read, so a client's connect
        // goes through while no reply ever comes.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 4) != 0) {
            throw std::runtime_error("cannot listen on " + path_);
        }
    }
    // Closing the socket and removing the whole temporary directory also deletes the socket file.
    ~SilentSocket() {
        ::close(fd_);
        std::filesystem::remove_all(dir_);
    }
    std::string address() const { return "unix:" + path_; }

  private:
    std::string dir_, path_;
    int fd_ = -1;
};

TEST(PulseServerTrouble, ServerThatNeverAnswersTimesOut) {
    SilentSocket silent;
    PulseBackend backend(PulseOptions{silent.address(), 300ms, 300ms});
    // The attempt runs on its own thread so that a hang shows up as the timeout at the wait below
    // instead of blocking the test. It returns the error text, or "connected" if it succeeds.
    auto attempt = std::async(std::launch::async, [&] {
        try {
            backend.connect();
            return std::string("connected");
        } catch (const PulseError& e) {
            return std::string(e.what());
        }
    });
    ASSERT_EQ(attempt.wait_for(10s), std::future_status::ready) << "connecting hung";
    const std::string text = attempt.get();
    // The 300 ms given to the backend appears in the message as 0.3 s.
    EXPECT_NE(text.find("did not answer within 0.3 s"), std::string::npos) << text;
}

TEST(PulseServerTrouble, ServerKilledMidStreamFailsTheWriteAndALaterUseReconnects) {
    // The test runs on a throw-away server of its own, so killing it leaves the shared test server
    // alone.
    test::PrivatePulseServer server;
    PulseBackend backend(PulseOptions{server.address(), 2000ms, 2000ms});
    const PulseSink sink = backend.default_sink();
    PulseStream stream(backend, sink, kRate, 4096, {0, 1});
    const Block block = test_signal(2048, 2);
    // A first write must succeed, so that the later failure is known to come from the kill.
    ASSERT_TRUE(stream.write(block));

    server.kill();
    auto writer = std::async(std::launch::async, [&] {
        try {
            // A thousand writes of 2048 frames hold about 46 s of audio at kRate.
            for (int i = 0; i < 1000; ++i) stream.write(block);
            return std::string("wrote on");
        } catch (const PulseError& e) {
            return std::string(e.what());
        }
    });
    ASSERT_EQ(writer.wait_for(2s), std::future_status::ready) << "the dead server went unseen";
    const std::string text = writer.get();
    EXPECT_NE(text.find("lost the connection"), std::string::npos) << text;
    // Once the connection is lost, listing sinks throws as well.
    EXPECT_THROW(backend.sinks(), PulseError);

    // After a restart, the next use reconnects on its own with no explicit connect call.
    server.start();
    EXPECT_EQ(backend.default_sink().name, "qolm_octo");
    EXPECT_TRUE(backend.connected());
}

TEST(PulseServerTrouble, FrozenServerFailsTheWriteInsteadOfHanging) {
    test::PrivatePulseServer server;
    PulseBackend backend(PulseOptions{server.address(), 500ms, 500ms});
    const PulseSink sink = backend.default_sink();
    PulseStream stream(backend, sink, kRate, 4096, {0, 1});
    const Block block = test_signal(2048, 2);
    ASSERT_TRUE(stream.write(block));

    // The server stays up but stops taking audio, unlike the kill above.
    server.freeze();
    auto writer = std::async(std::launch::async, [&] {
        try {
            for (int i = 0; i < 1000; ++i) stream.write(block);
            return std::string("wrote on");
        } catch (const PulseError& e) {
            return std::string(e.what());
        }
    });
    ASSERT_EQ(writer.wait_for(5s), std::future_status::ready) << "the write hung";
    const std::string text = writer.get();
    // The 500 ms given to the backend appears in the message as 0.5 s.
    EXPECT_NE(text.find("took no audio for 0.5 s"), std::string::npos) << text;
    // Listing on the frozen server gives up too.
    EXPECT_THROW(backend.sinks(), PulseError);
}

}  // namespace
}  // namespace qz
