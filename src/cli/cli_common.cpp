#include "cli/cli_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/console.h"

namespace qz::cli {
namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_signal(int sig) { g_signal = sig; }

std::string errno_text() { return std::strerror(errno); }

}  // namespace

ParsedArgs parse_args(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
    ParsedArgs parsed;
    auto store = [&](const OptionSpec& spec, std::string value) {
        if (!parsed.values.emplace(std::string(spec.name), std::move(value)).second) {
            throw UsageError("option --" + std::string(spec.name) + " given more than once");
        }
    };
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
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

void error_line(std::string_view command, std::string_view text) {
    console_error_line("qolm " + std::string(command) + ": " + std::string(text));
}

void warning_line(std::string_view command, std::string_view text) {
    console_error_line("qolm " + std::string(command) + ": warning: " + std::string(text));
}

ProgressBar::ProgressBar(std::string label)
    : label_(std::move(label)), enabled_(::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(std::uint64_t done, std::uint64_t total) {
    if (!enabled_) return;
    const int percent =
        total == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total));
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
    sa.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void check_interrupted() {
    if (g_signal != 0) throw Interrupted();
}

int interrupting_signal() { return g_signal; }

AtomicOutput::AtomicOutput(std::string target) : target_(std::move(target)) {
    const std::string dir = directory_of(target_);
    const std::size_t slash = target_.find_last_of('/');
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string pattern =
        (dir == "." && slash == std::string::npos ? "" : dir + "/") + "." + base + ".XXXXXX.part";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd_ = ::mkostemps(buf.data(), 5, O_CLOEXEC);
    if (fd_ < 0) throw Failure("cannot create " + target_ + ": " + errno_text());
    temp_ = buf.data();
    // mkstemp makes the file private; give it the mode a plain create would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

AtomicOutput::~AtomicOutput() {
    if (committed_) return;
    if (fd_ >= 0) ::close(fd_);
    ::unlink(temp_.c_str());
}

void AtomicOutput::write(const unsigned char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::write(fd_, data, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw Failure("cannot write " + target_ + ": " + errno_text());
        }
        data += r;
        n -= static_cast<std::size_t>(r);
        written_ += static_cast<std::uint64_t>(r);
    }
    // Start writing what is done to disk while the run goes on, so that the
    // sync before the rename has little left to wait for.
    if (written_ - flushed_ >= kWritebackStep) {
        ::sync_file_range(fd_, static_cast<off_t>(flushed_),
                          static_cast<off_t>(written_ - flushed_), SYNC_FILE_RANGE_WRITE);
        flushed_ = written_;
    }
}

void AtomicOutput::commit() {
    if (::fsync(fd_) != 0) throw Failure("cannot write " + target_ + " to disk: " + errno_text());
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw Failure("cannot write " + target_ + ": " + errno_text());
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        throw Failure("cannot put " + target_ + " in place: " + errno_text());
    }
    committed_ = true;
    sync_directory(directory_of(target_));
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void sync_directory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::string minutes_seconds(long double seconds) {
    const long double whole = std::nearbyint(seconds);  // ties go to the even neighbour
    const auto total = static_cast<unsigned long long>(whole < 0 ? 0 : whole);
    return std::to_string(total / 60) + "m " + std::to_string(total % 60) + "s";
}

}  // namespace qz::cli
