#pragma once
// Resource lookup: the base directory joined with a file name. The base is the
// folder the pictures were installed to beside the program (<prefix>/share/
// qolm-zarno next to <prefix>/bin) when that folder exists, else the current
// working directory made absolute. Nothing is cached and nothing is tested:
// the caller's image load fails for a missing file and the caller handles it.

#include <string>

namespace qz {

std::string resource_base_dir();
std::string resource_path(const std::string& name);

}  // namespace qz
