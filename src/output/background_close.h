#pragma once
// Closing a stream whose sound server has stalled can wait on that server
// for ever: the ALSA plugin for PulseAudio drops the stream's buffer through
// the server and waits for its answer. A stream found lost is therefore
// closed on a thread of its own, so the worker that found the loss reports it
// at once and the user can go on; the close completes when the server comes
// back or dies.
//
// Threads: any thread may hand over a close; the closes run on detached
// threads, counted, so that the owner of the library can wait for them before
// it shuts the library down.

#include <chrono>
#include <functional>

namespace qz {

// Runs `close` on a new thread and returns at once.
void close_in_background(std::function<void()> close);

// Waits until no background close runs, at most `limit`; true when none runs.
bool wait_for_background_closes(std::chrono::milliseconds limit);

}  // namespace qz
