/*
 * Joins a resource name onto the base folder, which is worked out afresh on every call.
 */
#include "base/resources.h"

#include <filesystem>
#include <system_error>

namespace qz {
namespace fs = std::filesystem;

std::string resource_base_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // For a program at /usr/bin/qolm, the folder tried is /usr/share/qolm-zarno.
        const fs::path installed = exe.parent_path().parent_path() / "share" / "qolm-zarno";
        if (fs::is_directory(installed, ec)) return installed.string();
    }
    const fs::path cwd = fs::current_path(ec);
    // If the working directory cannot be read either, the relative "." is returned.
    return ec ? std::string(".") : cwd.string();
}

std::string resource_path(const std::string& name) {
    return (fs::path(resource_base_dir()) / name).string();
}

}  // namespace qz
