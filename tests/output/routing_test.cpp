// Where each file channel goes: the map the engines hand the back end, from
// a table over back-end mode x mapping switch x engine x channel count, and
// the rows the Speakers window makes of it.

#include "output/routing.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "output/current_device.h"
#include "support/recording_ui_bridge.h"

namespace qz {
namespace {

using Map = std::vector<int>;

// Saved maps that are none of the identities, so that "mapped" and "not
// mapped" differ for every channel count.
const Map kSaved2{6, 7};
const Map kSaved4{0, 1, 4, 5};
const Map kSaved6{1, 0, 3, 2, 7, 6};

const Map& saved_for(int channels) {
    return channels == 2 ? kSaved2 : channels == 4 ? kSaved4 : kSaved6;
}

Map identity(int channels) {
    Map m;
    for (int k = 0; k < channels; ++k) m.push_back(k);
    return m;
}

struct RouteCase {
    BackendMode mode;
    bool chanmapper2;
    EngineKind engine;
    int channels;
    bool mapped;  // whether the saved map applies
    friend void PrintTo(const RouteCase& c, std::ostream* os) {
        *os << (c.mode == BackendMode::PulseAudio ? "pulse" : "portaudio") << "_"
            << (c.chanmapper2 ? "mapping_on" : "mapping_off") << "_"
            << (c.engine == EngineKind::Streaming ? "streaming" : "prebuffered") << "_"
            << c.channels;
    }
};

std::vector<RouteCase> all_cases() {
    std::vector<RouteCase> out;
    for (BackendMode mode : {BackendMode::PortAudio, BackendMode::PulseAudio}) {
        for (bool on : {false, true}) {
            for (EngineKind engine : {EngineKind::Streaming, EngineKind::Prebuffered}) {
                for (int channels : {2, 4, 6}) {
                    // PulseAudio always maps; PortAudio in both engines
                    // once the switch is on.
                    const bool mapped = mode == BackendMode::PulseAudio || on;
                    out.push_back({mode, on, engine, channels, mapped});
                }
            }
        }
    }
    return out;
}

class RoutingTable : public ::testing::TestWithParam<RouteCase> {
  protected:
    RoutingTable() {
        std::lock_guard lock(ctx.output.mutex);
        ctx.output.channelset1 = kSaved2;
        ctx.output.channelset = kSaved4;
        ctx.output.channelset3 = kSaved6;
    }
    test::RecordingUiBridge ui;
    AppContext ctx{ui};
};

TEST_P(RoutingTable, EachChannelGoesWhereTheRulesSay) {
    const RouteCase& c = GetParam();
    ctx.output.chanmapper2 = c.chanmapper2;
    const std::optional<Map> map = routing_map_in_force(ctx.output, c.mode, c.engine, c.channels);
    ASSERT_TRUE(map.has_value());
    const std::vector<ChannelRoute> rows = route_channels(map, c.channels, 8, {});
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.channels));
    const Map expected = c.mapped ? saved_for(c.channels) : identity(c.channels);
    for (int k = 0; k < c.channels; ++k) {
        EXPECT_EQ(rows[static_cast<std::size_t>(k)].channel, k);
        EXPECT_EQ(rows[static_cast<std::size_t>(k)].output, expected[static_cast<std::size_t>(k)])
            << "channel " << k + 1;
        EXPECT_TRUE(rows[static_cast<std::size_t>(k)].heard);
    }
}

INSTANTIATE_TEST_SUITE_P(All, RoutingTable, ::testing::ValuesIn(all_cases()), [](const auto& row) {
    std::ostringstream os;
    PrintTo(row.param, &os);
    return os.str();
});

TEST(Routing, ChannelCountsWithoutAMapAreRefusedWhereAMapIsNeeded) {
    test::RecordingUiBridge ui;
    AppContext ctx{ui};
    EXPECT_EQ(routing_map_in_force(ctx.output, BackendMode::PulseAudio, EngineKind::Streaming, 8),
              std::nullopt);
    EXPECT_EQ(routing_map_in_force(ctx.output, BackendMode::PortAudio, EngineKind::Prebuffered, 3),
              std::nullopt);
    // PortAudio streaming with mapping off needs no map: channel k on
    // output k; with mapping on it needs one like the other engines.
    EXPECT_EQ(routing_map_in_force(ctx.output, BackendMode::PortAudio, EngineKind::Streaming, 8),
              Map{});
    ctx.output.chanmapper2 = true;
    EXPECT_EQ(routing_map_in_force(ctx.output, BackendMode::PortAudio, EngineKind::Streaming, 8),
              std::nullopt);
}

TEST(Routing, ChannelsBeyondTheDeviceAreNotHeardAndPositionsAreTheOutputs) {
    const std::vector<SpeakerPosition> stereo{SpeakerPosition::FrontLeft,
                                              SpeakerPosition::FrontRight};
    const auto rows = route_channels(Map{}, 4, 2, stereo);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[1].heard);
    EXPECT_EQ(rows[1].position, SpeakerPosition::FrontRight);
    EXPECT_FALSE(rows[2].heard);
    EXPECT_EQ(rows[2].output, 2);
    EXPECT_EQ(route_text(rows[0], 2), "channel 1 \u2192 output 1 (front left)");
    EXPECT_EQ(route_text(rows[3], 2),
              "channel 4 \u2192 output 4: not heard (the device has 2 outputs)");
}

TEST(Routing, ARowSaysWhenTheOutputIsNotTheChannelsSpeaker) {
    // The test server's 8-channel order: channels 5-6 (the side pair) land
    // on the centre and LFE with the identity map, and on the side pair with
    // [1,2,3,4,7,8].
    const std::vector<SpeakerPosition> octo{
        SpeakerPosition::FrontLeft, SpeakerPosition::FrontRight,  SpeakerPosition::RearLeft,
        SpeakerPosition::RearRight, SpeakerPosition::FrontCenter, SpeakerPosition::Lfe,
        SpeakerPosition::SideLeft,  SpeakerPosition::SideRight};
    auto rows = route_channels(Map{0, 1, 2, 3, 4, 5}, 6, 8, octo);
    EXPECT_EQ(route_text(rows[2], 8), "channel 3 \u2192 output 3 (rear left)");
    EXPECT_EQ(route_text(rows[4], 8),
              "channel 5 \u2192 output 5 (front centre) (meant for side left)");
    rows = route_channels(Map{0, 1, 2, 3, 6, 7}, 6, 8, octo);
    EXPECT_EQ(route_text(rows[5], 8), "channel 6 \u2192 output 8 (side right)");
}

// A count read from a damaged header gives no rows: the Speakers window once
// built one per channel of a WAV read as 6,712,692 channels and froze.
TEST(Routing, CountsThatDoNotPlayGiveNoRoutes) {
    for (int channels : {0, 1, 3, 5, 7, 8, 6'712'692, 16'777'215}) {
        EXPECT_TRUE(route_channels(Map{}, channels, 8, {}).empty()) << channels;
    }
    EXPECT_EQ(route_channels(Map{}, 6, 8, {}).size(), 6u);
}

// The line under the output buttons names exactly the outputs that the
// layout's channels go to and the device lacks.
TEST(Routing, AbsentOutputsAreNamedOneByOne) {
    struct Row {
        std::optional<Map> map;
        int channels, outputs;
        std::string text;
    };
    const std::vector<Row> rows{
        {Map{}, 4, 2,
         "This device has 2 outputs; outputs 3 and 4 needed by this layout are absent."},
        {Map{}, 6, 2,
         "This device has 2 outputs; outputs 3 to 6 needed by this layout are absent."},
        {Map{0, 7}, 2, 2, "This device has 2 outputs; output 8 needed by this layout is absent."},
        {Map{0, 1, 2, 7}, 4, 2,
         "This device has 2 outputs; outputs 3 and 8 needed by this layout are absent."},
        {Map{0, 1, 4, 5, 6, 7}, 6, 4,
         "This device has 4 outputs; outputs 5 to 8 needed by this layout are absent."},
        {Map{0, 1, 2, 3, 6, 7}, 6, 4,
         "This device has 4 outputs; outputs 7 and 8 needed by this layout are absent."},
        {Map{0, 1, 4, 7}, 4, 1,
         "This device has 1 output; outputs 2, 5 and 8 needed by this layout are absent."},
        {Map{1, 0, 1, 0}, 4, 2, ""},
        {std::nullopt, 4, 2,
         "This device has 2 outputs; outputs 3 and 4 needed by this layout are absent."},
        {Map{}, 6, 8, ""},
    };
    for (const Row& r : rows) {
        const auto routes = route_channels(r.map, r.channels, r.outputs, {});
        EXPECT_EQ(absent_outputs_text(r.outputs, absent_outputs(routes, r.outputs)), r.text)
            << r.channels << " channels on " << r.outputs << " outputs";
    }
}

TEST(Routing, BitExactAtFullVolumeForEveryStoredDepth) {
    for (unsigned depth : {8u, 16u, 24u}) {
        EXPECT_TRUE(bit_exact(1.0, depth)) << depth;
        EXPECT_FALSE(bit_exact(0.8, depth)) << depth;
    }
    EXPECT_FALSE(bit_exact(1.0, 32));
}

}  // namespace
}  // namespace qz
