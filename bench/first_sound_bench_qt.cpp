// Time from the Play key to the first sound on the sink, end to end: the real
// main window, a real back end, a private PulseAudio server (started by
// bench/first_sound.sh) and a recording of the sink's monitor. For each of the
// four engines (PortAudio or PulseAudio, streaming or pre-buffered) and for a
// short file and a long one (the pre-buffered engines' buffering counts), it
// presses Play the way Ctrl+P does, waits for the first non-silent frame on
// the monitor, stops, and prints the median and the worst of the runs.
//
// The first sound's time is when the recorder received it, less the frames
// recorded after it: what remains is the server's own latency to the
// monitor, which a listener hears too.
//
//   first_sound_bench [runs] [long-file minutes]     (defaults: 5, 20)

#include <QApplication>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/actions_qt.h"
#include "base/console.h"
#include "output/audio_system.h"
#include "output/pulse_backend.h"
#include "output/pulse_output.h"
#include "playback/playback_control.h"
#include "support/main_window_fixture_qt.h"
#include "support/playback_fixture.h"
#include "support/pulse_recorder.h"
#include "support/qolm_builder.h"

namespace qz {
namespace {

using Clock = std::chrono::steady_clock;

struct BenchFile {
    std::string label;
    std::string path;
    unsigned channels;
    unsigned depth;
    std::uint32_t rate;
};

// A long file of noise: the header from the test builder, then the sample
// bytes written in slices, so that the bench never holds the track itself.
BenchFile long_file(int minutes) {
    const unsigned channels = 6, depth = 24;
    const std::uint32_t rate = 48000;
    const std::uint64_t bytes = std::uint64_t{60} * minutes * rate * channels * (depth / 8);
    const char* dir = std::getenv("QOLM_BENCH_DIR");
    const std::string path = std::string(dir ? dir : "/tmp") + "/first_sound_hexa24_" +
                             std::to_string(minutes) + "min.qolm";
    std::ifstream probe(path, std::ios::binary | std::ios::ate);
    test::QolmSpec spec;
    spec.channels = channels;
    spec.bit_depth = depth;
    spec.rate = rate;
    spec.data_size = bytes;
    const std::vector<unsigned char> header = test::build_qolm(spec);
    if (!probe || static_cast<std::uint64_t>(probe.tellg()) != header.size() + bytes) {
        std::cerr << "making " << path << " ..." << std::endl;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(header.data()),
                  static_cast<std::streamsize>(header.size()));
        std::vector<char> slice(std::size_t{1} << 22);
        std::mt19937 random(7);
        for (char& c : slice) c = static_cast<char>(random() & 0x3f);  // quiet noise, never 0
        for (std::uint64_t left = bytes; left > 0;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, slice.size()));
            out.write(slice.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    return {std::to_string(minutes) + "-min 6ch/24-bit", path, channels, depth, rate};
}

struct Engine {
    const char* name;
    BackendMode mode;
    bool prebuffered;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// One press of Play: milliseconds to the first sound on the monitor, or a
// negative value when nothing was heard within 20 s.
double one_run(test::MainWindowFixture& f, const BenchFile& file) {
    AppContext& ctx = *f.ctx;
    test::open_record(ctx, file.path, file.channels, file.depth, file.rate);
    auto rec = test::PulseRecorder::octo();
    const int width = rec->channels();
    const Clock::time_point pressed = Clock::now();
    request_play(ctx);
    double ms = -1.0;
    const Clock::time_point deadline = pressed + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const std::vector<float> samples = rec->samples();
        const Clock::time_point seen = Clock::now();
        const auto first =
            std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
        if (first != samples.end()) {
            const auto index =
                static_cast<std::size_t>(first - samples.begin()) / static_cast<std::size_t>(width);
            const std::size_t after = samples.size() / static_cast<std::size_t>(width) - index;
            const double heard = std::chrono::duration<double, std::milli>(seen - pressed).count() -
                                 1000.0 * static_cast<double>(after) / rec->rate();
            ms = heard;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    request_stop(ctx);
    test::wait_for_engine_release(ctx);
    rec->stop();
    return ms;
}

}  // namespace
}  // namespace qz

int main(int argc, char** argv) {
    using namespace qz;
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int minutes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

    const test::TestFile short_signal =
        test::signal_file("first_sound_short.qolm", 44100 * 3, 2, 16);
    const std::vector<BenchFile> files = {{"3-s 2ch/16-bit", short_signal.path, 2, 16, 44100},
                                          long_file(minutes)};
    const Engine engines[] = {{"PortAudio streaming", BackendMode::PortAudio, false},
                              {"PortAudio pre-buffered", BackendMode::PortAudio, true},
                              {"PulseAudio streaming", BackendMode::PulseAudio, false},
                              {"PulseAudio pre-buffered", BackendMode::PulseAudio, true}};

    AudioSystem audio;
    const int device = test::portaudio_device_named("pulse");
    if (!audio.portaudio_ready() || device < 0) {
        std::cerr << "PortAudio or ALSA's pulse device is missing" << std::endl;
        return 1;
    }
    std::printf("%-24s %-18s %10s %10s   (ms from Play to the first sound, %d runs)\n", "engine",
                "file", "median", "worst", runs);
    for (const Engine& e : engines) {
        for (const BenchFile& file : files) {
            test::MainWindowFixture f(false);
            ConsoleCapture quiet(false);
            AppContext& ctx = *f.ctx;
            ctx.mode = e.mode;
            ctx.controls.buffervar = e.prebuffered ? 1 : 0;
            std::unique_ptr<PulseBackend> connection;
            std::unique_ptr<PulseAudioOutput> pulse;
            if (e.mode == BackendMode::PortAudio) {
                ctx.output.devicechoice = device;
                ctx.output.backend = &audio.backend();
            } else {
                connection = std::make_unique<PulseBackend>();
                pulse = std::make_unique<PulseAudioOutput>(*connection);
                ctx.output.backend = pulse.get();
            }
            std::vector<double> times;
            bool failed = false;
            for (int i = 0; i < runs; ++i) {
                const double ms = one_run(f, file);
                if (ms < 0) failed = true;
                times.push_back(ms);
            }
            std::printf("%-24s %-18s %10.1f %10.1f%s\n", e.name, file.label.c_str(), median(times),
                        *std::max_element(times.begin(), times.end()),
                        failed ? "   (a run was never heard)" : "");
            std::fflush(stdout);
        }
    }
    return 0;
}
