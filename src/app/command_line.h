#pragma once
// The program's command line: an optional file name and -s/--soundcard, in any
// order; -h/--help prints the help. Parsed before any window exists.

#include <string>
#include <vector>

namespace qz {

struct CommandLine {
    enum class Outcome { Run, Help, Error };
    Outcome outcome = Outcome::Run;
    bool soundcard = false;
    std::string filename;  // empty when none was given
    // Files, folders and playlists after the first file: queued after it.
    std::vector<std::string> more_files;
    std::string error;  // set when outcome is Error
    // The program's own argument list with the file name removed: the
    // program path and, when given, the back-end flag.
    std::vector<std::string> restart_args;
};

CommandLine parse_command_line(const std::vector<std::string>& args);

std::string usage_line(const std::string& program);
// The whole help text (several lines, ending in a newline).
std::string help_text(const std::string& program);

}  // namespace qz
