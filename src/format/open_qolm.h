#pragma once

#include <string>

namespace qz {

struct AppContext;

// `openqolm`: with an empty `prefile`, asks for a file with the dialog; else
// opens the file named on the command line. Then reads its header.
void openqolm(AppContext& ctx, const std::string& prefile);

}  // namespace qz
