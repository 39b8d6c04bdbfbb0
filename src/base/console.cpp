#include "base/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace qz {
namespace {
std::mutex& console_mutex() {
    static std::mutex m;
    return m;
}
ConsoleCapture* g_capture = nullptr;

// Length of the valid UTF-8 sequence at `i` that a terminal shows as text, or
// 0 for a byte that must be escaped: C0 and C1 controls (but line breaks and
// tabs), DEL, and bytes that are not UTF-8.
std::size_t shown_length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return (c >= 0x20 && c != 0x7F) || c == '\n' || c == '\t' ? 1 : 0;
    const std::size_t len = (c & 0xE0) == 0xC0   ? 2
                            : (c & 0xF0) == 0xE0 ? 3
                            : (c & 0xF8) == 0xF0 ? 4
                                                 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    }
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (len == 2 && (c < 0xC2 || (c == 0xC2 && c1 < 0xA0))) return 0;  // overlong or C1
    if (len == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) return 0;
    if (len == 4 && ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90))) return 0;
    return len;
}

// A line can carry file names and tag texts, which may hold any byte: those a
// terminal would act on (escape sequences, carriage returns) are written as
// \xNN instead, so a name can never rewrite the screen.
std::string terminal_safe(std::string_view line) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t len = shown_length(line, i);
        if (len > 0) {
            out.append(line.substr(i, len));
            i += len;
            continue;
        }
        const auto c = static_cast<unsigned char>(line[i++]);
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
    return out;
}

}  // namespace

void console_write(std::string_view raw, bool to_stderr) {
    const std::string safe = terminal_safe(raw);
    const std::string_view line = safe;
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
