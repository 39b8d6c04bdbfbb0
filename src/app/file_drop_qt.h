#pragma once
// Files dropped on the main window: a local .qolm file opens as with "Open
// .qolm file" (openqolm with its path); a drop with none is refused with the
// reader's failure lines and changes nothing else.

#include <limits.h>

#include <QList>
#include <QUrl>
#include <optional>
#include <string>

#include "base/context.h"

class QMimeData;
class QWidget;

namespace qz {

// The longest URI taken: the longest path the system allows, every byte
// percent-encoded, behind "file://localhost". Anything longer names no file
// and is refused before it is parsed (or echoed back).
inline constexpr qsizetype kLongestUri = 16 + 3 * PATH_MAX;

// The path that a file URI names on this machine, as bytes for the file
// system (percent-encoded bytes that are no UTF-8 stay as they are):
// "file:///a/b" and "file://localhost/a/b" are local; another scheme, another
// host or no path gives none, and `why` (when given) says which.
std::optional<std::string> local_file_path(const QUrl& url, std::string* why = nullptr);

// The URIs of a drag, in order. A text/uri-list is read line by line, and
// its comment lines (starting with '#') are skipped.
QList<QUrl> dropped_urls(const QMimeData* data);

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
