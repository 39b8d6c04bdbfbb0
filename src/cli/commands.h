#pragma once
// The commands of the `qolm` tool. Each takes the arguments after its name and
// returns the exit status (cli_common.h).

#include <string>
#include <vector>

namespace qz::cli {

int run_info(const std::vector<std::string>& args);
int run_verify(const std::vector<std::string>& args);
int run_export(const std::vector<std::string>& args);
int run_create(const std::vector<std::string>& args);

}  // namespace qz::cli
