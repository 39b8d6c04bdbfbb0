/*
 * Keeps the audio back ends in a registry that maps each name to a maker, behind one mutex, seeded
 * with the built-in entries. Registering, creating and listing may therefore run from any thread.
 * The file also checks that a sample rate fits an int, and maps each mode to its registry name.
 */
#include "output/audio_backend.h"

#include <climits>
#include <map>
#include <mutex>
#include <stdexcept>

#include "output/portaudio_output.h"
#include "output/pulse_output.h"

namespace qz {

namespace {

struct Registry {
    std::mutex mutex;
    // The back ends this program is built with; a new back end is one line.
    std::map<std::string, BackendMaker> makers{
        {"portaudio", make_portaudio_backend},
        {"pulseaudio", make_pulseaudio_backend},
    };
};

Registry& registry() {
    // A function-local static is built on first use, and its initialisation is thread-safe.
    static Registry r;
    return r;
}

}  // namespace

bool register_backend(const std::string& name, BackendMaker maker) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // .second is true only for a new name; an existing maker is replaced and false is returned.
    return r.makers.insert_or_assign(name, std::move(maker)).second;
}

std::unique_ptr<AudioBackend> make_backend(const std::string& name) {
    BackendMaker maker;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        const auto it = r.makers.find(name);
        if (it == r.makers.end()) throw std::invalid_argument("No audio back end called " + name);
        // The maker is copied out so it runs after the lock is released; a maker that itself
        // registers or lists back ends cannot then deadlock on the non-recursive mutex.
        maker = it->second;
    }
    return maker();
}

std::vector<std::string> backend_names() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names;
    for (const auto& [name, maker] : r.makers) names.push_back(name);
    return names;
}

int stream_rate(unsigned long long rate) {
    if (rate == 0 || rate > static_cast<unsigned long long>(INT_MAX)) {
        throw std::runtime_error("Cannot play at a sample rate of " + std::to_string(rate) + " Hz");
    }
    return static_cast<int>(rate);
}

const char* backend_name(BackendMode mode) {
    return mode == BackendMode::PulseAudio ? "pulseaudio" : "portaudio";
}

}  // namespace qz
