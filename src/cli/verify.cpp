// qolm verify: is each file fully consistent with the .qolm layout?

#include "base/console.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "format/qolm_header.h"

namespace qz::cli {
namespace {

// Help text printed by --help; the statuses it lists come from run_verify's loop.
constexpr const char* kHelp =
    "Usage: qolm verify FILE...\n"
    "\n"
    "Checks that each .qolm FILE is fully consistent: the magic and the\n"
    "markers, the reserved bytes, a defined bit depth, channel count and rate,\n"
    "tag records inside the header, the header length, a data size equal to\n"
    "the sample bytes in the file, and whole frames. Prints 'FILE: ok', or one\n"
    "line 'FILE: problem' per problem found.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 when every FILE is consistent, 1 when one is not or\n"
    "cannot be read, 2 on wrong usage.";

}  // namespace

int run_verify(const std::vector<std::string>& args) {
    return run_guarded("verify", [&] {
        const ParsedArgs parsed = parse_args(args, {{"help", 'h', false}});
        if (parsed.has("help")) {
            console_line(kHelp);
            return kExitOk;
        }
        // Thrown as a UsageError for run_guarded to handle.
        if (parsed.positional.empty()) throw UsageError("no FILE given");
        int status = kExitOk;
        for (const std::string& path : parsed.positional) {
            // The path is made printable once and then prefixes every line printed for this file.
            const std::string shown = printable_bytes(path);
            try {
                const QolmHeader h = inspect_qolm_file(path);
                // A consistent file prints "ok" and skips the status update below. That update is
                // reached only when the file has problems or could not be read.
                if (h.consistent()) {
                    console_line(shown + ": ok");
                    continue;
                }
                // One line per problem, each prefixed with the file's path.
                for (const HeaderIssue& issue : h.problems)
                    console_line(shown + ": " + issue.message);
            } catch (const std::exception& e) {
                // A read failure is reported and then falls through to the refused status, like a
                // file with problems.
                error_line("verify", e.what());
            }
            status = kExitRefused;
        }
        return status;
    });
}

}  // namespace qz::cli
