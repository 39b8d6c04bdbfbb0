#pragma once

#include <optional>
#include <string>

namespace qz {

struct AppContext;

// `openqolm`: with an empty `prefile`, asks for a file with the dialog; else
// opens the file named on the command line. Then reads its header.
void openqolm(AppContext& ctx, const std::string& prefile);

// Why `path` cannot be opened for the Player (it is missing, unreadable or
// not a regular file, is not named .qolm, or its header is damaged), or
// nothing when it can. Reads the file; changes nothing.
std::optional<std::string> open_refusal(const std::string& path);

// Opens a file the user asked for from outside the window (the command line,
// a file manager, a drop, a media controller). It is read as `openqolm` reads
// it, with the same console lines; a file that cannot be opened leaves the
// open file and the window as they were. Returns the text of the "Error" box
// that then tells the user why, or nothing when the file was opened.
std::optional<std::string> open_from_outside(AppContext& ctx, const std::string& path);

// The "Error" box's text for a file that cannot be opened.
std::string refusal_message(const std::string& path, const std::string& reason);

}  // namespace qz
