#pragma once
// What one run of the .qolm writer is asked to do. The Creator tab fills it
// from the application state (creator_actions.h), `qolm create` from the
// inputs it probes itself (cli/create.cpp); both hand it to create_qolm(), so
// they ask for a file in the same terms and get the same bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// Track information as tags, in the order the form holds them.
struct TrackTags {
    std::string track, artist, album, tracknum, year;
};

struct CreateRequest {
    // The Create button's arguments, taken at the moment of the click.
    std::string qolmname;              // typed name (no extension); "" = untitled
    std::array<std::string, 3> wav{};  // slot 1..3 paths; "" = empty slot
    std::uint64_t samplerate = 0;      // the last probe's sample rate
    std::uint64_t bitdepth = 0;        // the last probe's bit depth
    std::uint64_t headsizewav = 0;     // detected WAV header length of the last probe
    TrackTags tags;                    // as stored, trailing blanks included

    // Read when the run starts rather than at the click: a probe or a setting
    // that changes in between counts for the run.
    std::array<bool, 3> mono{};      // each slot's mono flag
    bool quadro = false;             // last probe: a 4-channel file
    bool hexa = false;               // last probe: a 6-channel file
    std::uint64_t manualheader = 0;  // header length override; 0 = none
    std::string customdir;           // output folder; "" = working directory
    // A single 4- or 6-channel input: channel k of the file takes the input's
    // channel channel_order[k] (0-based); empty keeps the input's order.
    std::vector<unsigned> channel_order;

    // The exact file to write, in place of customdir + name + channel count
    // (for callers that name the output themselves); "" = named as above.
    std::string output_path;
};

// Trailing white space removed, as the writer does to the name and tags.
std::string trim_trailing_space(std::string_view text);

}  // namespace qz
