/*
 * Plays audio through a PulseAudio server, using a threaded main loop whose thread runs every
 * library callback. PulseLink owns that loop and one context; PulseBackend keeps one shared link
 * and replaces it when it is no longer ready, while each PulseStream holds its own reference so an
 * open stream keeps its link alive. Calls into the library are made under the loop lock, and waits
 * go through PulseLink::wait_until, which sleeps on the loop until a callback signals or a
 * deadline timer fires. Streams convert double samples to native float32 in fixed-size blocks and
 * write only as much as the server has room for. An atomic stop flag, raised by halt() from a
 * stopper subscription or stop(), ends those waits early.
 */
#include "output/pulse_backend.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#if defined(__SANITIZE_THREAD__)
// libpulse recycles its packets and memory blocks through process-wide
// lock-free free lists built on its own atomics, which ThreadSanitizer cannot
// see (the library is not instrumented). A block freed on one client's loop
// thread and reused on another thread then looks like a race inside the
// library. Only those recycling spots are exempted; our own code is still
// checked.
extern "C" const char* __tsan_default_suppressions() { return "race:pa_packet_new_data\n"; }
#endif

namespace qz {

using Clock = std::chrono::steady_clock;

namespace {

// Re-arm interval for the deadline timer: after it fires, a waiter whose clock still reads short
// of the deadline is woken again 50 ms later.
constexpr pa_usec_t kTimerRearmUsec = 50 * PA_USEC_PER_MSEC;

// Rounds to the nearest tenth of a second and drops a trailing ".0": 1250 ms gives tenths = 13 and
// "1.3 s"; 2000 ms gives 20 and "2 s".
std::string seconds_text(std::chrono::milliseconds ms) {
    const long long tenths = (ms.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
    return text + " s";
}

// Holds the threaded main loop's lock for a scope. The lock is recursive, so
// a teardown under an outer lock is fine.
class LoopLock {
  public:
    // Blocks until the loop lock is free; a call made on the loop thread itself would also get
    // through, because the lock is recursive.
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    // Not owned; the link that made the loop frees it.
    pa_threaded_mainloop* loop_;
};

// Owns one pending operation; cancels it when the waiter leaves early, so its
// callback never runs against a stack frame that is gone. Lives under the lock.
class Operation {
  public:
    // Takes over the reference the request call returned. A null pointer means the request was
    // refused, which operator bool reports so callers can read the context error.
    explicit Operation(pa_operation* op) : op_(op) {}
    ~Operation() {
        if (op_ == nullptr) return;
        if (pa_operation_get_state(op_) == PA_OPERATION_RUNNING) pa_operation_cancel(op_);
        pa_operation_unref(op_);
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    explicit operator bool() const { return op_ != nullptr; }
    // Counts a null operation and any state other than running (finished or cancelled) as done, so
    // a wait on it ends.
    bool done() const {
        return op_ == nullptr || pa_operation_get_state(op_) != PA_OPERATION_RUNNING;
    }

  private:
    pa_operation* op_;
};

}  // namespace

// ---------------------------------------------------------------------------
// The connection: one threaded main loop and one context. Streams hold it by
// shared_ptr, so a reconnect by the backend never pulls it from under them.

namespace detail {

// Connection state for one server: created by connect(), torn down only in the destructor, and
// shared by the backend and its streams.
class PulseLink {
  public:
    explicit PulseLink(PulseOptions options) : options_(std::move(options)) {}

    // Handles a half-built link too, since connect() may throw after any step; only what was
    // created is released.
    ~PulseLink() {
        // One teardown path: stop the loop thread first, so nothing else runs,
        // then drop the context and the loop.
        if (loop_ != nullptr && started_) pa_threaded_mainloop_stop(loop_);
        if (context_ != nullptr) {
            // Clearing the state callback first keeps the disconnect's own state change from
            // calling signal() on an object being destroyed.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
    }

    PulseLink(const PulseLink&) = delete;
    PulseLink& operator=(const PulseLink&) = delete;

    const PulseOptions& options() const { return options_; }
    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Text for error messages; an empty server option means the library's default server.
    std::string where() const {
        return options_.server.empty() ? "the sound server" : "the sound server " + options_.server;
    }

    // Order matters: the state callback is set before connecting so no change is missed, and the
    // loop thread is started only after the connect request has been queued.
    void connect() {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) throw PulseError("PulseAudio: could not create the client main loop");
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "qolm zarno");
        if (context_ == nullptr) throw PulseError("PulseAudio: could not create a client context");
        pa_context_set_state_callback(context_, &PulseLink::on_context_state, this);
        const char* server = options_.server.empty() ? nullptr : options_.server.c_str();
        // No autospawn: a missing server must be reported, not replaced.
        if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            throw PulseError("PulseAudio: could not connect to " + where() + ": " + error_text());
        }
        if (pa_threaded_mainloop_start(loop_) < 0) {
            throw PulseError("PulseAudio: could not start the client main loop");
        }
        started_ = true;

        // wait_until needs the lock held, because pa_threaded_mainloop_wait releases it while
        // sleeping and takes it back before returning.
        LoopLock lock(loop_);
        const bool answered = wait_until(
            [this] {
                const pa_context_state_t s = pa_context_get_state(context_);
                // Stops on READY or on any failed or terminated state, so a refused connection
                // does not wait out the whole timeout.
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            },
            Clock::now() + options_.timeout);
        // Checked before the timeout result, so a context that became ready right at the deadline
        // still counts as connected.
        if (pa_context_get_state(context_) == PA_CONTEXT_READY) return;
        if (!answered) {
            throw PulseError("PulseAudio: " + where() + " did not answer within " +
                             seconds_text(options_.timeout));
        }
        throw PulseError("PulseAudio: could not connect to " + where() + ": " + error_text());
    }

    // Lock held for all below.
    bool ready() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

    // Reads the context's last error, so it is only meaningful right after a failed call or state
    // change.
    std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }

    // Called before each request so a dropped connection is reported as lost instead of as a
    // failed request.
    void check_ready() const {
        if (!ready()) {
            throw PulseError("PulseAudio: lost the connection to " + where() + ": " + error_text());
        }
    }

    // Waits on the main loop until `done()` holds or `deadline` passes; false
    // on a timeout. Every state change and data request signals the loop; a
    // timer wakes the waiter at the deadline even when the server is silent.
    template <class Done>
    bool wait_until(Done done, Clock::time_point deadline) {
        // Tests the condition once before arming a timer, so an already-true wait costs no timer.
        if (done()) return true;
        const auto left = deadline - Clock::now();
        // A deadline already behind us gives false without sleeping at all.
        if (left <= Clock::duration::zero()) return false;
        const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        // The timer is set on the loop's real-time clock to the time left plus 1 µs, so truncation
        // to microseconds cannot make it fire just short of the steady-clock deadline.
        pa_time_event* timer =
            pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(usec) + 1,
                                  &PulseLink::on_timer, this);
        bool finished = true;
        // The condition is re-tested after each wake, so stray signals from other callbacks only
        // cost a re-check.
        while (!done()) {
            if (Clock::now() >= deadline) {
                finished = false;
                break;
            }
            // Releases the loop lock while asleep; callbacks on the loop thread can then change
            // state and signal.
            pa_threaded_mainloop_wait(loop_);
        }
        if (timer != nullptr) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
            // Freed on every exit, both success and timeout, so a re-arming timer never outlives
            // its wait.
            api->time_free(timer);
        }
        return finished;
    }

    // The 0 means the signalling callback does not wait for the woken thread to accept.
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  private:
    // Any context state change wakes every waiter; each waiter re-checks its own condition.
    static void on_context_state(pa_context*, void* self) {
        static_cast<PulseLink*>(self)->signal();
    }

    // Fires at the deadline; re-arms itself in case the clocks disagree and it
    // fired a little early, so a waiter never sleeps past its deadline for good.
    static void on_timer(pa_mainloop_api*, pa_time_event* event, const struct timeval*,
                         void* userdata) {
        auto* self = static_cast<PulseLink*>(userdata);
        self->signal();
        // Keeps firing every 50 ms until wait_until frees it, covering an early first firing.
        pa_context_rttime_restart(self->context_, event, pa_rtclock_now() + kTimerRearmUsec);
    }

    PulseOptions options_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    // Set only after the loop thread started, so the destructor never stops a loop that never ran.
    bool started_ = false;
};

}  // namespace detail

using detail::PulseLink;

// ---------------------------------------------------------------------------
// Sinks

std::string sink_description(const PulseSink& sink) {
    // Falls back to the internal name when there is no description: an empty description, name
    // "out" and 2 channels give "out (2 channels)".
    const std::string& shown = sink.description.empty() ? sink.name : sink.description;
    return shown + " (" + std::to_string(sink.channels) +
           (sink.channels == 1 ? " channel)" : " channels)");
}

namespace {

// Filled by callbacks on the loop thread and read by the waiter; both sides run under the loop
// lock, so no other guard is needed.
struct SinkQuery {
    PulseLink* link = nullptr;
    std::vector<PulseSink> sinks;
    bool sinks_done = false;
    bool sinks_failed = false;
    std::string default_name;
    bool server_done = false;
};

// Called once per sink with eol 0, then once with eol > 0 at the end of the list, or with eol < 0
// on failure; each call wakes the waiter.
void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* query = static_cast<SinkQuery*>(userdata);
    if (eol < 0) {
        query->sinks_failed = true;
        query->sinks_done = true;
    } else if (eol > 0) {
        query->sinks_done = true;
    } else if (info != nullptr) {
        PulseSink sink;
        sink.index = info->index;
        sink.name = info->name != nullptr ? info->name : "";
        sink.description = info->description != nullptr ? info->description : "";
        sink.channels = info->channel_map.channels;
        // Copies the sink's channel positions in sink order; a stream later picks from them by
        // index.
        for (int i = 0; i < sink.channels; ++i) sink.positions.push_back(info->channel_map.map[i]);
        query->sinks.push_back(std::move(sink));
    }
    query->link->signal();
}

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<SinkQuery*>(userdata);
    // A server that names no default leaves default_name empty, which default_sink() reports.
    if (info != nullptr && info->default_sink_name != nullptr) {
        query->default_name = info->default_sink_name;
    }
    // Marked done even without a name, so the wait does not hang on a reply that carried nothing.
    query->server_done = true;
    query->link->signal();
}

// Asks the server for its sinks and, when `with_default`, its default sink.
SinkQuery query_sinks(PulseLink& link, bool with_default) {
    // Declared before the lock and the Operations, so those are destroyed first: pending requests
    // are cancelled under the lock while the callbacks' target still exists.
    SinkQuery query;
    query.link = &link;
    LoopLock lock(link.loop());
    link.check_ready();
    Operation sinks(pa_context_get_sink_info_list(link.context(), &on_sink_info, &query));
    if (!sinks) throw PulseError("PulseAudio: could not list the sinks: " + link.error_text());
    // A null Operation stands for the server request when it is not wanted, and its destructor
    // then does nothing.
    Operation server(with_default
                         ? pa_context_get_server_info(link.context(), &on_server_info, &query)
                         : nullptr);
    if (with_default && !server) {
        throw PulseError("PulseAudio: could not ask for the default sink: " + link.error_text());
    }
    // Without this the wait condition below could never hold when the default is not asked for.
    if (!with_default) query.server_done = true;
    const bool answered =
        link.wait_until([&] { return (query.sinks_done && query.server_done) || !link.ready(); },
                        Clock::now() + link.options().timeout);
    // A lost connection is reported as such before any timeout or list failure.
    link.check_ready();
    if (!answered) {
        throw PulseError("PulseAudio: " + link.where() + " did not list its sinks within " +
                         seconds_text(link.options().timeout));
    }
    if (query.sinks_failed) {
        throw PulseError("PulseAudio: could not list the sinks: " + link.error_text());
    }
    return query;
}

}  // namespace

// ---------------------------------------------------------------------------
// Backend

PulseBackend::PulseBackend(PulseOptions options) : options_(std::move(options)) {}

PulseBackend::~PulseBackend() = default;

// The backend mutex serializes reconnects between threads, and the loop lock guards the readiness
// check. A ready link is reused; anything else is replaced.
std::shared_ptr<PulseLink> PulseBackend::link() {
    std::lock_guard guard(mutex_);
    if (link_) {
        LoopLock lock(link_->loop());
        if (link_->ready()) return link_;
    }
    // Gone or never made: connect afresh. Streams on the old link keep it alive
    // until they close.
    link_.reset();
    // Each new link gets a copy of the backend's options.
    auto fresh = std::make_shared<PulseLink>(options_);
    fresh->connect();
    link_ = std::move(fresh);
    return link_;
}

// Only forces a link to exist; throws on failure like link().
void PulseBackend::connect() { link(); }

// Reports the cached link without reconnecting; false when none was made or the last one is no
// longer ready.
bool PulseBackend::connected() const {
    std::lock_guard guard(mutex_);
    if (!link_) return false;
    LoopLock lock(link_->loop());
    return link_->ready();
}

std::vector<PulseSink> PulseBackend::sinks() {
    // May reconnect first; each call asks the server afresh, so the list can change between calls.
    auto live = link();
    return query_sinks(*live, false).sinks;
}

PulseSink PulseBackend::default_sink() {
    auto live = link();
    SinkQuery query = query_sinks(*live, true);
    // Matched by name; with sinks "a" and "b" and default "b", the second entry is returned.
    if (query.default_name.empty()) {
        throw PulseError("PulseAudio: " + live->where() + " names no default sink");
    }
    for (auto& sink : query.sinks) {
        if (sink.name == query.default_name) return std::move(sink);
    }
    throw PulseError("PulseAudio: the default sink " + query.default_name +
                     " is not among the sinks");
}

// Positions are zero-based but the message counts from one: position 3 with 2 sinks says "no sink
// number 4; the sound server has 2 sinks".
PulseSink PulseBackend::sink_at(int position) {
    std::vector<PulseSink> all = sinks();
    if (position < 0 || static_cast<std::size_t>(position) >= all.size()) {
        throw PulseError("PulseAudio: there is no sink number " + std::to_string(position + 1) +
                         "; the sound server has " + std::to_string(all.size()) + " sinks");
    }
    return std::move(all[static_cast<std::size_t>(position)]);
}

// ---------------------------------------------------------------------------
// Stream

struct PulseStream::Impl {
    // Shared with the backend; keeps this stream's connection alive even after the backend has
    // moved to a new link.
    std::shared_ptr<PulseLink> link;
    pa_stream* stream = nullptr;
    std::string sink_name;
    int channels = 0;
    int rate = 0;
    // Four bytes per float sample times the channel count: two channels give 8 bytes.
    std::size_t frame_bytes = 0;
    // The largest number of frames converted and sent in one step.
    std::size_t scratch_frames = 0;
    std::vector<float> scratch;  // one block of converted samples, sized at open
    // Time the granted target buffer holds at this rate; drain() uses it to size its wait.
    Clock::duration buffer_time{};
    // Read by the writer without the loop lock and raised by halt() from any thread, so it is
    // atomic.
    std::atomic<bool> stopped{false};
    bool drain_done = false;  // under the loop lock
    bool drain_ok = false;

    // Does nothing when open() failed before a stream existed. Callbacks are cleared before the
    // disconnect so no later signal reaches this object.
    ~Impl() {
        if (stream == nullptr) return;
        LoopLock lock(link->loop());
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    // State changes and write requests only wake the waiter; the waiting code reads the stream
    // state itself.
    static void on_state(pa_stream*, void* self) { static_cast<Impl*>(self)->link->signal(); }
    static void on_write(pa_stream*, std::size_t, void* self) {
        static_cast<Impl*>(self)->link->signal();
    }
    // Records the drain result for drain(); runs on the loop thread under the lock.
    static void on_drain(pa_stream*, int success, void* self) {
        auto* impl = static_cast<Impl*>(self);
        impl->drain_ok = success != 0;
        impl->drain_done = true;
        impl->link->signal();
    }

    // Lock held.
    bool ready() const { return pa_stream_get_state(stream) == PA_STREAM_READY; }

    // A lost connection throws from link->check_ready(), so the stream error below is raised only
    // when the link is still up.
    void check_ready() const {
        if (ready()) return;
        link->check_ready();
        throw PulseError("PulseAudio: the playback stream on " + sink_name +
                         " failed: " + link->error_text());
    }

    // The map has already been checked by the constructor: every entry is a valid, unique sink
    // channel index.
    void open(const PulseSink& sink, int block_frames, const std::vector<int>& map) {
        LoopLock lock(link->loop());
        link->check_ready();

        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = static_cast<std::uint32_t>(rate);
        spec.channels = static_cast<std::uint8_t>(channels);
        // Rejects, for example, a rate of 0.
        if (!pa_sample_spec_valid(&spec)) {
            throw PulseError("PulseAudio: cannot play " + std::to_string(channels) +
                             " channels at " + std::to_string(rate) + " Hz");
        }
        // Stream channel i takes the position of sink channel map[i], so the
        // server routes it there by position.
        pa_channel_map positions{};
        positions.channels = static_cast<std::uint8_t>(channels);
        for (int i = 0; i < channels; ++i) {
            positions.map[i] = static_cast<pa_channel_position_t>(
                sink.positions[static_cast<std::size_t>(map[i])]);
        }
        if (!pa_channel_map_compatible(&positions, &spec)) {
            throw PulseError("PulseAudio: the channel map does not fit the stream");
        }

        stream = pa_stream_new(link->context(), "qolm zarno playback", &spec, &positions);
        if (stream == nullptr) {
            throw PulseError("PulseAudio: could not create a playback stream: " +
                             link->error_text());
        }
        // Set before connecting so the first state change already wakes the waiter below.
        pa_stream_set_state_callback(stream, &Impl::on_state, this);
        pa_stream_set_write_callback(stream, &Impl::on_write, this);

        // -1 leaves a field to the server; only tlength is set: 1024 frames of 8 bytes ask for
        // 8192 bytes.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength =
            static_cast<std::uint32_t>(static_cast<std::size_t>(block_frames) * frame_bytes);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // No remixing: each channel goes to the sink channel of the same
        // position and nowhere else. The sink's own latency is left alone:
        // asking it to shrink to fit this buffer made the server ask for
        // more every 20 ms, and woke this process twice as often. A stop
        // still takes effect at once, since it flushes what the server holds.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_NO_REMIX_CHANNELS |
                                                          PA_STREAM_INTERPOLATE_TIMING |
                                                          PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(stream, sink.name.c_str(), &attr, flags, nullptr, nullptr) <
            0) {
            throw PulseError("PulseAudio: could not open a playback stream on " + sink_name + ": " +
                             link->error_text());
        }
        // Ends on READY or on any failed or terminated state.
        const bool answered = link->wait_until(
            [this] {
                const pa_stream_state_t s = pa_stream_get_state(stream);
                return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
            },
            Clock::now() + link->options().timeout);
        // Uses the tlength the server actually granted: 8192 bytes / 8 bytes per frame / 48000 Hz
        // is about 21.3 ms; 0 when the attributes are missing.
        if (ready()) {
            const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream);
            const double seconds = got != nullptr ? static_cast<double>(got->tlength) /
                                                        static_cast<double>(frame_bytes) / rate
                                                  : 0.0;
            buffer_time =
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            return;
        }
        // A lost connection is reported first, then a timeout, then a plain failure.
        link->check_ready();
        if (!answered) {
            throw PulseError("PulseAudio: " + link->where() +
                             " did not open the playback stream within " +
                             seconds_text(link->options().timeout));
        }
        throw PulseError("PulseAudio: could not open a playback stream on " + sink_name + ": " +
                         link->error_text());
    }

    // Hands `bytes` to the stream as fast as it takes them; `offset` counts
    // what it took. Returns early, with part of it taken, once `hold` is
    // raised (the writer then pauses); false when stopped.
    // Bytes the server takes now, whole frames; waits (the loop locked)
    // while it takes fewer than `least` bytes (a frame at the least). 0 once
    // `hold` is raised, none when stopped.
    std::optional<std::size_t> room(const std::atomic<bool>* hold, std::size_t least = 0) {
        // Callers hold the loop lock. The stall deadline is set once before the loop, so all waits
        // in one call together last at most stall_timeout.
        least = std::max(least, frame_bytes);
        const auto stall = link->options().stall_timeout;
        const auto deadline = Clock::now() + stall;
        for (;;) {
            if (stopped.load()) return std::nullopt;
            if (hold != nullptr && hold->load()) return 0;
            check_ready();
            std::size_t writable = pa_stream_writable_size(stream);
            // The library returns (size_t)-1 when it cannot tell the writable size.
            if (writable == static_cast<std::size_t>(-1)) {
                throw PulseError("PulseAudio: writing to " + sink_name +
                                 " failed: " + link->error_text());
            }
            // Rounds down to whole frames: 8190 bytes with 8-byte frames give 8184.
            writable -= writable % frame_bytes;
            if (writable >= least) return writable;
            // Wakes on stop, a lost stream, a raised hold or enough room; the loop then re-reads
            // and rounds the size again.
            const bool woke = link->wait_until(
                [this, hold, least] {
                    return stopped.load() || !ready() || (hold != nullptr && hold->load()) ||
                           pa_stream_writable_size(stream) >= least;
                },
                deadline);
            if (!woke) {
                throw PulseError("PulseAudio: " + link->where() + " took no audio for " +
                                 seconds_text(stall));
            }
        }
    }

    // With no free callback, libpulse copies the bytes, so the caller may refill the buffer once
    // this returns.
    bool send(const char* data, std::size_t bytes, std::size_t& offset,
              const std::atomic<bool>* hold) {
        LoopLock lock(link->loop());
        offset = 0;
        while (offset < bytes) {
            const std::optional<std::size_t> writable = room(hold);
            if (!writable) return false;
            // Held: offset shows how many bytes were taken before the hold.
            if (*writable == 0) return true;  // held
            const std::size_t n = std::min(*writable, bytes - offset);
            // A zero relative seek appends right after the previous write.
            if (pa_stream_write(stream, data + offset, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                throw PulseError("PulseAudio: writing to " + sink_name +
                                 " failed: " + link->error_text());
            }
            offset += n;
        }
        return true;
    }

    // Resets the result flags before asking, so an earlier drain's answer is not read as this
    // one's.
    bool drain() {
        LoopLock lock(link->loop());
        if (stopped.load()) return false;
        check_ready();
        drain_done = false;
        drain_ok = false;
        Operation op(pa_stream_drain(stream, &Impl::on_drain, this));
        if (!op) {
            throw PulseError("PulseAudio: could not finish playing on " + sink_name + ": " +
                             link->error_text());
        }
        // What is buffered plays in about buffer_time; past that, the server
        // gets the usual answer time.
        const auto allowance = 2 * buffer_time + link->options().timeout;
        const bool answered = link->wait_until(
            [this] { return drain_done || stopped.load() || !ready(); }, Clock::now() + allowance);
        // A stop during the drain counts as an early end and is not an error.
        if (stopped.load()) return false;
        check_ready();
        if (!answered) {
            throw PulseError(
                "PulseAudio: " + link->where() + " did not finish playing within " +
                seconds_text(std::chrono::duration_cast<std::chrono::milliseconds>(allowance)));
        }
        if (!drain_ok) {
            throw PulseError("PulseAudio: could not finish playing on " + sink_name + ": " +
                             link->error_text());
        }
        return true;
    }

    // Stops the stream where it is and waits (a bounded time) for the server
    // to say so: its clock then stands at the last frame played. Lock held.
    std::optional<pa_usec_t> stand_still() {
        // Corking freezes the stream clock. Both waits share one deadline, and their results are
        // not checked; the ready test below decides.
        Operation cork(pa_stream_cork(stream, 1, &Impl::on_done, this));
        if (!cork) return std::nullopt;
        const auto deadline = Clock::now() + link->options().timeout;
        link->wait_until([&] { return cork.done() || stopped.load() || !ready(); }, deadline);
        // Fresh timing info makes the time read below reflect the corked position, not an
        // interpolated guess.
        Operation timing(pa_stream_update_timing_info(stream, &Impl::on_done, this));
        if (timing) {
            link->wait_until([&] { return timing.done() || stopped.load() || !ready(); }, deadline);
        }
        pa_usec_t usec = 0;
        if (!ready() || pa_stream_get_time(stream, &usec) < 0) return std::nullopt;
        return usec;
    }

    static void on_done(pa_stream*, int, void* self) { static_cast<Impl*>(self)->link->signal(); }

    // The flag is raised before taking the lock so waits and write loops already see it; the final
    // signal wakes any sleeper to notice.
    void halt() {
        stopped.store(true);
        LoopLock lock(link->loop());
        if (stream != nullptr && ready()) {
            // Drop what the server holds, then hold the stream still: silence
            // now rather than after the buffer has played out.
            if (pa_operation* op = pa_stream_flush(stream, nullptr, nullptr)) {
                pa_operation_unref(op);
            }
            if (pa_operation* op = pa_stream_cork(stream, 1, nullptr, nullptr)) {
                pa_operation_unref(op);
            }
        }
        link->signal();
    }
};

// All checks run before the link is touched, so bad arguments never open a connection.
PulseStream::PulseStream(PulseBackend& backend, const PulseSink& sink, int rate, int block_frames,
                         const std::vector<int>& map, std::shared_ptr<PulseStopper> stopper)
    : impl_(std::make_unique<Impl>()) {
    const std::string where = sink_description(sink);
    if (map.empty()) throw PulseError("PulseAudio: the channel map is empty");
    if (map.size() > PA_CHANNELS_MAX) {
        throw PulseError("PulseAudio: cannot play " + std::to_string(map.size()) + " channels");
    }
    if (block_frames <= 0) {
        throw PulseError("PulseAudio: the block size must be at least one frame");
    }
    // A sink whose position list does not match its channel count cannot be routed by position.
    if (sink.positions.size() != static_cast<std::size_t>(sink.channels)) {
        throw PulseError("PulseAudio: the sink " + where + " has no channel map");
    }
    // Marks each sink channel as the map uses it: map {0, 0} fails with "names output 1 twice".
    std::vector<bool> used(static_cast<std::size_t>(sink.channels), false);
    for (int channel : map) {
        if (channel < 0 || channel >= sink.channels) {
            throw PulseError("PulseAudio: the channel map names output " +
                             std::to_string(channel + 1) + ", but the sink " + where + " has " +
                             std::to_string(sink.channels));
        }
        if (used[static_cast<std::size_t>(channel)]) {
            throw PulseError("PulseAudio: the channel map names output " +
                             std::to_string(channel + 1) + " twice");
        }
        used[static_cast<std::size_t>(channel)] = true;
    }

    Impl& impl = *impl_;
    impl.sink_name = sink.name;
    impl.channels = static_cast<int>(map.size());
    impl.rate = rate;
    // The stream carries one channel per map entry, not the sink's full channel count.
    impl.frame_bytes = sizeof(float) * map.size();
    impl.scratch_frames = static_cast<std::size_t>(block_frames);
    impl.scratch.resize(impl.scratch_frames * map.size());
    // May reconnect; the stream then holds whatever link is current.
    impl.link = backend.link();
    impl.open(sink, block_frames, map);

    // Subscribes only after open() succeeded, so halt() never meets a half-opened stream.
    if (stopper) {
        stopper_ = std::move(stopper);
        subscription_ = stopper_->subscribe([this] { impl_->halt(); });
    }
}

PulseStream::~PulseStream() {
    // Leave the stopper first, so no stop() can reach a stream being closed.
    subscription_.reset();
}

int PulseStream::channels() const { return impl_->channels; }

// With no hold, write_until either takes every frame or returns nothing on a stop; true means all
// frames were written and no stop came meanwhile.
bool PulseStream::write(std::span<const double> samples) {
    Impl& impl = *impl_;
    const auto channels = static_cast<std::size_t>(impl.channels);
    if (samples.size() % channels != 0) {
        throw PulseError("PulseAudio: a block of " + std::to_string(samples.size()) +
                         " samples is not a whole number of " + std::to_string(channels) +
                         "-channel frames");
    }
    const std::optional<std::size_t> taken = write_until(samples, nullptr);
    return taken.has_value() && !impl.stopped.load();
}

// Converts between frames and bytes: least 256 frames on two channels asks room() for 2048 bytes,
// and the answer is divided back into frames.
std::optional<std::size_t> PulseStream::writable_frames(const std::atomic<bool>* hold,
                                                        std::size_t least) {
    Impl& impl = *impl_;
    LoopLock lock(impl.link->loop());
    const std::optional<std::size_t> bytes = impl.room(hold, least * impl.frame_bytes);
    if (!bytes) return std::nullopt;
    return *bytes / impl.frame_bytes;
}

// Converts and sends in scratch-sized steps: 2500 frames with a 1024-frame scratch go out as 1024,
// 1024 and 452. Returns the frames taken, fewer once hold is raised; nothing on a stop.
std::optional<std::size_t> PulseStream::write_until(std::span<const double> samples,
                                                    const std::atomic<bool>* hold) {
    Impl& impl = *impl_;
    const auto channels = static_cast<std::size_t>(impl.channels);
    if (samples.size() % channels != 0) {
        throw PulseError("PulseAudio: a block of " + std::to_string(samples.size()) +
                         " samples is not a whole number of " + std::to_string(channels) +
                         "-channel frames");
    }
    const std::size_t frames = samples.size() / channels;
    std::size_t done = 0;
    while (done < frames) {
        if (impl.stopped.load()) return std::nullopt;
        if (hold != nullptr && hold->load()) return done;
        const std::size_t n = std::min(impl.scratch_frames, frames - done);
        const double* in = samples.data() + done * channels;
        // Narrows each double to float into the reused scratch block.
        for (std::size_t i = 0; i < n * channels; ++i) impl.scratch[i] = static_cast<float>(in[i]);
        std::size_t sent = 0;
        const bool going = impl.send(reinterpret_cast<const char*>(impl.scratch.data()),
                                     n * impl.frame_bytes, sent, hold);
        // room() only offers whole frames, so sent is always a multiple of frame_bytes.
        done += sent / impl.frame_bytes;
        if (!going) return std::nullopt;
        if (sent < n * impl.frame_bytes) return done;  // held
    }
    // Catches a stop that arrived during the last send.
    if (impl.stopped.load()) return std::nullopt;
    return done;
}

namespace {

// The block's channel count must equal the stream's; the span covers frames × channels samples.
std::span<const double> block_samples(const Block& block, std::size_t channels) {
    if (block.channels != channels) {
        throw PulseError("PulseAudio: a " + std::to_string(block.channels) +
                         "-channel block does not fit a " + std::to_string(channels) +
                         "-channel map");
    }
    return {block.samples.data(), block.frames * block.channels};
}

}  // namespace

bool PulseStream::write(const Block& block) {
    return write(block_samples(block, static_cast<std::size_t>(impl_->channels)));
}

bool PulseStream::drain() { return impl_->drain(); }

void PulseStream::stop() { impl_->halt(); }

// Drops what the server has buffered but leaves the stop flag alone, so writing can go on.
void PulseStream::flush() {
    Impl& impl = *impl_;
    LoopLock lock(impl.link->loop());
    if (impl.stream != nullptr && impl.ready()) {
        if (pa_operation* op = pa_stream_flush(impl.stream, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
    }
}

// Freezes the stream to read its position, then flushes and uncorks, leaving an empty stream ready
// for new data. The flush and uncork happen even when no time could be read.
std::optional<std::uint64_t> PulseStream::pause() {
    Impl& impl = *impl_;
    LoopLock lock(impl.link->loop());
    if (impl.stream == nullptr || !impl.ready() || impl.stopped.load()) return std::nullopt;
    const std::optional<pa_usec_t> usec = impl.stand_still();
    if (pa_operation* op = pa_stream_flush(impl.stream, nullptr, nullptr)) {
        pa_operation_unref(op);
    }
    if (pa_operation* op = pa_stream_cork(impl.stream, 0, nullptr, nullptr)) {
        pa_operation_unref(op);
    }
    if (!usec) return std::nullopt;
    // Microseconds to frames: 1,500,000 µs at 48000 Hz give 72000 frames.
    return static_cast<std::uint64_t>(*usec) * static_cast<std::uint64_t>(impl.rate) / 1000000u;
}

// Wakes a thread sleeping in a wait, for instance after a hold was raised, so it re-checks its
// condition.
void PulseStream::wake() {
    Impl& impl = *impl_;
    LoopLock lock(impl.link->loop());
    impl.link->signal();
}

bool PulseStream::stopped() const { return impl_->stopped.load(); }

// Reads the stream clock without checking readiness; with interpolated timing the value may move
// between server updates.
std::optional<std::uint64_t> PulseStream::played_frames() {
    Impl& impl = *impl_;
    LoopLock lock(impl.link->loop());
    pa_usec_t usec = 0;
    if (impl.stream == nullptr || pa_stream_get_time(impl.stream, &usec) < 0) return std::nullopt;
    return static_cast<std::uint64_t>(usec) * static_cast<std::uint64_t>(impl.rate) / 1000000u;
}

double PulseStream::buffer_seconds() const {
    return std::chrono::duration<double>(impl_->buffer_time).count();
}

// Requests fresh timing info and waits for it, since the write and read indexes could otherwise be
// stale.
std::optional<std::size_t> PulseStream::unread_frames() {
    Impl& impl = *impl_;
    LoopLock lock(impl.link->loop());
    if (impl.stream == nullptr || !impl.ready() || impl.stopped.load()) return std::nullopt;
    Operation timing(pa_stream_update_timing_info(impl.stream, &Impl::on_done, &impl));
    if (!timing) return std::nullopt;
    impl.link->wait_until([&] { return timing.done() || impl.stopped.load() || !impl.ready(); },
                          Clock::now() + impl.link->options().timeout);
    if (!timing.done() || !impl.ready()) return std::nullopt;
    const pa_timing_info* t = pa_stream_get_timing_info(impl.stream);
    if (t == nullptr || t->read_index_corrupt || t->write_index_corrupt) return std::nullopt;
    // A read index at or past the write index means nothing is queued.
    if (t->write_index <= t->read_index) return 0;
    // Byte distance in frames: 16384 bytes with 8-byte frames give 2048.
    return static_cast<std::size_t>(t->write_index - t->read_index) / impl.frame_bytes;
}

// Writes with a negative relative seek equal to its own length, so the samples replace the most
// recently written bytes instead of following them.
bool PulseStream::overwrite_last(std::span<const double> samples) {
    Impl& impl = *impl_;
    const auto channels = static_cast<std::size_t>(impl.channels);
    std::vector<float> values(samples.begin(), samples.end());
    // Whole frames only: 5 samples on two channels give 2 frames, and the odd sample is not
    // written.
    const std::size_t bytes = values.size() / channels * impl.frame_bytes;
    LoopLock lock(impl.link->loop());
    if (impl.stopped.load()) return false;
    impl.check_ready();
    if (bytes == 0) return true;
    if (pa_stream_write(impl.stream, values.data(), bytes, nullptr,
                        -static_cast<std::int64_t>(bytes), PA_SEEK_RELATIVE) < 0) {
        throw PulseError("PulseAudio: writing to " + impl.sink_name +
                         " failed: " + impl.link->error_text());
    }
    return !impl.stopped.load();
}

// ---------------------------------------------------------------------------
// Whole-buffer play

bool play_buffer(PulseBackend& backend, const PulseSink& sink, int rate,
                 std::span<const double> samples, const std::vector<int>& map,
                 std::shared_ptr<PulseStopper> stopper) {
    // A quarter second of server buffer: smooth under load, and a stop flushes
    // it anyway.
    const int block_frames = std::max(1024, rate / 4);
    PulseStream stream(backend, sink, rate, block_frames, map, std::move(stopper));
    // A stop during writing skips the drain; otherwise the result is whether the drain finished.
    if (!stream.write(samples)) return false;
    return stream.drain();
}

// Checks the buffer's channel count against the map size before playing.
bool play_buffer(PulseBackend& backend, const PulseSink& sink, int rate, const Block& buffer,
                 const std::vector<int>& map, std::shared_ptr<PulseStopper> stopper) {
    return play_buffer(backend, sink, rate, block_samples(buffer, map.size()), map,
                       std::move(stopper));
}

}  // namespace qz
