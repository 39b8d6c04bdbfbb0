// The Creator handlers over the application state: Create's labels, boxes
// and console lines for a written, refused and failed run, the arguments
// taken at the click, and the storing of track information.

#include "creator/creator_actions.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "support/recording_ui_bridge.h"
#include "support/wav_builder.h"

namespace qz {
namespace {

// Presses Cancel (sets the flag) when the progress bar first shows, if told to.
class CancellingBridge : public test::RecordingUiBridge {
  public:
    // When null the bridge only records; the cancel test points it at the context's cancel flag so
    // the run is cancelled once it reports progress.
    std::atomic<bool>* press_cancel = nullptr;
    void set_progress(const std::string& widget, int percent) override {
        RecordingUiBridge::set_progress(widget, percent);
        // Only values of zero or more count as a shown bar, because -1 is what the tests see when
        // the bar hides; the flag is stored again on each later update, which is harmless.
        if (press_cancel && percent >= 0) press_cancel->store(true);
    }
};

// The label's text for a written file: its full path, breakable after '/'.
std::string shown_path(const std::string& path) {
    // Adds a zero-width space after each slash, so "/a/b" becomes "/", ZWSP, "a/", ZWSP, "b".
    std::string out;
    for (char c : path) {
        out += c;
        if (c == '/') out += "\u200b";
    }
    return out;
}

// Each test gets a fresh recording bridge, a context bound to it, an empty scratch directory as
// the output folder, and a console capture.
class CreatorActions : public ::testing::Test {
  protected:
    CancellingBridge ui;
    AppContext ctx{ui};
    test::ScratchDir dir;
    ConsoleCapture console;

    void SetUp() override {
        // The output settings are read under this mutex by the handlers, so the directory is set
        // under it too.
        std::lock_guard lock(ctx.output.mutex);
        ctx.output.customdir1 = dir.path();
    }

    // Builds a 16-bit PCM wav of the given channel count and frame count in the scratch directory
    // and returns its path.
    std::string make_wav(const std::string& name, unsigned channels, std::uint64_t frames) {
        test::WavSpec s;
        s.channels = channels;
        s.data = test::test_pcm(frames, channels, 16);
        const std::string path = dir.file(name);
        test::write_file(path, test::build_wav(s));
        return path;
    }
    // Slots are counted from 1, so slot 1 is index 0; the rate, depth and header size are shared
    // by all slots and are rewritten on each call.
    void fill_slot(int slot, const std::string& path, bool mono) {
        std::lock_guard lock(ctx.creator.mutex);
        ctx.creator.filewav[static_cast<std::size_t>(slot - 1)] = path;
        ctx.creator.filemono[static_cast<std::size_t>(slot - 1)] = mono;
        ctx.creator.sampleratewav1 = 44100;
        ctx.creator.bitdepthwav1 = 16;
        ctx.creator.headsizewav1 = 44;
    }
    // Keeps the recorded order, which the tests compare exactly.
    std::vector<test::UiEvent> events_of(const std::string& kind) const {
        std::vector<test::UiEvent> out;
        for (const auto& e : ui.events()) {
            if (e.kind == kind) out.push_back(e);
        }
        return out;
    }
};

// Both inputs hold 44,100 frames, but the mono one is 88,200 bytes against 176,400 for the stereo
// one, which triggers the length warning seen below.
TEST_F(CreatorActions, WrittenRunUpdatesLabels) {
    fill_slot(1, make_wav("a.wav", 1, 44100), true);
    fill_slot(2, make_wav("b.wav", 2, 44100), false);
    createqolm(ctx, take_create_request(ctx, "mix"));

    // The earlier result is cleared when writing starts; the file is named by
    // its full path at the end.
    EXPECT_EQ(events_of("text"),
              (std::vector<test::UiEvent>{
                  {"text", "labelcreated1", ".qolm file exported as:\n"},
                  {"text", "labelcreated2", "Creating, please wait."},
                  {"text", "labelcreated1",
                   ".qolm file exported as:\n\n" + shown_path(dir.file("mix.4.qolm")) +
                       "\n44100, 16bits\nNumber of channels: 4.0"},
                  {"text", "labelcreated2", ""}}));
    // The bar goes from 0 to 100 and hides.
    const auto bar = events_of("progress");
    // At least the first 0, the final 100 and the hiding -1 must be present.
    ASSERT_GE(bar.size(), 3u);
    EXPECT_EQ(bar.front(), (test::UiEvent{"progress", "createprogress", "0"}));
    EXPECT_EQ(bar[bar.size() - 2], (test::UiEvent{"progress", "createprogress", "100"}));
    EXPECT_EQ(bar.back(), (test::UiEvent{"progress", "createprogress", "-1"}));
    EXPECT_TRUE(events_of("message").empty());
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{
                  dir.file("mix.4.qolm"),
                  "Error. Your two stereo wav files are of different lengths. Trying to parse "
                  "anyway.",
                  "File exported as mix.4.qolm with 4 channels"}));
    // Mono first input: F = 88,200 / 2 frames of 4 channels of 2 bytes.
    EXPECT_EQ(test::read_file(dir.file("mix.4.qolm")).size(), 50u + 352800u);
}

// No slot is filled, so the request is refused before any label, bar or box is touched; only
// console lines appear.
TEST_F(CreatorActions, RefusedRunChangesNoLabel) {
    createqolm(ctx, take_create_request(ctx, "x"));
    EXPECT_TRUE(ui.events().empty());
    EXPECT_EQ(console.lines().size(), 2u);
}

// The run fails on validation, so no label changes and no output file is left beside the input.
TEST_F(CreatorActions, FailureBeforeWritingShowsErrorBox) {
    fill_slot(1, make_wav("a.wav", 2, 10), false);
    {
        std::lock_guard lock(ctx.creator.mutex);
        // Replaces the 16 set by fill_slot after the slot is filled, so only the depth is invalid.
        ctx.creator.bitdepthwav1 = 32;
    }
    createqolm(ctx, take_create_request(ctx, "x"));
    const auto boxes = events_of("message");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].target, "Error");
    EXPECT_NE(boxes[0].value.find("Bit depth 32"), std::string::npos);
    EXPECT_TRUE(events_of("text").empty());
    const auto lines = console.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error. The .qolm file was not created.");
    EXPECT_EQ(test::list_dir(dir.path()), std::vector<std::string>{"a.wav"});
}

TEST_F(CreatorActions, FailureWhileWritingClearsPleaseWait) {
    // 524,288 frames of 2 channels of 2 bytes make 2 MiB, twice the limit set below.
    fill_slot(1, make_wav("a.wav", 2, 1 << 19), false);  // 2 MiB of samples
    // The file size limit stands in for a disk that fills up half-way.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, passing the size limit makes the write fail with an error instead of
    // ending the test process.
    auto* previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1 << 20;
    // Only the soft limit is lowered; the saved limits and signal handler are restored straight
    // after the run.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    createqolm(ctx, take_create_request(ctx, "x"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    // The please-wait line is cleared but no path is shown, since nothing was written.
    EXPECT_EQ(events_of("text"),
              (std::vector<test::UiEvent>{{"text", "labelcreated1", ".qolm file exported as:\n"},
                                          {"text", "labelcreated2", "Creating, please wait."},
                                          {"text", "labelcreated2", ""}}));
    EXPECT_EQ(events_of("progress").back(), (test::UiEvent{"progress", "createprogress", "-1"}));
    ASSERT_EQ(events_of("message").size(), 1u);
    // The box's first line, then the system's own words.
    EXPECT_EQ(events_of("message")[0].value.rfind("The .qolm file was not created.\n\n", 0), 0u);
    // The partly written output must not remain.
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"a.wav"}));
}

TEST_F(CreatorActions, CancelLeavesNoFileAndTheOlderOneUnchanged) {
    // Long enough for several blocks of the writer.
    fill_slot(1, make_wav("a.wav", 2, 44100 * 60), false);
    // A file already holding the target name checks that a cancelled run leaves it as it was.
    const std::string older = "an older file of this name";
    test::write_file(dir.file("long.2.qolm"),
                     std::vector<unsigned char>(older.begin(), older.end()));
    // The flag is set as soon as the bar first appears, before the writer can finish.
    ui.press_cancel = &ctx.creator.cancel_create;
    createqolm(ctx, take_create_request(ctx, "long"));

    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"a.wav", "long.2.qolm"}))
        << "the temporary file is gone";
    const auto kept = test::read_file(dir.file("long.2.qolm"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), older);
    EXPECT_EQ(events_of("text").back(),
              (test::UiEvent{"text", "labelcreated2", "Cancelled: no file was written."}));
    EXPECT_EQ(events_of("progress").back(), (test::UiEvent{"progress", "createprogress", "-1"}));
    EXPECT_TRUE(events_of("message").empty());
    EXPECT_EQ(console.lines().back(), "Creating cancelled: no file was written.");

    // The next run is not cancelled by the earlier press.
    ui.press_cancel = nullptr;
    // This time the older file is replaced by a full write.
    createqolm(ctx, take_create_request(ctx, "long"));
    // 2,646,000 frames of 2 channels of 2 bytes after the 50-byte header.
    EXPECT_EQ(test::read_file(dir.file("long.2.qolm")).size(), 50u + 44100u * 60 * 4);
}

TEST_F(CreatorActions, ManualHeaderAndFlagsAreReadWhenTheRunStarts) {
    fill_slot(1, make_wav("a.wav", 4, 10), false);
    // The request is taken before the flag and header settings change, so the run must pick up the
    // later values itself.
    const CreateRequest request = take_create_request(ctx, "q");
    {
        std::lock_guard lock(ctx.creator.mutex);
        ctx.creator.quadro = true;  // a later probe, before the worker runs
    }
    // 52 is the 44-byte header plus one 8-byte frame of 4 channels of 16 bits.
    ctx.output.manualheader = 52;  // skips the first frame as well
    createqolm(ctx, request);
    // 10 frames less the skipped one leave 9 frames of 8 bytes.
    EXPECT_EQ(test::read_file(dir.file("q.4.qolm")).size(), 50u + 9 * 8);
}

TEST_F(CreatorActions, SubmittedTrackInfoIsStoredAsTypedAndHandedToCreate) {
    // Spaces and empty fields are stored as typed, with no trimming.
    submittrackinfo(ctx, "Song  ", "Band", "", "3/12", "2024");
    EXPECT_EQ(ui.text("labelinfoadded"), "Track info saved");
    // The path need not exist; taking the request only copies it.
    fill_slot(3, "/some/where.wav", false);
    const CreateRequest request = take_create_request(ctx, "name ");
    EXPECT_EQ(request.qolmname, "name ");
    // An unfilled slot is handed over as an empty path.
    EXPECT_EQ(request.wav[0], "");
    EXPECT_EQ(request.wav[2], "/some/where.wav");
    EXPECT_EQ(request.samplerate, 44100u);
    EXPECT_EQ(request.tags.track, "Song  ");
    EXPECT_EQ(request.tags.artist, "Band");
    EXPECT_EQ(request.tags.album, "");
    EXPECT_EQ(request.tags.tracknum, "3/12");
    EXPECT_EQ(request.tags.year, "2024");

    // Submitting empty fields overwrites the earlier values rather than keeping them.
    submittrackinfo(ctx, "", "", "", "", "");
    std::lock_guard lock(ctx.trackinfo.mutex);
    EXPECT_EQ(ctx.trackinfo.tracknamec, "");
    EXPECT_EQ(ctx.trackinfo.yearnumc, "");
}

}  // namespace
}  // namespace qz
