/*
 * Turns the argument list into a CommandLine and builds the usage and help texts shown for it.
 * parse_command_line scans the arguments after the program path once, in order, and returns at the
 * first help flag or error, so later arguments are never looked at; help_text starts with
 * usage_line, so both print the same usage.
 */
#include "app/command_line.h"

namespace qz {

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine result;
    // Only the program path and the back-end flag ever go into restart_args; file names never do.
    if (!args.empty()) result.restart_args.push_back(args.front());
    bool options_done = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is too short to be an option and is taken as a file name. After "--", every
        // argument is positional, even "-x" or a second "--".
        const bool is_option = !options_done && arg.size() > 1 && arg[0] == '-';
        if (is_option && arg == "--") {
            options_done = true;
            continue;
        }
        if (is_option) {
            if (arg == "-h" || arg == "--help") {
                result.outcome = CommandLine::Outcome::Help;
                return result;
            }
            if (arg == "-s" || arg == "--soundcard") {
                result.soundcard = true;
                result.restart_args.push_back(arg);
                continue;
            }
            result.outcome = CommandLine::Outcome::Error;
            result.error = "unrecognized arguments: " + arg;
            return result;
        }
        if (arg.empty()) {
            result.outcome = CommandLine::Outcome::Error;
            result.error = "the file name is empty";
            return result;
        }
        // Example: "qz -s a.qolm b.qolm" gives soundcard true, restart_args {qz, -s}, filename
        // a.qolm and more_files {b.qolm}.
        if (result.filename.empty()) {
            result.filename = arg;
        } else {
            result.more_files.push_back(arg);
        }
    }
    return result;
}

std::string usage_line(const std::string& program) {
    return "usage: " + program + " [-h] [-s] [filename]";
}

std::string help_text(const std::string& program) {
    return usage_line(program) +
           "\n\nPlay and create .qolm multichannel audio files.\n"
           "The -s/--soundcard option serves to load the PulseAudio back end.\n\n"
           "positional arguments:\n"
           "  filename          a .qolm file to open at start-up\n\n"
           "options:\n"
           "  -h, --help        show this help message and exit\n"
           "  -s, --soundcard   load the PulseAudio back end instead of PortAudio\n";
}

}  // namespace qz
