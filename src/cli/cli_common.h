#pragma once
// Shared pieces of the `qolm` command-line tool: argument parsing, the exit
// statuses, error and warning lines, the progress bar, interruption, and an
// output file that replaces its target only once it is complete.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qz::cli {

// Exit statuses of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;  // a file was refused, unreadable or inconsistent
inline constexpr int kExitUsage = 2;    // wrong usage

// Wrong usage: the message is printed with a pointer to --help, status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A refused file or a failed run: the message names the file and the reason.
class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct OptionSpec {
    std::string_view name;  // long name without "--"
    char short_name = 0;    // 0: none
    bool takes_value = false;
};

struct ParsedArgs {
    std::map<std::string, std::string, std::less<>> values;  // by long name; flags hold ""
    std::vector<std::string> positional;

    bool has(std::string_view name) const { return values.find(name) != values.end(); }
    const std::string* value(std::string_view name) const {
        auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    }
};

// Options may come before, between or after the operands; "--" ends them.
// "--name=value", "--name value", "-o value" and "-ovalue" are accepted.
// Throws UsageError for an unknown option, a missing value or a repeat.
ParsedArgs parse_args(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs);

// "qolm <command>: <text>" on standard error.
void error_line(std::string_view command, std::string_view text);
void warning_line(std::string_view command, std::string_view text);

// Runs a command body and turns its exceptions into the exit status:
// UsageError -> 2 (with a hint to --help), Failure and other errors -> 1.
template <class Body>
int run_guarded(std::string_view command, Body&& body);

// A one-line progress bar on standard error, drawn only when standard error
// is a terminal; redrawn when the shown percentage changes.
class ProgressBar {
  public:
    explicit ProgressBar(std::string label);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void update(std::uint64_t done, std::uint64_t total);
    // Clears the bar's line.
    void finish();

  private:
    std::string label_;
    bool enabled_;
    bool drawn_ = false;
    int shown_ = -1;
};

// SIGINT, SIGTERM and SIGHUP set a flag instead of killing the process, so a
// long run can remove its unfinished output; check_interrupted() throws
// Interrupted between blocks. main() re-raises the signal afterwards.
class Interrupted : public std::runtime_error {
  public:
    Interrupted() : std::runtime_error("interrupted") {}
};
void install_interrupt_handlers();
void check_interrupted();
// The signal that interrupted the run, 0 when none.
int interrupting_signal();

// "<n>m <s>s" for a number of seconds, rounded half to even like the player.
std::string minutes_seconds(long double seconds);

template <class Body>
int run_guarded(std::string_view command, Body&& body) {
    try {
        return body();
    } catch (const UsageError& e) {
        error_line(command, e.what());
        error_line(command, "try 'qolm " + std::string(command) + " --help'");
        return kExitUsage;
    } catch (const Interrupted&) {
        error_line(command, "interrupted; no output was left behind");
        return kExitRefused;
    } catch (const std::exception& e) {
        error_line(command, e.what());
        return kExitRefused;
    }
}

}  // namespace qz::cli
