#pragma once
// The program's console: every diagnostic is one whole line on standard
// output, written under one lock and flushed at once, so lines from the UI
// thread and from workers never mix and a pipe sees each line as it happens.
// Bytes a terminal would act on (escape sequences, carriage returns, bytes
// that are not UTF-8) are written as \xNN, so a file name or a tag printed in
// a line can never rewrite the screen. Tests install a capture to read what was
// printed.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// Prints `line` and a newline to standard output, flushed.
void console_line(std::string_view line);
// Same, on standard error (used where the program reports on stderr).
void console_error_line(std::string_view line);

// While alive, every console line (stdout and stderr alike) is also appended to
// `lines()`. Captures nest: the newest one receives the lines.
class ConsoleCapture {
  public:
    // With `echo` false the captured lines are not written to the streams.
    explicit ConsoleCapture(bool echo = true);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // A copy of the lines captured so far (thread-safe).
    std::vector<std::string> lines() const;
    void clear();

  private:
    friend void console_write(std::string_view, bool);
    ConsoleCapture* previous_;
    bool echo_;
    std::vector<std::string> lines_;
};

}  // namespace qz
