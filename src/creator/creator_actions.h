#pragma once
// The Creator tab's handlers: Create (`createqolm`, on a worker) and the
// storing of track information (`submittrackinfo`, on the UI thread).

#include <cstdint>
#include <string>

namespace qz {

struct AppContext;

// What the Create button hands over, read at the moment of the click.
struct CreateArgs {
    std::string qolmname;           // text of entryqolm
    std::string wav1, wav2, wav3;   // slot paths, "" for an empty slot
    std::uint64_t samplerate = 0;   // sampleratewav1
    std::uint64_t bitdepth = 0;     // bitdepthwav1
    std::uint64_t headsizewav = 0;  // headsizewav1
    std::string track, artist, album, trnum, year;
};

// The Create button's arguments from the state as it is now, with the name
// typed into entryqolm.
CreateArgs take_create_args(AppContext& ctx, const std::string& entry_text);

// `createqolm`: writes the .qolm file and updates labelcreated1/2. Failures
// are reported on the console and in an "Error" box; no partial file remains.
void createqolm(AppContext& ctx, const CreateArgs& args);

// `submittrackinfo`: stores the five texts unchanged and confirms on the tab.
void submittrackinfo(AppContext& ctx, const std::string& track1, const std::string& artist1,
                     const std::string& album1, const std::string& tracknum1,
                     const std::string& year1);

// The text of labelcreated1 after a successful run.
std::string created_summary(const std::string& file_name, std::uint64_t rate, std::uint64_t depth,
                            unsigned channels);

}  // namespace qz
