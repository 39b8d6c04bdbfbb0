#pragma once

namespace qz {

// The whole program: start-up, the event loop, and `closing`. Returns the
// process's exit status (only for command-line errors and help; a running
// program ends through `closing`).
int run_program(int argc, char** argv);

}  // namespace qz
