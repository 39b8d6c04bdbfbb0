#pragma once
// The Creator tab's handlers: Create (`createqolm`, on a worker) and the
// storing of track information (`submittrackinfo`, on the UI thread).

#include <cstdint>
#include <string>

#include "creator/create_request.h"

namespace qz {

struct AppContext;

// The Create button's arguments (the click-time part of the request) from the
// state as it is now, with the name typed into entryqolm.
CreateRequest take_create_request(AppContext& ctx, const std::string& entry_text);

// labelcreated1's text before a run has written anything.
inline constexpr const char* kCreatedHeading = ".qolm file exported as:\n";
// The group of the Creator tab with the progress bar and its Cancel button.
inline constexpr const char* kCreateProgress = "createprogress";

// `createqolm`: completes `request` with the flags and settings as they are
// when the run starts, writes the .qolm file and updates labelcreated1/2.
// While it writes, the progress group shows the percentage done; its Cancel
// button (CreatorState::cancel_create) ends the run with nothing written.
// Once written, labelcreated1 names the file by its full path.
// Failures are reported on the console and in an "Error" box; no partial file
// remains.
void createqolm(AppContext& ctx, CreateRequest request);

// `submittrackinfo`: stores the five texts unchanged and confirms on the tab.
void submittrackinfo(AppContext& ctx, const std::string& track1, const std::string& artist1,
                     const std::string& album1, const std::string& tracknum1,
                     const std::string& year1);

// The text of labelcreated1 after a successful run.
std::string created_summary(const std::string& file_name, std::uint64_t rate, std::uint64_t depth,
                            unsigned channels);

}  // namespace qz
