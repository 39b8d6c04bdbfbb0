/*
 * Implements the fake back end. Each open_stream or play_buffer call appends a log entry to a
 * Journal that it shares by pointer with the streams, and each FakeStream records into its own
 * slot of that journal under the journal's mutex. connect, outputs, default_output, check_output,
 * open_stream and play_buffer first throw when failure is set, and the last two also validate the
 * output index. play_buffer either returns at once or blocks until its StopSignal fires.
 */
#include "support/fake_audio_backend.h"

#include <algorithm>
#include <condition_variable>
#include <stdexcept>
#include <utility>

namespace qz::test {
namespace {

// Making a back end known to the program takes this one line.
[[maybe_unused]] const bool kRegistered =
    register_backend("fake", [] { return std::make_unique<FakeAudioBackend>(); });

// Records into journal slot slot_ and keeps no sound.
class FakeStream : public OutputStream {
  public:
    // The slot is an index, not a pointer, so it stays valid when the journal's vector grows and
    // reallocates.
    FakeStream(std::shared_ptr<FakeAudioBackend::Journal> journal, std::size_t slot,
               std::size_t prefill)
        : journal_(std::move(journal)), slot_(slot), prefill_(prefill) {}

    std::size_t prefill_blocks() const override { return prefill_; }

    bool write(Block& block) override {
        // After stop(), writes are refused and leave no trace in the log.
        if (stopped_) return false;
        // Copies the Block so the log keeps what was written even if the caller reuses its Block.
        Block heard = block;
        update([&heard](StreamLog& log) { log.written.push_back(std::move(heard)); });
        return true;
    }

    void start() override {
        update([](StreamLog& log) { log.started = true; });
    }

    bool drain() override {
        if (stopped_) return false;
        update([](StreamLog& log) { log.drained = true; });
        return true;
    }

    bool write_silence(std::size_t frames) override {
        if (stopped_) return false;
        // Silence is summed in frames across calls, e.g. 3 then 5 gives 8.
        update([frames](StreamLog& log) { log.silence_frames += frames; });
        return true;
    }

    void flush() override {
        update([](StreamLog& log) { ++log.flushes; });
    }

    void stop() override {
        // The flag is set before logging, so a concurrent write sees the stop even before the log
        // shows it.
        stopped_ = true;
        update([](StreamLog& log) { log.stopped = true; });
    }

    bool stopped() const override { return stopped_; }
    double period_seconds() const override { return 0.01; }

  private:
    template <class F>
    void update(F&& change) {
        // Every log change goes through this lock, the same mutex that streams() and buffers()
        // copy under.
        std::lock_guard lock(journal_->mutex);
        change(journal_->streams[slot_]);
    }

    std::shared_ptr<FakeAudioBackend::Journal> journal_;
    std::size_t slot_;
    std::size_t prefill_;
    std::atomic<bool> stopped_{false};
};

}  // namespace

FakeAudioBackend::FakeAudioBackend() : journal_(std::make_shared<Journal>()) {}

void FakeAudioBackend::fail_if_asked() const {
    if (!failure.empty()) throw std::runtime_error(failure);
}

// Accepts -1 through listed.size() - 1: with two outputs listed, -1, 0 and 1 pass and 2 throws.
void FakeAudioBackend::check_index(int output) const {
    if (output < -1 || output >= static_cast<int>(listed.size())) {
        throw std::runtime_error("No output number " + std::to_string(output));
    }
}

void FakeAudioBackend::connect() { fail_if_asked(); }

std::vector<OutputInfo> FakeAudioBackend::outputs() {
    fail_if_asked();
    return listed;
}

int FakeAudioBackend::default_output() {
    fail_if_asked();
    // Signals a missing default by throwing, not by returning -1.
    if (default_index < 0) throw std::runtime_error("No default output device");
    return default_index;
}

void FakeAudioBackend::check_output(int output) {
    fail_if_asked();
    check_index(output);
}

std::unique_ptr<OutputStream> FakeAudioBackend::open_stream(const StreamRequest& request) {
    fail_if_asked();
    check_index(request.output);
    std::size_t slot = 0;
    {
        std::lock_guard lock(journal_->mutex);
        // The slot is taken as the size just before emplace_back under the same lock, so
        // concurrent opens get distinct slots.
        slot = journal_->streams.size();
        journal_->streams.emplace_back().request = request;
    }
    // prefill is read now, so changing it later affects only streams opened afterwards.
    return std::make_unique<FakeStream>(journal_, slot, prefill);
}

bool FakeAudioBackend::play_buffer(const BufferRequest& request, StopSignal& stop) {
    fail_if_asked();
    check_index(request.output);
    std::size_t slot = 0;
    {
        std::lock_guard lock(journal_->mutex);
        slot = journal_->buffers.size();
        journal_->buffers.push_back(
            BufferLog{request.output, request.rate, request.map, request.buffer, false});
    }
    if (buffers_wait_for_stop) {
        std::mutex mutex;
        std::condition_variable raised;
        bool stopped = false;
        // Declared after the locals its callback refers to, so it is destroyed before them when
        // the function returns.
        const StopSignal::Subscription subscription = stop.subscribe([&] {
            std::lock_guard lock(mutex);
            stopped = true;
            raised.notify_all();
        });
        std::unique_lock lock(mutex);
        // The predicate covers spurious wake-ups and a notify that lands before the wait starts.
        raised.wait(lock, [&] { return stopped; });
        // A waited-for buffer is always reported as stopped and never marked played.
        return false;
    }
    if (stop.stopped()) return false;
    std::lock_guard lock(journal_->mutex);
    // Re-locks and writes by index, because other plays may have appended meanwhile.
    journal_->buffers[slot].played = true;
    return true;
}

std::vector<StreamLog> FakeAudioBackend::streams() const {
    std::lock_guard lock(journal_->mutex);
    return journal_->streams;
}

std::vector<BufferLog> FakeAudioBackend::buffers() const {
    std::lock_guard lock(journal_->mutex);
    return journal_->buffers;
}

std::vector<OutputInfo> devices_with_outputs(const std::vector<int>& outputs) {
    std::vector<OutputInfo> list;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string name = "device " + std::to_string(i);
        // The generated name fills both name fields, and outputs[i] is the channel count.
        list.push_back({name, name, outputs[i], {}});
    }
    return list;
}

std::vector<OutputInfo> sinks_described(const std::vector<std::string>& descriptions) {
    std::vector<OutputInfo> list;
    // Sinks get a channel count of 0.
    for (const std::string& d : descriptions) list.push_back({d, d, 0, {}});
    return list;
}

}  // namespace qz::test
