#include "playback/playback_session.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "base/console.h"
#include "base/context.h"
#include "output/current_device.h"

namespace qz {

SessionStream::SessionStream(std::unique_ptr<OutputStream> stream, StopSignal& stop)
    : stream_(std::move(stream)) {
    OutputStream* s = stream_.get();
    on_stop_ = stop.subscribe([s] { s->stop(); });
}

std::unique_ptr<OutputStream> SessionStream::release() {
    on_stop_.reset();
    return std::move(stream_);
}

PlaybackSession::PlaybackSession(AppContext& ctx, const SessionOptions& options)
    : ctx_(ctx), pb_(ctx.playback), options_(options), stop_(std::make_shared<StopSignal>()) {
    claimed_ = pb_.claim_playback();
    if (!claimed_) return;
    // A stopped playback may still be closing its output: wait until it lets
    // go (it sees the stop within about one Block).
    owner_ = std::unique_lock(pb_.output_owner);
    pb_.install_session(stop_);
    // A Stop between the claim and the install found nothing to stop, but it
    // has given the playback up: honour it.
    if (pb_.currentplay.load() == 0) {
        stop_->stop();
        return;
    }
    // A Stop asked after this Play but done before the claim found nothing
    // to stop either: this playback ends before it starts, and lets go of
    // the playback it has just claimed.
    if (pb_.stop_asked_since(options_.ticket)) {
        stop_->stop();
        int claimed = 1;
        pb_.currentplay.compare_exchange_strong(claimed, 0);
        return;
    }
    pb_.seek_to.store(-1);  // a seek asked of an earlier playback is not this one's
    pb_.seek_shown.store(-1);
    if (options_.streamer >= 0) pb_.streamer = options_.streamer;
    if (options_.clear_stopper) pb_.stopper = 0;
}

PlaybackSession::~PlaybackSession() {
    if (!claimed_) return;
    pb_.remove_session(stop_);
}

void PlaybackSession::run(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        fail(options_.failure_line, e);
    }
}

void PlaybackSession::fail(const char* first_line, const std::exception& e) {
    console_line(first_line);
    // The cause on a line of its own, so a missing device or a dead
    // sound server is named rather than left to guess.
    console_line(e.what());
    show_failure(e);
}

void PlaybackSession::show_failure(const std::exception& e) {
    // Let go of the output once the report is out (so whoever waits for
    // it finds the whole report) and before the box, which waits for the
    // user.
    if (owner_.owns_lock()) owner_.unlock();
    // The window tells the truth: nothing plays any more. `currentplay`
    // stays 1, so Play is refused until Stop; the box says so. A Stop
    // that came first has set the window already (and a newer playback
    // may own it by now).
    if (!stop_->stopped()) {
        pb_.pauser = false;
        pb_.failed = true;
        ctx_.ui->set_play_button(PlayButtonState::Idle);
        ctx_.ui->set_text("playlabel", kStoppedAfterError);
    }
    ctx_.ui->show_message("Error", message_with_reason("Something went wrong.", e.what()) +
                                       "\n\nPress Stop before playing again.");
}

AudioBackend& PlaybackSession::backend() const { return backend_in_use(ctx_.output, ctx_.mode); }

SessionStream PlaybackSession::open_stream(StreamRequest request) {
    request.meters = &pb_.meters;
    if (request.hold_while) request.hold_changed = &pb_.pause_changed;
    pb_.meters.reset(request.rate);
    const std::optional<OutputInfo> device = device_info(backend(), request.output);
    std::optional<FoldDown> fold = fold_for(device, request.map, request.channels);
    if (fold) {
        request.map = fold->map;
        request.channels = static_cast<int>(fold->out_channels());
    }
    std::unique_ptr<OutputStream> opened = backend().open_stream(request);
    // Calibration after fold-down, next to the device.
    if (device) {
        opened = calibrated_stream(std::move(opened), ctx_.output.calibration, *device,
                                   request.rate, request.channels, request.map);
    }
    if (fold) opened = folded_stream(std::move(opened), std::move(*fold));
    SessionStream stream(std::move(opened), *stop_);
    pb_.meters.set_period(stream->period_seconds());
    return stream;
}

bool PlaybackSession::play_buffer(BufferRequest request) {
    request.meters = &pb_.meters;
    if (request.hold_while) request.hold_changed = &pb_.pause_changed;
    pb_.meters.reset(request.rate);
    if (request.buffer) {
        const std::optional<OutputInfo> device = device_info(backend(), request.output);
        std::optional<FoldDown> fold =
            fold_for(device, request.map, static_cast<int>(request.buffer->channels()));
        if (fold) {
            request.map = fold->map;
            request.buffer = folded_track(std::move(request.buffer), std::move(*fold));
        }
        // The stored track stays as the file has it: calibrated as it is read.
        if (device) {
            request.buffer = calibrated_track(std::move(request.buffer), ctx_.output.calibration,
                                              *device, request.rate, request.map);
        }
    }
    return backend().play_buffer(request, *stop_);
}

std::optional<FoldDown> PlaybackSession::fold_for(const std::optional<OutputInfo>& device,
                                                  const std::vector<int>& map, int channels) {
    if (!ctx_.output.fold_down.load() || !device) return std::nullopt;
    std::optional<FoldDown> fold = plan_fold_down(map, channels, device->channels);
    if (fold) console_line(fold->line);
    return fold;
}

}  // namespace qz
