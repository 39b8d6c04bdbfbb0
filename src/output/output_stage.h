#pragma once
// The output side's own stage, after routing and before the back end: the
// fold-down of a file's pairs onto the outputs a device has when it has fewer
// than the file's channels. Every engine opens its output through the
// playback session, which puts the stage in front of the back end; when the
// stage has nothing to do it is not there at all, so what reaches the device
// is the file's samples exactly and costs nothing.
//
// Fold-down works on pairs (channels 1-2, 3-4, 5-6). A pair whose outputs the
// device has stays where routing put it, untouched. A pair routed to outputs
// the device lacks goes to the nearest pair the device has (outputs 1-2, 3-4,
// ...: nearest by pair number, the lower one on a tie). Where pairs share
// outputs, each is taken down 3 dB, as uncorrelated sources add in power,
// and then all of them together so far that their sum cannot pass full scale:
// on an output that n pairs share each pair plays at 1/n.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/audio_backend.h"
#include "output/calibration.h"
#include "output/routing.h"

namespace qz {

struct FoldDown {
    int in_channels = 0;
    // Stream channel j of the folded stream plays on device output map[j];
    // file channel k goes into stream channel target[k] at gain[k].
    std::vector<int> map;
    std::vector<int> target;
    std::vector<double> gain;
    // One line that says what was folded where, and at what level.
    std::string line;

    std::size_t out_channels() const { return map.size(); }
    // `frames` interleaved frames of in_channels into out_channels().
    template <typename T>
    void apply(const T* in, T* out, std::size_t frames) const;
};

// The fold-down for a stream of `channels` file channels routed through `map`
// (as routing_map gives it: empty is channel k on output k) to a device of
// `device_outputs` outputs; nothing when every routed output exists (the file
// fits) or the device has no output at all.
std::optional<FoldDown> plan_fold_down(const std::vector<int>& map, int channels,
                                       int device_outputs);

// The routing view's rows as the stage plays them: route_channels, with the
// rows of a fold-down (when `fold_down` is on and the file does not fit)
// moved to the outputs they are folded onto. The picture and the text both
// take these rows, so they always say the same.
std::vector<ChannelRoute> staged_routes(const std::optional<std::vector<int>>& map, int channels,
                                        int device_outputs,
                                        const std::vector<SpeakerPosition>& positions,
                                        bool fold_down);

// The outputs of the device a request names (-1: the back end's default), or
// nothing when the back end cannot say.
std::optional<int> device_output_count(AudioBackend& backend, int output);

// The device a request names (-1: the back end's default) as the back end
// lists it, or nothing when it cannot say.
std::optional<OutputInfo> device_info(AudioBackend& backend, int output);

// A stream that plays every Block written to it through the calibration of
// `device` (its values go live now and are followed while it plays), then
// hands it to `inner`, opened for `channels` channels at `rate` on the
// device outputs `map` names. While the calibration is off or neutral the
// Blocks pass untouched.
std::unique_ptr<OutputStream> calibrated_stream(std::unique_ptr<OutputStream> inner,
                                                CalibrationStore& store, const OutputInfo& device,
                                                int rate, int channels,
                                                const std::vector<int>& map);

// A whole track as the calibrated output plays it; `inner` keeps its
// samples as they are. Reading never allocates, locks or blocks.
std::shared_ptr<const TrackSource> calibrated_track(std::shared_ptr<const TrackSource> inner,
                                                    CalibrationStore& store,
                                                    const OutputInfo& device, int rate,
                                                    const std::vector<int>& map);

// A stream that folds every Block written to it and hands the result to
// `inner` (opened with the folded map and channel count).
std::unique_ptr<OutputStream> folded_stream(std::unique_ptr<OutputStream> inner, FoldDown fold);

// A whole track as the folded stream plays it; `inner` keeps the file's
// samples as they are. Reading never allocates.
std::shared_ptr<const TrackSource> folded_track(std::shared_ptr<const TrackSource> inner,
                                                FoldDown fold);

}  // namespace qz
