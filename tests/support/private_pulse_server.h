#pragma once
// A second, throw-away PulseAudio daemon with the same sinks as the shared test
// server ("qolm_octo" 8 channels, default; "qolm_stereo"), for tests that kill
// or freeze the server: the shared one stays untouched for the other tests.
// Started by tests/audio/pulse-server.sh in a fresh temporary directory.

#include <string>

namespace qz::test {

class PrivatePulseServer {
  public:
    PrivatePulseServer();   // starts it; throws std::runtime_error on failure
    ~PrivatePulseServer();  // stops it (resuming it first if frozen) and removes the directory
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // The address for PULSE_SERVER or PulseOptions::server.
    const std::string& address() const { return address_; }

    void start();   // (re)starts it in the same directory, same address
    void kill();    // SIGKILL: the server dies without a word to its clients
    void freeze();  // SIGSTOP: the server stops answering but keeps its socket
    void thaw();    // SIGCONT

  private:
    int pid() const;
    void end(int signal_number);
    std::string dir_;
    std::string address_;
    bool frozen_ = false;
};

}  // namespace qz::test
