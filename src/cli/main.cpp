// qolm: the command-line companion of qolm zarno for batch work and scripts.

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "format/qolm_header.h"

namespace {

// General usage: printed to standard output for help requests, and to standard error when no
// command is given.
constexpr const char* kUsage =
    "Usage: qolm COMMAND [OPTIONS] [FILE...]\n"
    "\n"
    "Commands:\n"
    "  info    show the header values, the tags and anything odd of .qolm files\n"
    "  create  make a .qolm file from one to three WAV files\n"
    "  export  write the audio of a .qolm file to a WAV file\n"
    "  verify  check that .qolm files are fully consistent\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help\n"
    "  --version   print the version\n"
    "\n"
    "'qolm COMMAND --help' describes a command.\n"
    "Exit status: 0 success, 1 a file was refused or inconsistent, 2 wrong usage.";

int dispatch(std::string_view command, const std::vector<std::string>& rest) {
    using namespace qz::cli;
    // Commands are matched exactly and receive the arguments after the command unchanged.
    if (command == "info") return run_info(rest);
    if (command == "verify") return run_verify(rest);
    if (command == "export") return run_export(rest);
    if (command == "create") return run_create(rest);
    // --version is recognised only in command position.
    if (command == "--version") {
        qz::console_line(std::string("qolm ") + QOLM_VERSION);
        return kExitOk;
    }
    if (command == "help" || command == "--help" || command == "-h") {
        // "qolm help info" is redirected to "qolm info --help"; an unknown topic or no topic falls
        // back to the general usage.
        if (!rest.empty()) {
            const std::string_view what = rest.front();
            if (what == "info" || what == "verify" || what == "export" || what == "create") {
                return dispatch(what, {"--help"});
            }
        }
        qz::console_line(kUsage);
        return kExitOk;
    }
    // The unknown name goes through printable_bytes before it is echoed; the exit status is
    // kExitUsage.
    qz::console_error_line("qolm: unknown command '" + qz::printable_bytes(command) + "'");
    qz::console_error_line("Try 'qolm --help'.");
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // With no command, usage goes to standard error with the usage status, unlike --help, which
    // prints to standard output and returns 0.
    if (argc < 2) {
        qz::console_error_line(kUsage);
        return qz::cli::kExitUsage;
    }
    // Handlers go in before any command runs, so interrupts during the work are caught.
    qz::cli::install_interrupt_handlers();
    // Skips the program name and the command word.
    const std::vector<std::string> rest(argv + 2, argv + argc);
    const int status = dispatch(argv[1], rest);
    // When a signal interrupted the run, its default action is restored and the signal is raised
    // again, so the parent sees the process end by that signal rather than by the status code.
    if (const int sig = qz::cli::interrupting_signal(); sig != 0) {
        // The run has cleaned up; end the way the shell expects.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return status;
}
