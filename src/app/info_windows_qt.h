#pragma once
// The information windows: How To Use, Support and About, the header
// structure description and the metadata viewer, plus `musictime`, which opens
// one of the Support window's links in the web browser.
//
// Every window is a new non-modal top-level window of the main window (a new
// one on every press), closed and destroyed by its "Close window" button or
// the window manager. Its background is fixed from `ombrelvar` when it opens.
// Each opener returns the window it opened (nullptr when it refused).

#include <string>

#include "base/context.h"

class QWidget;

namespace qz {

QWidget* howtouse(AppContext& ctx, QWidget* main_window);
QWidget* supporttime(AppContext& ctx, QWidget* main_window);
QWidget* headertime(AppContext& ctx, QWidget* main_window);
// The tags of the open file (`filename` empty when none is open). Refuses with
// a box when no file is open or the file has no tags.
QWidget* showmetainfo(AppContext& ctx, const std::string& filename, const OpenFileRecord& record,
                      QWidget* main_window);

// Opens link 1, 2 or 3 in the default web browser. Nothing happens for another
// number or when no browser can be started.
void musictime(int link);
// The address of link 1, 2 or 3 (a build setting); "" for another number.
std::string link_target(int link);
// Hands `url` to the web browser when it is an http or https address; answers
// whether it did. Anything else (files, other schemes, text that is no
// address) is never opened.
bool open_web_link(const std::string& url);

// The message of the "Key bindings" box.
std::string key_bindings_text();
// A tag id as the viewer writes it: b'....' with printable ASCII as is, a
// single quote and a backslash escaped with a backslash, tab, line feed and
// carriage return as \t \n \r, and every other byte as \x and two lower-case
// hex digits.
std::string tag_id_text(const std::string& id);
// The about paragraph of the Support window.
std::string about_text();

}  // namespace qz
