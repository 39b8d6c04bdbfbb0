#include "support/private_pulse_server.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace qz::test {
namespace {

std::string script_path() {
    if (const char* source = std::getenv("QOLM_SOURCE_DIR")) {
        return std::string(source) + "/tests/audio/pulse-server.sh";
    }
    // Run by hand without the test environment: the script sits beside us.
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "audio" /
            "pulse-server.sh")
        .string();
}

void run_script(const std::string& verb, const std::string& dir) {
    // The script also sets the config path that turns remixing off.
    const std::string command =
        "'" + script_path() + "' " + verb + " '" + dir + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("pulse-server.sh " + verb + " " + dir + " failed");
    }
}

// Gone or a zombie: nothing here reaps orphans at once, so a dead daemon can
// linger as a zombie that still answers kill(pid, 0).
bool is_dead(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return true;
    const auto paren = line.rfind(')');
    if (paren == std::string::npos || paren + 2 >= line.size()) return true;
    const char state = line[paren + 2];
    return state == 'Z' || state == 'X';
}

}  // namespace

PrivatePulseServer::PrivatePulseServer() {
    // Short path: a unix socket path must stay under about 100 bytes.
    char pattern[] = "/tmp/qolm-pa-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    address_ = "unix:" + dir_ + "/native";
    start();
}

PrivatePulseServer::~PrivatePulseServer() {
    try {
        thaw();
        end(SIGTERM);
    } catch (...) {
        // Best effort: the test's own result matters more than the cleanup.
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void PrivatePulseServer::start() { run_script("start", dir_); }

int PrivatePulseServer::pid() const {
    std::ifstream in(dir_ + "/pulse.pid");
    int value = 0;
    if (!(in >> value) || value <= 0) throw std::runtime_error("no pid for " + dir_);
    return value;
}

void PrivatePulseServer::kill() { end(SIGKILL); }

void PrivatePulseServer::end(int signal_number) {
    if (!std::filesystem::exists(dir_ + "/pulse.pid")) return;
    const int id = pid();
    ::kill(id, signal_number);
    // Wait until it is really gone, so the test sees a dead server.
    for (int i = 0; i < 300 && !is_dead(id); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!is_dead(id)) ::kill(id, SIGKILL);
    std::filesystem::remove(dir_ + "/pulse.pid");
}

void PrivatePulseServer::freeze() {
    ::kill(pid(), SIGSTOP);
    frozen_ = true;
}

void PrivatePulseServer::thaw() {
    if (!frozen_) return;
    ::kill(pid(), SIGCONT);
    frozen_ = false;
}

}  // namespace qz::test
