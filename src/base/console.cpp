#include "base/console.h"

#include <cstdio>
#include <mutex>

namespace qz {
namespace {
std::mutex& console_mutex() {
    static std::mutex m;
    return m;
}
ConsoleCapture* g_capture = nullptr;
}  // namespace

void console_write(std::string_view line, bool to_stderr) {
    std::lock_guard lock(console_mutex());
    if (g_capture) g_capture->lines_.emplace_back(line);
    if (g_capture && !g_capture->echo_) return;
    std::FILE* out = to_stderr ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void console_line(std::string_view line) { console_write(line, false); }
void console_error_line(std::string_view line) { console_write(line, true); }

ConsoleCapture::ConsoleCapture(bool echo) : echo_(echo) {
    std::lock_guard lock(console_mutex());
    previous_ = g_capture;
    g_capture = this;
}

ConsoleCapture::~ConsoleCapture() {
    std::lock_guard lock(console_mutex());
    g_capture = previous_;
}

std::vector<std::string> ConsoleCapture::lines() const {
    std::lock_guard lock(console_mutex());
    return lines_;
}

void ConsoleCapture::clear() {
    std::lock_guard lock(console_mutex());
    lines_.clear();
}

}  // namespace qz
