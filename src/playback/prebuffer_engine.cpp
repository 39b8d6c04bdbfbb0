#include "playback/prebuffer_engine.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "output/current_device.h"
#include "output/portaudio_backend.h"
#include "output/portaudio_player.h"
#include "playback/frame_reader.h"
#include "playback/sample_decoding.h"

namespace qz {

bool updateqolm2(AppContext& ctx) {
    ctx.ui->process_pending();
    return true;
}

std::shared_ptr<SampleBuffer> buffer_whole_track(const EngineArgs& args,
                                                 const std::atomic<double>& volume,
                                                 const std::function<bool()>& after_pass) {
    FrameReader reader(args.path, args.headsize, args.channels, args.bitdepth);
    const std::size_t channels = reader.channels();

    // Sized once from the file: every frame there is, a cut-short last one
    // included, so filling it never re-allocates.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(args.path, ec);
    if (ec) throw std::runtime_error("Cannot read " + args.path + ": " + ec.message());
    const std::uintmax_t data = size > args.headsize ? size - args.headsize : 0;
    const std::uintmax_t frames = (data + reader.frame_bytes() - 1) / reader.frame_bytes();
    if (frames > SIZE_MAX / channels) throw std::length_error("The track does not fit in memory");
    auto buffer = std::make_shared<SampleBuffer>(static_cast<std::size_t>(frames), channels);

    std::vector<double> pass(kBufferPassFrames * channels);
    std::size_t written = 0;
    for (;;) {
        const std::size_t room = std::min(kBufferPassFrames, buffer->capacity_frames() - written);
        const std::size_t got = room == 0 ? 0 : reader.read_into(pass.data(), room, volume.load());
        float* out = buffer->frame(written);
        const std::size_t count = got * channels;
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(pass[i]);
        written += got;
        if (got < kBufferPassFrames) break;  // the data has ended (or the buffer is full)
        if (!after_pass()) return nullptr;
    }
    buffer->set_frames(written);
    return buffer;
}

namespace {

// How Stop reaches this engine: `cancelled` and the start of the playback
// are decided under one lock, so a Stop either ends the buffering or stops a
// playback that has started; it never falls between the two.
struct StopLink {
    std::mutex mutex;
    bool cancelled = false;

    bool is_cancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }
};

// The action Stop runs (PlaybackState::stop_prebuffered) while this engine
// holds the playback. Throws what the player throws when it cannot stop.
struct StopAction {
    std::shared_ptr<StopLink> link;
    void operator()() const {
        std::lock_guard lock(link->mutex);
        link->cancelled = true;
        PortAudioPlayer::shared().stop();
    }
};

// Installs the engine's stop action and removes it when the engine ends,
// unless another engine has installed its own meanwhile.
class StopInstall {
  public:
    StopInstall(PlaybackState& pb, std::shared_ptr<StopLink> link) : pb_(pb), link_(link) {
        std::lock_guard lock(pb_.prebuffer_mutex);
        pb_.stop_prebuffered = StopAction{std::move(link)};
    }
    ~StopInstall() {
        std::lock_guard lock(pb_.prebuffer_mutex);
        const auto* action = pb_.stop_prebuffered.target<StopAction>();
        if (action && action->link == link_) pb_.stop_prebuffered = nullptr;
    }
    StopInstall(const StopInstall&) = delete;
    StopInstall& operator=(const StopInstall&) = delete;

  private:
    PlaybackState& pb_;
    std::shared_ptr<StopLink> link_;
};

// A Stop has ended this playback (while buffering or playing). Stop has set
// `currentplay` and the label already; `currentplay` is left alone because a
// new playback may hold it by now. The label is set again because this
// engine's own "Buffering" may have reached the window after Stop's text.
void stopped_by_stop(AppContext& ctx) {
    ctx.ui->set_text("playlabel", "   Stopped");
    console_line("Stopped");
}

// Steps from the choice of the channel map on; every exception is the
// failure path.
void buffer_and_play(AppContext& ctx, const EngineArgs& a, StopLink& link) {
    PlaybackState& pb = ctx.playback;
    const std::optional<std::vector<int>> map0 =
        a.channels <= 6 ? channel_map_for(ctx.output, static_cast<int>(a.channels)) : std::nullopt;
    if (!map0) {
        throw std::runtime_error("Cannot play a file with " + std::to_string(a.channels) +
                                 " channels: only 2, 4 and 6 channels are supported");
    }
    console_line("Buffering entire song before playback");
    PortAudioPlayer::Request request;
    request.device = current_portaudio_device(ctx.output);
    request.sample_rate = static_cast<double>(a.samplerate);
    std::vector<int> map1(map0->begin(), map0->end());
    for (int& entry : map1) entry += 1;

    if (link.is_cancelled()) {
        stopped_by_stop(ctx);
        return;
    }
    request.buffer = buffer_whole_track(a, pb.volumevar, [&] {
        updateqolm2(ctx);
        return !link.is_cancelled();
    });
    if (!request.buffer) {
        stopped_by_stop(ctx);
        return;
    }

    {
        std::lock_guard lock(link.mutex);
        if (link.cancelled) {
            stopped_by_stop(ctx);
            return;
        }
        console_line("Breaking, no more data");
        console_line("Playing");
        ctx.ui->set_text("playlabel", "   Playing");
        // The map was fixed when the engine started; whether to use it is
        // read now, so a Save during buffering decides it.
        if (ctx.output.chanmapper2.load()) {
            console_line("with mapping");
            request.map = std::move(map1);
        } else {
            console_line("no mapping");
        }
        PortAudioPlayer::shared().play(request);
    }
    const bool played = PortAudioPlayer::shared().wait();
    if (!played && link.is_cancelled()) {
        stopped_by_stop(ctx);
        return;
    }
    pb.currentplay = 0;
    ctx.ui->set_text("playlabel", "   Stopped");
    console_line("Stopped");
}

}  // namespace

void doqolm2(AppContext& ctx, const EngineArgs& a) {
    PlaybackState& pb = ctx.playback;
    pb.streamer = 2;  // first, also when the claim then refuses
    try {
        warn_device_channels(ctx, a);
    } catch (const std::exception& e) {
        // No device to compare with: the engine's worker ends, as for a
        // failure before buffering starts.
        console_error_line(e.what());
        return;
    }

    if (!pb.claim_playback()) return;
    // Wait for an engine that Stop has told to end to let go of the output.
    std::unique_lock owner(pb.output_owner);
    auto link = std::make_shared<StopLink>();
    StopInstall install(pb, link);
    // A Stop between the claim and the install found no action to run, but
    // it has given the playback up: honour it.
    if (pb.currentplay.load() == 0) {
        std::lock_guard lock(link->mutex);
        link->cancelled = true;
    }

    run_prebuffered(ctx, a, owner, [&] { buffer_and_play(ctx, a, *link); });
}

void run_prebuffered(AppContext& ctx, const EngineArgs& a, std::unique_lock<std::mutex>& owner,
                     const std::function<void()>& buffer_and_play) {
    ctx.ui->set_text("playlabel", "   Buffering");
    try {
        (void)half_scale(a.bitdepth);
    } catch (const std::exception& e) {
        console_error_line(e.what());
        return;
    }
    try {
        buffer_and_play();
    } catch (const std::exception& e) {
        owner.unlock();
        console_line("Something went wrong.");
        // The cause on a line of its own, so a missing device or a dead sound
        // server is named rather than left to guess.
        console_line(e.what());
        ctx.ui->show_message("Error", "Something went wrong.");
    }
}

}  // namespace qz
