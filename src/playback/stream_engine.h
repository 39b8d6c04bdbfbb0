#pragma once
// The streaming engine of PortAudio mode, `dostream1`: on the Play worker it
// reads the file Block by Block, decodes each Block and writes it to a stream
// on the current output device, whose callback (`doqolmstream00`) takes one
// Block per device period through the block queue `q`. A pause silences the
// Blocks the callback takes, so the track advances. No channel map applies:
// file channel k plays on output k.
//
// Every frame is heard: the stream is filled before it starts, the last,
// unfinished Block is padded with silence, and at the end the stream plays
// out before it is closed. Each period the device ran short is reported as
// "Output underflow, increase blocksize?", printed from this worker.

#include "playback/engines.h"

namespace qz {

struct AppContext;

// Runs to its end on the calling worker. A failure to look up the device for
// the channel warning is thrown to the dispatch. A bit depth with no
// half-scale prints "Something went wrong read1" and the message; later
// failures print "Something went wrong.stream1" and the message; both show
// "   Stopped after an error" and the "Error" box, leaving `currentplay` at 1.
void dostream1(AppContext& ctx, const EngineArgs& args);

}  // namespace qz
