#pragma once
// Files dropped on the main window: a local .qolm file opens as with "Open
// .qolm file" (openqolm with its path); a drop with none is refused with the
// reader's failure lines and changes nothing else.

#include <QList>
#include <QUrl>
#include <optional>
#include <string>

#include "base/context.h"

class QMimeData;
class QWidget;

namespace qz {

// Lets `root` take drags of local files and open a dropped .qolm file.
void accept_file_drops(AppContext& ctx, QWidget* root);

// What a drop does: opens the first local .qolm file of `data` with openqolm
// and returns true; else prints "Something went wrong read1" and what was
// dropped, changes nothing else and returns false.
bool open_dropped_files(AppContext& ctx, const QMimeData* data);

// Whether a drag carries files of this machine only (the window takes no other).
bool carries_local_files(const QMimeData* data);

// The path of the first local .qolm file among `urls`, in the encoding of the
// file system; none when there is no such file.
std::optional<std::string> first_qolm_file(const QList<QUrl>& urls);

}  // namespace qz
