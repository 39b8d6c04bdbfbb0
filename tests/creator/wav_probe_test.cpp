// The WAV probe: the header walk on a table of built files, and `wavchoose`
// filling the slots through a recording UI bridge.

#include "creator/wav_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "support/recording_ui_bridge.h"
#include "support/wav_builder.h"

namespace qz {
namespace {

using test::Bytes;
using test::WavSpec;
using Marker = WavHeaderInfo::DataMarker;

// Copies the characters of s as raw bytes, with no terminating zero.
Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Wrapping the bytes in a MemoryByteSource lets probe_wav_header read a built file without
// touching the disk.
WavHeaderInfo probe_bytes(const Bytes& bytes) {
    MemoryByteSource source(bytes);
    return probe_wav_header(source);
}

// ---------------------------------------------------------------- header walk

struct WalkCase {
    // Each row pairs a built file with the expected probe result; header_length is the offset
    // where sample data is expected to start.
    std::string name;
    Bytes file;
    bool fmt_ok;
    unsigned channels, rate, bits;
    Marker marker;
    std::int64_t header_length;
};

// The defaults, a 16-byte fmt chunk and 44100 Hz, give the canonical layout; the data is always 10
// frames of test PCM in the given channels and bits.
WavSpec spec(unsigned channels, unsigned bits, std::uint32_t fmt_size = 16,
             std::uint32_t rate = 44100) {
    WavSpec s;
    s.channels = channels;
    s.bits = bits;
    s.fmt_size = fmt_size;
    s.rate = rate;
    s.data = test::test_pcm(10, channels, bits);
    return s;
}

std::vector<WalkCase> walk_cases() {
    std::vector<WalkCase> cases;
    // Expected channels, rate and bits are taken from the spec that built the file, and fmt_ok is
    // always true for rows added this way.
    auto add = [&](std::string name, const WavSpec& s, Marker m, std::int64_t header) {
        cases.push_back(
            {std::move(name), test::build_wav(s), true, s.channels, s.rate, s.bits, m, header});
    };
    // 44 is 12 bytes of RIFF/WAVE header, 8 + 16 for the fmt chunk and 8 for the data chunk
    // header.
    add("Canonical16BitStereo", spec(2, 16), Marker::Direct, 44);
    add("Mono8Bit", spec(1, 8, 16, 22050), Marker::Direct, 44);
    add("Stereo24Bit48k", spec(2, 24, 16, 48000), Marker::Direct, 44);
    add("FourChannels", spec(4, 16), Marker::Direct, 44);
    add("SixChannels24Bit", spec(6, 24), Marker::Direct, 44);
    add("ThreeChannels", spec(3, 16), Marker::Direct, 44);
    add("FiveChannels", spec(5, 16), Marker::Direct, 44);
    // An 18-byte fmt chunk moves the data two bytes later: 44 + 2 = 46.
    add("Fmt18", spec(2, 16, 18), Marker::Direct, 46);
    // A 40-byte fmt chunk is 24 bytes longer than 16, giving 44 + 24 = 68.
    add("Extensible40", spec(6, 24, 40), Marker::Direct, 68);
    {
        WavSpec s = spec(2, 16);
        s.extra_chunks = {{"LIST", Bytes(26, 'x')}};
        // The LIST chunk adds its 8-byte header and 26 bytes before the data chunk: 44 + 8 + 26 =
        // 78, found by walking chunk sizes.
        add("ListChunkWalked", s, Marker::Walked, 78);
    }
    {
        WavSpec s = spec(2, 16, 18);
        s.extra_chunks = {{"fact", Bytes(4, 0)}, {"LIST", Bytes(7, 'y')}};
        // After the 46-byte header come fact (8 + 4 = 12) and an odd 7-byte LIST (8 + 7 = 15), so
        // data starts at 46 + 12 + 15 = 73, and the expected marker is the scanned one.
        add("OddChunksAfterFmt18", s, Marker::Scanned, 46 + 12 + 15);
    }
    {
        WavSpec s = spec(2, 16);
        s.data_chunk = false;
        s.data = Bytes(40, 0x11);
        // With no data chunk the expected marker is Missing; the expected lengths here and below
        // fit a fallback of 28 plus the fmt size read, so 16 gives 44, 18 gives 46 and an empty
        // file, which reads 0, gives 28.
        add("NoDataMarkerFallsBack", s, Marker::Missing, 44);
    }
    {
        WavSpec s = spec(2, 16, 18);
        s.data_chunk = false;
        s.data = Bytes(40, 0x11);
        add("NoDataMarkerFallbackCountsExtra", s, Marker::Missing, 46);
    }
    {
        // d d a t a: the second 'd' fails the 'a' test and is not retried;
        // the real marker follows later.
        WavSpec s = spec(2, 16);
        s.extra_chunks = {{"junk", text_bytes("ddata")}};
        // 36 covers the RIFF header and a 16-byte fmt chunk, then the junk chunk's 8-byte header
        // and 5 bytes, then the 8-byte data header: 57, and the odd size makes this a scanned
        // find.
        add("ScanDoesNotRetryFailingByte", s, Marker::Scanned, 36 + 8 + 5 + 8);
    }
    {
        WavSpec s = spec(2, 16);
        s.extra_chunks = {{"junk", text_bytes("dadata")}};
        // Six even bytes keep the chunk sizes consistent, so the walk steps over the junk and
        // lands on the real data chunk at 36 + 8 + 6 + 8 = 58.
        add("DadataChunkWalkedPast", s, Marker::Walked, 36 + 8 + 6 + 8);
    }
    {
        // An odd-sized chunk without its pad byte: the chunks do not add up
        // and the scan runs, which does not see "data" in d, a, d, a, t, a.
        WavSpec s = spec(2, 16);
        s.extra_chunks = {{"junk", text_bytes("dadatax")}};
        // Seven bytes make the sizes inconsistent as the comment above says; the expected offset
        // is still the real data chunk, 36 + 8 + 7 + 8 = 59.
        add("ScanDadataNotRecognised", s, Marker::Scanned, 36 + 8 + 7 + 8);
    }
    {
        // "data" as text inside another chunk is not the data chunk.
        WavSpec s = spec(2, 16);
        s.extra_chunks = {{"junk", text_bytes("xxdata")}};
        // The walk skips the six-byte junk chunk whole, so its inner "data" text is passed over
        // and the expected offset is 58.
        add("DataInsideAChunkIsNotTaken", s, Marker::Walked, 36 + 8 + 6 + 8);
    }
    {
        Bytes b = test::build_wav(spec(2, 16));
        // Byte 12 is the first byte of the "fmt " chunk id, just after the 12-byte RIFF/WAVE
        // header; spoiling it clears fmt_marker_ok while the other fields still read as usual.
        b[12] = 'F';
        cases.push_back({"WrongFmtMarkerStillWalks", b, false, 2, 44100, 16, Marker::Direct, 44});
    }
    {
        Bytes b = test::build_wav(spec(2, 16));
        // Thirty bytes keep the channel count and rate (bytes 22 to 27) but end before the bit
        // depth field at byte 34.
        b.resize(30);  // cut inside the fmt chunk: rate survives, bit depth reads 0
        cases.push_back({"CutInsideHeader", b, true, 2, 44100, 0, Marker::Missing, 44});
    }
    // An empty file reads every field as 0, has no markers, and its expected length is 28 as
    // worked out above.
    cases.push_back({"EmptyFile", Bytes{}, false, 0, 0, 0, Marker::Missing, 44 - 16});
    return cases;
}

class WavHeaderWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WavHeaderWalk, ReadsFieldsAndHeaderLength) {
    const WalkCase& c = GetParam();
    const WavHeaderInfo info = probe_bytes(c.file);
    EXPECT_EQ(info.fmt_marker_ok, c.fmt_ok);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.sample_rate, c.rate);
    EXPECT_EQ(info.bit_depth, c.bits);
    EXPECT_EQ(info.data_marker, c.marker);
    EXPECT_EQ(info.header_length, c.header_length);
}

// The name generator feeds each row's name to gtest as the test's suffix, so every name must be
// unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, WavHeaderWalk, ::testing::ValuesIn(walk_cases()),
                         [](const auto& row) { return row.param.name; });

// 300000 'd' bytes plus an 'x' make a 300001-byte chunk whose odd size breaks the walk, so the
// marker must be found by scanning past many bytes that begin like "data".
TEST(WavHeaderWalk, MarkerFarIntoALongFileIsFound) {
    WavSpec s = spec(2, 16);
    // Many false starts across blocks; the odd size without its pad byte
    // makes the chunks not add up, so the scan runs.
    Bytes content(300000, 'd');
    content.push_back('x');
    s.extra_chunks = {{"pad ", content}};
    const WavHeaderInfo info = probe_bytes(test::build_wav(s));
    EXPECT_EQ(info.data_marker, Marker::Scanned);
    // wav_data_offset gives the offset the builder placed the data at, so the scan has to land
    // exactly on it.
    EXPECT_EQ(info.header_length, static_cast<std::int64_t>(test::wav_data_offset(s)));
}

// ---------------------------------------------------------------- wavchoose

class WavChoose : public ::testing::Test {
  protected:
    // Each test gets a fresh recording bridge, a context bound to it, a scratch directory for
    // built files and a capture of console lines.
    test::RecordingUiBridge ui;
    AppContext ctx{ui};
    test::ScratchDir dir;
    ConsoleCapture console;

    std::string make(const std::string& name, const Bytes& bytes) {
        const std::string path = dir.file(name);
        test::write_file(path, bytes);
        return path;
    }
    // The queued path answers the next file dialog; slots are numbered from 1, so slot 1 fills
    // filewav[0] and filemono[0].
    void choose(int slot, const std::string& path) {
        ui.queue_answer(path);
        wavchoose(ctx, slot);
    }
    // Keeps only message-box events, whose target is the box title such as "Alert" or "Error",
    // dropping label texts and other UI events.
    std::vector<test::UiEvent> messages() const {
        std::vector<test::UiEvent> out;
        for (const auto& e : ui.events()) {
            if (e.kind == "message") out.push_back(e);
        }
        return out;
    }
};

// A canonical stereo file produces one dialog request, four console lines, the slot 1 label
// summary and no message box, and fills slot 1 and the shared fields.
TEST_F(WavChoose, CanonicalFileFillsSlotAndSummary) {
    const std::string path = make("take1.wav", test::build_wav(spec(2, 16)));
    choose(1, path);

    const auto requests = ui.file_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Open file");
    EXPECT_EQ(requests[0].start_dir, ".");
    ASSERT_EQ(requests[0].filters.size(), 2u);
    EXPECT_EQ(requests[0].filters[0].name, "Wav files");
    EXPECT_EQ(requests[0].filters[0].pattern, "*.wav");
    EXPECT_EQ(requests[0].filters[1].name, "All files");
    EXPECT_EQ(requests[0].filters[1].pattern, "*");

    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"Number of channels: 2", "Sample rate: 44100",
                                        "Bit depth: 16", "44 byte header detected"}));
    EXPECT_EQ(
        ui.text("labelwav11"),
        "Selected wav file:\ntake1.wav\nNumber of Chan: 2\n44100, 16bits\nHeader length: 44\n");
    EXPECT_TRUE(messages().empty());
    // The creator fields are read only while holding ctx.creator.mutex, as in every test below.
    std::lock_guard lock(ctx.creator.mutex);
    EXPECT_EQ(ctx.creator.filewav[0], path);
    EXPECT_FALSE(ctx.creator.filemono[0]);
    EXPECT_FALSE(ctx.creator.quadro);
    EXPECT_FALSE(ctx.creator.hexa);
    // Rate, bit depth and header size are single fields rather than per slot; later tests show
    // them overwritten by whichever slot was probed last.
    EXPECT_EQ(ctx.creator.sampleratewav1, 44100u);
    EXPECT_EQ(ctx.creator.bitdepthwav1, 16u);
    EXPECT_EQ(ctx.creator.headsizewav1, 44u);
    // The next dialog starts in the directory of the chosen file.
    EXPECT_EQ(ctx.creator.wavdir, dir.path());
}

// With no answer queued wavchoose gets no selection, prints "No file selected" and leaves the
// slot, the directory and the label as they were.
TEST_F(WavChoose, CancelChangesNothing) {
    wavchoose(ctx, 2);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"No file selected"});
    std::lock_guard lock(ctx.creator.mutex);
    EXPECT_EQ(ctx.creator.filewav[1], "");
    EXPECT_EQ(ctx.creator.wavdir, ".");
    EXPECT_EQ(ui.text("labelwav22"), "");
}

// Slot 3 is preset as mono; probing a mono file into slot 2 sets only index 1 and leaves the other
// flags alone.
TEST_F(WavChoose, MonoSetsOnlyItsSlotsFlag) {
    {
        std::lock_guard lock(ctx.creator.mutex);
        ctx.creator.filemono = {false, false, true};
    }
    choose(2, make("mono.wav", test::build_wav(spec(1, 16))));
    std::lock_guard lock(ctx.creator.mutex);
    EXPECT_EQ(ctx.creator.filemono, (std::array<bool, 3>{false, true, true}));
}

// quadro and hexa describe the last probe only: four channels set quadro, six set hexa and clear
// quadro, and two clear both.
TEST_F(WavChoose, SharedFlagsFollowTheLastProbe) {
    choose(1, make("quad.wav", test::build_wav(spec(4, 16))));
    {
        std::lock_guard lock(ctx.creator.mutex);
        EXPECT_TRUE(ctx.creator.quadro);
        EXPECT_FALSE(ctx.creator.hexa);
    }
    choose(2, make("six.wav", test::build_wav(spec(6, 24, 40, 48000))));
    {
        std::lock_guard lock(ctx.creator.mutex);
        EXPECT_FALSE(ctx.creator.quadro);
        EXPECT_TRUE(ctx.creator.hexa);
        EXPECT_EQ(ctx.creator.headsizewav1, 68u);
        EXPECT_EQ(ctx.creator.bitdepthwav1, 24u);
    }
    choose(3, make("st.wav", test::build_wav(spec(2, 8))));
    std::lock_guard lock(ctx.creator.mutex);
    EXPECT_FALSE(ctx.creator.quadro);
    EXPECT_FALSE(ctx.creator.hexa);
    EXPECT_EQ(ctx.creator.bitdepthwav1, 8u);
}

TEST_F(WavChoose, ProbingASlotAgainReplacesIt) {
    choose(1, make("a.wav", test::build_wav(spec(1, 16))));
    const std::string b = make("b.wav", test::build_wav(spec(2, 24, 18)));
    choose(1, b);
    EXPECT_EQ(ui.text("labelwav11"),
              "Selected wav file:\nb.wav\nNumber of Chan: 2\n44100, 24bits\nHeader length: 46\n");
    std::lock_guard lock(ctx.creator.mutex);
    EXPECT_EQ(ctx.creator.filewav[0], b);
    EXPECT_FALSE(ctx.creator.filemono[0]);
}

// Reuses the WavChoose fixture and adds a channel count parameter.
class WavChooseRefused : public WavChoose, public ::testing::WithParamInterface<unsigned> {};

// A file refused for its channel count changes nothing: slot 3 keeps the earlier four-channel
// file, its label still names it, and the shared values stay 44100 Hz, 16 bits and quadro.
TEST_P(WavChooseRefused, UnsupportedChannelCountLeavesSlot) {
    const std::string old = make("old.wav", test::build_wav(spec(4, 16)));
    choose(3, old);
    // Clearing the capture limits the comparison to the lines printed for the refused file.
    console.clear();
    choose(3, make("bad.wav", test::build_wav(spec(GetParam(), 24, 16, 96000))));
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"Number of channels: " + std::to_string(GetParam()),
                                        "Cannot import wav with more than 4 channels."}));
    EXPECT_TRUE(messages().empty());
    EXPECT_NE(ui.text("labelwav32").find("old.wav"), std::string::npos);
    std::lock_guard lock(ctx.creator.mutex);
    EXPECT_EQ(ctx.creator.filewav[2], old);
    EXPECT_TRUE(ctx.creator.quadro);
    EXPECT_EQ(ctx.creator.sampleratewav1, 44100u);
    EXPECT_EQ(ctx.creator.bitdepthwav1, 16u);
}

// The refused counts are 3, 5, 7 and 8; each prints the same refusal line.
INSTANTIATE_TEST_SUITE_P(Counts, WavChooseRefused, ::testing::Values(3u, 5u, 7u, 8u));

// An 18-byte fmt chunk with no data chunk raises one "Alert" box, uses the 46-byte fallback and
// still fills the slot.
TEST_F(WavChoose, MissingDataMarkerAlertsAndUsesFallback) {
    WavSpec s = spec(2, 16, 18);
    s.data_chunk = false;
    choose(1, make("nodata.wav", test::build_wav(s)));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].target, "Alert");
    EXPECT_EQ(messages()[0].value,
              "Could not determine the header length of your wav file.\n"
              "Attempting to read as 44 byte header depending on fmt length");
    EXPECT_EQ(console.lines().back(), "46 byte header detected");
    std::lock_guard lock(ctx.creator.mutex);
    EXPECT_EQ(ctx.creator.headsizewav1, 46u);
    EXPECT_FALSE(ctx.creator.filewav[0].empty());
}

TEST_F(WavChoose, ScannedHeaderLengthIsPrinted) {
    WavSpec s = spec(2, 16);
    s.extra_chunks = {{"LIST", Bytes(26, 'x')}};
    choose(2, make("list.wav", test::build_wav(s)));
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "Number of channels: 2", "Sample rate: 44100", "Bit depth: 16",
                                   "Header length is: 78", "78 byte header detected"}));
}

// Byte 13 is the second byte of the "fmt " id; the damage gives one "Error" box and a console
// warning with different wording, and the file is still taken.
TEST_F(WavChoose, WrongFmtMarkerWarnsAndGoesOn) {
    Bytes b = test::build_wav(spec(2, 16));
    b[13] = 'X';
    choose(1, make("odd.wav", b));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0],
              (test::UiEvent{"message", "Error", "Problem with your wav file. Attempting anyway"}));
    EXPECT_EQ(console.lines().front(), "Problem with your wave file header. Attempting anyway");
    std::lock_guard lock(ctx.creator.mutex);
    EXPECT_FALSE(ctx.creator.filewav[0].empty());
}

// An empty file prints the header warning, then reads 0 channels and is refused with the channel
// count line, leaving the slot empty.
TEST_F(WavChoose, EmptyFileWarnsThenIsRefused) {
    choose(1, make("empty.wav", Bytes{}));
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"Problem with your wave file header. Attempting anyway",
                                        "Number of channels: 0",
                                        "Cannot import wav with more than 4 channels."}));
    std::lock_guard lock(ctx.creator.mutex);
    EXPECT_TRUE(ctx.creator.filewav[0].empty());
}

// A manual header length of 100 appears on the console and in the label, but the stored header
// size stays the probed 44.
TEST_F(WavChoose, ManualHeaderShownButNotStored) {
    ctx.output.manualheader = 100;
    choose(1, make("take.wav", test::build_wav(spec(2, 16))));
    EXPECT_EQ(console.lines().back(), "However, using custom header length of: 100");
    EXPECT_NE(ui.text("labelwav11").find("Header length: 100\n"), std::string::npos);
    std::lock_guard lock(ctx.creator.mutex);
    EXPECT_EQ(ctx.creator.headsizewav1, 44u);
}

// A 14-byte fmt chunk is refused with an "Error" box mentioning the 16-byte minimum; the slot, bit
// depth and label stay empty.
TEST_F(WavChoose, ShortFmtChunkIsRefused) {
    choose(1, make("fmt14.wav", test::build_wav(spec(2, 16, 14))));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].target, "Error");
    EXPECT_NE(messages()[0].value.find("at least 16 bytes"), std::string::npos);
    std::lock_guard lock(ctx.creator.mutex);
    EXPECT_TRUE(ctx.creator.filewav[0].empty());
    EXPECT_EQ(ctx.creator.bitdepthwav1, 0u);
    EXPECT_EQ(ui.text("labelwav11"), "");
}

// The path is never written; the "Error" box and first console line both name it, the slot stays
// empty, and wavdir still moves to the scratch directory.
TEST_F(WavChoose, UnreadableFileIsReported) {
    const std::string path = dir.file("missing.wav");
    choose(2, path);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].target, "Error");
    EXPECT_NE(messages()[0].value.find(path), std::string::npos);
    EXPECT_EQ(console.lines().front(), "Could not read the wav file " + path);
    std::lock_guard lock(ctx.creator.mutex);
    EXPECT_TRUE(ctx.creator.filewav[1].empty());
    EXPECT_EQ(ctx.creator.wavdir, dir.path());  // only the start directory moved
}

}  // namespace
}  // namespace qz
