/*
 * Starts a program as a child process with posix_spawnp, with standard input read from /dev/null
 * and standard output and error sent to two files in a ScratchDir. It waits for the child, then
 * reads both files back into a RunResult together with the exit status. run_qolm only supplies the
 * path from qolm_binary, so each test runs the built executable. have_program and run_shell go
 * through std::system and so through the shell, which is why their arguments are pasted into
 * command text.
 */
#pragma once
// Runs the real `qolm` executable for the command-line tests and collects its
// exit status, standard output and standard error; plus small sox helpers.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/wav_builder.h"

// Passed to posix_spawnp so the child inherits this process's environment variables.
extern char** environ;

namespace qz::test {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out, err;

    std::vector<std::string> out_lines() const { return split(out); }
    std::vector<std::string> err_lines() const { return split(err); }
    // getline drops each newline, so "a\nb\n" gives {"a", "b"}. A last line without a newline
    // still counts, and empty text gives no lines.
    static std::vector<std::string> split(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

inline std::string qolm_binary() {
    const char* dir = std::getenv("QOLM_BINARY_DIR");
    if (!dir) throw std::runtime_error("QOLM_BINARY_DIR is not set");
    return std::string(dir) + "/src/qolm";
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `program` with `args`, standard input from /dev/null, and the output
// streams into files of a scratch directory.
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args) {
    ScratchDir dir;
    const std::string out_path = dir.file("stdout"), err_path = dir.file("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The p variant searches PATH when program has no slash, which is what lets
    // run_program("script", ...) find script.
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    int wstatus = 0;
    // Repeated until waitpid reports the child, for instance after a signal interrupts the wait.
    while (::waitpid(pid, &wstatus, 0) < 0) {
    }
    RunResult r;
    // For instance, a child killed by signal 9 gives 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

inline RunResult run_qolm(const std::vector<std::string>& args) {
    return run_program(qolm_binary(), args);
}

inline bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command that must succeed (sox and friends).
inline void run_shell(const std::string& command) {
    if (std::system((command + " 2>/dev/null").c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace qz::test
