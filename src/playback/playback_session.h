#pragma once
// One playback, from the claim of `currentplay` to the release of the output,
// whatever the engine and the back end. A session
//   - claims the playback (refused: claimed() is false and the engine returns),
//   - waits for the previous playback to let go of the output and then owns
//     it until it ends (two playbacks never sound at once),
//   - installs the one stop action that Stop raises (StopSignal), and
//     subscribes every stream and buffer it opens to it,
//   - reports a failure of its body in one way: lets go of the output, prints
//     the failure line and the error's own text, shows the window that
//     nothing plays (Play button Idle, "Stopped after an error"), shows the
//     "Error" box with the cause, and leaves `currentplay` at 1 so that Play
//     is refused until Stop,
//   - and undoes all of it in its destructor.
// The clock and the levels of what it plays are in PlaybackState::meters.
//
// Threads: a session lives on its engine's worker; Stop reaches it from the
// Stop worker through PlaybackState::stop_session().

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "output/audio_backend.h"
#include "output/output_stage.h"
#include "output/stop_signal.h"

namespace qz {

struct AppContext;
struct PlaybackState;

// The ways the engines differ in their opening and failure path.
struct SessionOptions {
    // The first line of the failure report.
    const char* failure_line = "Something went wrong.";
    // `streamer` once the output is owned; -1 leaves it.
    int streamer = -1;
    // Clear a stop request left by an earlier Stop once the output is owned.
    bool clear_stopper = false;
    // The Play request this playback answers (EngineArgs::ticket).
    std::uint64_t ticket = 0;
};

// A stream of the session: the stop action reaches it until it is closed.
class SessionStream {
  public:
    SessionStream(std::unique_ptr<OutputStream> stream, StopSignal& stop);
    OutputStream* operator->() const { return stream_.get(); }
    OutputStream& operator*() const { return *stream_; }
    // The stream, no longer reached by the stop action (it has nothing more
    // to play that a Stop would silence).
    std::unique_ptr<OutputStream> release();

  private:
    std::unique_ptr<OutputStream> stream_;
    StopSignal::Subscription on_stop_;  // declared last: leaves first
};

class PlaybackSession {
  public:
    PlaybackSession(AppContext& ctx, const SessionOptions& options);
    ~PlaybackSession();
    PlaybackSession(const PlaybackSession&) = delete;
    PlaybackSession& operator=(const PlaybackSession&) = delete;

    bool claimed() const { return claimed_; }
    // A Stop has ended this playback (also one that came while it waited for
    // the output).
    bool stopped() const { return stop_->stopped(); }
    StopSignal& stop_signal() { return *stop_; }

    // Runs the engine's body; every exception is the failure path.
    void run(const std::function<void()>& body);
    // The failure path for `e`, with `first_line` on the console before the
    // error's own text (run() gives the failure line of the options).
    void fail(const char* first_line, const std::exception& e);
    // The same without the console lines: lets go of the output, shows that
    // nothing plays, and the "Error" box.
    void show_failure(const std::exception& e);

    // The back end in use; throws when none is loaded.
    AudioBackend& backend() const;
    // Opens a stream on the back end in use, with this session's meters,
    // subscribed to its stop.
    SessionStream open_stream(StreamRequest request);
    // Plays a whole buffer on the back end in use: true when it has played,
    // false when Stop silenced it.
    bool play_buffer(BufferRequest request);

  private:
    // The fold-down for a stream of `channels` through `map` on `device`,
    // when the device has fewer outputs and it is switched on; says so.
    std::optional<FoldDown> fold_for(const std::optional<OutputInfo>& device,
                                     const std::vector<int>& map, int channels);

    AppContext& ctx_;
    PlaybackState& pb_;
    SessionOptions options_;
    bool claimed_ = false;
    std::unique_lock<std::mutex> owner_;
    std::shared_ptr<StopSignal> stop_;
};

}  // namespace qz
