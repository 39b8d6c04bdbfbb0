#pragma once
// The track information form ("Add track info"): five filtered entries
// prefilled with the stored values; the button or Return in any entry stores
// them (`submittrackinfo`) and closes the form. Not modal; each call opens a
// new form. UI thread only.

#include <QWidget>

#include "base/context.h"

namespace qz {

// `addtrackinfo`: opens a form and returns its window, which deletes itself
// when closed. The entries are named entrytrackname, entryartistname,
// entryalbumname, entrytracknum and entryyear.
QWidget* addtrackinfo(AppContext& ctx);

}  // namespace qz
