#pragma once
// The device dialog (`choosedevice`): a non-modal window listing the output
// devices (or sinks) with a Submit button. Its colours follow `ombrelvar` as
// it was when the dialog opened; the list is a snapshot of that moment.

#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace qz {

// Object names of the dialog's parts, for the look and for tests.
inline constexpr const char* kDeviceDialogName = "devicewindow";
inline constexpr const char* kDeviceListName = "devicelist";
inline constexpr const char* kDeviceHeadingName = "deviceheading";
inline constexpr const char* kDeviceSubmitName = "devicesubmitbutton";

// Opens one device dialog over `parent` and returns it (it deletes itself
// when closed). `entries` are the numbered entries in list order. "Submit"
// calls `on_submit` with the selected entry's text, or prints "Please select"
// when none is selected; either way the dialog then closes.
QWidget* choosedevice(QWidget* parent, const std::vector<std::string>& entries, int ombrelvar,
                      std::function<void(const std::string&)> on_submit);

// The text the dialog's list shows while the devices are still being listed.
inline constexpr const char* kListingText = "listing...";

// A dialog that opens at once, before the devices are known: its list shows
// kListingText (not selectable) until set_device_entries() fills it.
QWidget* choosedevice_listing(QWidget* parent, int ombrelvar,
                              std::function<void(const std::string&)> on_submit);
// Fills the list of a dialog opened that way; `failure`, when not empty,
// says why there is no list (shown in the list, not selectable).
void set_device_entries(QWidget* dialog, const std::vector<std::string>& entries,
                        const std::string& failure);

}  // namespace qz
