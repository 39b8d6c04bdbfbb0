/*
 * Implements the shared command-line helpers. parse_args turns an argument list into option values
 * keyed by long name plus the remaining operands. The error and warning lines pass their text
 * through printable_bytes before it reaches standard error. ProgressBar redraws one terminal line.
 * The signal handler only records the signal number in g_signal, which check_interrupted and
 * interrupting_signal read later, so nothing is caught until install_interrupt_handlers has run.
 */
#include "cli/cli_common.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "format/qolm_header.h"

namespace qz::cli {
namespace {

// Only the handler writes it, and check_interrupted and interrupting_signal read it; volatile
// sig_atomic_t is what makes that store and load valid inside a signal handler. A later signal
// overwrites an earlier one.
volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_signal(int sig) { g_signal = sig; }

}  // namespace

ParsedArgs parse_args(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
    ParsedArgs parsed;
    // Every option value goes through here, so giving one option twice in any spelling, such as -o
    // and --output, throws instead of keeping either value.
    auto store = [&](const OptionSpec& spec, std::string value) {
        if (!parsed.values.emplace(std::string(spec.name), std::move(value)).second) {
            throw UsageError("option --" + std::string(spec.name) + " given more than once");
        }
    };
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-", an empty string and anything after "--" all count as operands.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::string inline_value;
        bool has_inline = false;
        if (arg[1] == '-') {
            std::string name = arg.substr(2);
            if (const auto eq = name.find('='); eq != std::string::npos) {
                inline_value = name.substr(eq + 1);
                name.resize(eq);
                has_inline = true;
            }
            // There is no break, so if two specs shared a name the last one would win.
            for (const OptionSpec& s : specs) {
                if (s.name == name) spec = &s;
            }
            if (!spec) throw UsageError("unknown option '--" + name + "'");
            if (has_inline && !spec->takes_value) {
                throw UsageError("option --" + name + " takes no value");
            }
        } else {
            for (const OptionSpec& s : specs) {
                if (s.short_name != 0 && s.short_name == arg[1]) spec = &s;
            }
            if (!spec) throw UsageError("unknown option '" + arg.substr(0, 2) + "'");
            // Letters after a short option are its value, as in "-ofile.qolm". For a flag they are
            // refused, so flags cannot be bundled like "-hx".
            if (arg.size() > 2) {
                if (!spec->takes_value) throw UsageError("unknown option '" + arg + "'");
                inline_value = arg.substr(2);
                has_inline = true;
            }
        }
        if (!spec->takes_value) {
            store(*spec, "");
        } else if (has_inline) {
            store(*spec, inline_value);
        } else if (i + 1 < args.size()) {
            store(*spec, args[++i]);
        } else {
            throw UsageError("option --" + std::string(spec->name) + " needs a value");
        }
    }
    return parsed;
}

// Messages carry file names, which may hold any byte: they are shown as the
// normal output shows names (printable_bytes), never as raw control bytes.
void error_line(std::string_view command, std::string_view text) {
    console_error_line("qolm " + std::string(command) + ": " + printable_bytes(text));
}

void warning_line(std::string_view command, std::string_view text) {
    console_error_line("qolm " + std::string(command) + ": warning: " + printable_bytes(text));
}

ProgressBar::ProgressBar(std::string label)
    : label_(std::move(label)), enabled_(::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(std::uint64_t done, std::uint64_t total) {
    if (!enabled_) return;
    // A total of 0 counts as done. For example, done 1 of 3 gives 33%, which fills 33*30/100 = 9
    // of the 30 cells.
    const int percent =
        total == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total));
    // When the percentage equals the one last drawn, nothing is written.
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int kWidth = 30;
    const int filled = percent * kWidth / 100;
    std::string line = "\r" + label_ + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kWidth - filled), '-') + "] " +
                       std::to_string(percent) + "%";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish() {
    if (!drawn_) return;
    // Erase the bar so that later lines start clean.
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
    shown_ = -1;
}

void install_interrupt_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Without SA_RESTART, a blocking read in progress fails with EINTR, so a caller can notice the
    // flag without waiting for more data.
    sa.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void check_interrupted() {
    if (g_signal != 0) throw Interrupted();
}

int interrupting_signal() { return g_signal; }

std::string minutes_seconds(long double seconds) {
    // For example, 89.5 becomes 90 and prints "1m 30s"; a negative input prints "0m 0s".
    const long double whole = std::nearbyint(seconds);  // ties go to the even neighbour
    const auto total = static_cast<unsigned long long>(whole < 0 ? 0 : whole);
    return std::to_string(total / 60) + "m " + std::to_string(total % 60) + "s";
}

}  // namespace qz::cli
