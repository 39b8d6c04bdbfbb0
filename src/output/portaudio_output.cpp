#include "output/portaudio_output.h"

#include <portaudio.h>

#include <chrono>
#include <string>

#include "base/console.h"
#include "output/background_close.h"
#include "output/portaudio_backend.h"
#include "output/portaudio_player.h"
#include "output/portaudio_stream.h"

namespace qz {

PortAudioOutput::PortAudioOutput() {
    // On a thread of its own: see portaudio_start().
    portaudio_start();
}

PortAudioOutput::~PortAudioOutput() {
    // A lost stream may still be closing on its own thread; the library is
    // not shut down under it (a stream still stuck is left to the process's
    // end).
    if (wait_for_background_closes(std::chrono::seconds(3))) portaudio_finish();
}

bool PortAudioOutput::ready() const { return portaudio_ready(std::chrono::seconds(5)); }

std::vector<OutputInfo> PortAudioOutput::outputs() {
    std::vector<OutputInfo> list;
    for (const PaDeviceSummary& d : portaudio_devices()) {
        list.push_back(OutputInfo{d.name, d.name, d.max_output_channels, {}});
    }
    return list;
}

int PortAudioOutput::default_output() { return portaudio_default_output_device(); }

int PortAudioOutput::device(int output) {
    return output >= 0 ? output : portaudio_default_output_device();
}

std::unique_ptr<OutputStream> PortAudioOutput::open_stream(const StreamRequest& request) {
    return std::make_unique<PortAudioStream>(request, device(request.output));
}

bool PortAudioOutput::play_buffer(const BufferRequest& request, StopSignal& stop) {
    PortAudioPlayer& player = PortAudioPlayer::shared();
    PortAudioPlayer::Request r;
    r.buffer = request.buffer;
    r.device = device(request.output);
    r.sample_rate = request.rate;
    r.map = request.map;
    r.meters = request.meters;
    r.hold_while = request.hold_while;
    r.seek_to = request.seek_to;
    // Started under the signal's lock, so a stop either comes first (nothing
    // plays) or finds the playback started and silences it.
    StopSignal::Subscription on_stop;
    const bool started = stop.run_unless_stopped([&] {
        player.play(r);
        on_stop = stop.subscribe([&player] { player.stop(); });
    });
    if (!started) return false;
    const bool played = player.wait();
    // Only a stop counts as not played: a playback replaced meanwhile has ended.
    return played || !stop.stopped();
}

std::unique_ptr<AudioBackend> make_portaudio_backend() {
    return std::make_unique<PortAudioOutput>();
}

}  // namespace qz
