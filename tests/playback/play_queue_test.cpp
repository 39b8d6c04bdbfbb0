/*
 * Tests PlayQueue and the files around it. PlayQueue holds track paths, a current position, a loop
 * mode and shuffle. A table of cases checks what a track's own end, Next and Previous choose;
 * other tests cover edits, shuffle order, M3U playlists, folder expansion and the saved queue.
 * Playlist loads run against files built to misbehave, and each must finish within two seconds
 * with a skip count or a refusal naming the playlist.
 */
#include "playback/play_queue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "playback/playlist_files.h"
#include "playback/queue_memory.h"
#include "support/qolm_builder.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// Tracks are named t0, t1, and so on, so current() can be compared to a name. The position is set
// after add because it indexes the added tracks; the Empty row passes kNone.
void fill(PlayQueue& q, std::size_t n, std::size_t position, LoopMode loop) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < n; ++i) paths.push_back("t" + std::to_string(i));
    q.add(paths);
    q.set_position(position);
    q.set_loop(loop);
}

constexpr std::size_t kNo = PlayQueue::kNone;
// Maps an absent index to kNone so each expected column can hold one plain number.
std::size_t or_none(std::optional<std::size_t> v) { return v.value_or(kNo); }

// previous_early is where Previous goes in a track's first three seconds. previous_late always
// equals position in the rows, which means a restart of the current track.
struct MoveCase {
    const char* name;
    std::size_t size, position;
    LoopMode loop;
    std::size_t following;       // at a track's own end
    std::size_t next;            // "Next"
    std::size_t previous_early;  // "Previous" 1 s in
    std::size_t previous_late;   // "Previous" 10 s in
};

class QueueMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(QueueMoves, FollowNextAndPrevious) {
    const MoveCase& c = GetParam();
    PlayQueue q;
    fill(q, c.size, c.position, c.loop);
    EXPECT_EQ(or_none(q.peek_following()), c.following);
    EXPECT_EQ(or_none(q.peek_next()), c.next);
    EXPECT_EQ(or_none(q.peek_previous(1.0)), c.previous_early);
    EXPECT_EQ(or_none(q.peek_previous(10.0)), c.previous_late);
    // Previous goes back while under 3 s and restarts the current track from 3.0 s on. So 2.999
    // matches the early column and 3.0 matches the position.
    EXPECT_EQ(or_none(q.peek_previous(2.999)), c.previous_early) << "the 3-second rule";
    EXPECT_EQ(or_none(q.peek_previous(3.0)), c.position);
    // Moving lands where the look said.
    EXPECT_EQ(or_none(q.next()), c.next);
    if (c.next != kNo) {
        EXPECT_EQ(q.position(), c.next);
    }
}

// In FirstRestarts, an early Previous at index 0 stays at 0. With Track loop, a track's end
// repeats it while Next moves on, and from the last track Next has nowhere to go. Playlist loop
// wraps both ways, from 2 to 0 and from 0 to 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueueMoves,
    ::testing::Values(MoveCase{"Middle", 3, 1, LoopMode::None, 2, 2, 0, 1},
                      MoveCase{"LastEnds", 3, 2, LoopMode::None, kNo, kNo, 1, 2},
                      MoveCase{"FirstRestarts", 3, 0, LoopMode::None, 1, 1, 0, 0},
                      MoveCase{"TrackLoopRepeatsButNextMoves", 3, 1, LoopMode::Track, 1, 2, 0, 1},
                      MoveCase{"TrackLoopAtLastEnd", 3, 2, LoopMode::Track, 2, kNo, 1, 2},
                      MoveCase{"PlaylistWraps", 3, 2, LoopMode::Playlist, 0, 0, 1, 2},
                      MoveCase{"PlaylistWrapsBack", 3, 0, LoopMode::Playlist, 1, 1, 2, 0},
                      MoveCase{"OneTrack", 1, 0, LoopMode::None, kNo, kNo, 0, 0},
                      MoveCase{"Empty", 0, kNo, LoopMode::Playlist, kNo, kNo, kNo, kNo}),
    [](const auto& row) { return std::string(row.param.name); });

// Traced: removing t0 shifts t2 to index 1, and it stays current. Moving index 1 to 3 gives t1 t3
// t4 t2. Removing the current t2, with nothing after it, makes the last track t4 current at index
// 2, so x lands at 3.
TEST(PlayQueue, EditsKeepTheCurrentTrack) {
    PlayQueue q;
    fill(q, 5, 2, LoopMode::None);  // t2 current
    q.remove(0);
    EXPECT_EQ(q.current(), "t2");
    q.move(1, 3);  // t2 moves to the end
    EXPECT_EQ(q.current(), "t2");
    EXPECT_EQ(q.tracks(), (std::vector<std::string>{"t1", "t3", "t4", "t2"}));
    q.remove(3);  // the current one: the one after it, or the last
    EXPECT_EQ(q.current(), "t4");
    q.insert_after_current({"x"});
    EXPECT_EQ(q.peek_following(), 3u);
    q.clear();
    EXPECT_EQ(q.position(), kNo);
    EXPECT_EQ(q.peek_following(), std::nullopt);
}

// seed fixes the order so runs repeat. With no loop, advance_following stops after all 20, and the
// sorted list equal to 0..19 shows each index came once. An early Previous returns heard[18], the
// track played before the current one: play order, not list order.
TEST(PlayQueue, ShufflePlaysEveryTrackOnceFromTheCurrent) {
    PlayQueue q;
    fill(q, 20, 7, LoopMode::None);
    q.seed(5);
    q.set_shuffle(true);
    std::vector<std::size_t> heard{q.position()};
    while (auto n = q.advance_following()) heard.push_back(*n);
    EXPECT_EQ(heard.front(), 7u);
    ASSERT_EQ(heard.size(), 20u);
    std::vector<std::size_t> sorted = heard;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i);
    std::vector<std::size_t> in_order(20);
    for (std::size_t i = 0; i < 20; ++i) in_order[i] = (7 + i) % 20;
    EXPECT_NE(heard, in_order) << "shuffled, not in list order";
    // Previous early retraces the play order.
    EXPECT_EQ(q.peek_previous(0.5), heard[18]);
}

// Tags are written only for a nonempty title. That decides whether a playlist line shows artist
// and title or the file name; the one second of samples gives the EXTINF duration of 1.
std::string track_file(const fs::path& dir, const std::string& name, const std::string& title) {
    test::QolmSpec spec;
    spec.rate = 48000;
    if (!title.empty()) spec.tags = {{"trck", title}, {"arti", "Band"}};
    spec.frames = test::sample_bytes(std::vector<std::int32_t>(96000, 5), 16);  // 1 s
    const fs::path p = dir / name;
    const auto bytes = test::build_qolm(spec);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p.string();
}

// One folder per process and test, emptied first, so files from an earlier run cannot change the
// counts.
fs::path fresh_dir(const std::string& name) {
    const fs::path d =
        fs::temp_directory_path() / ("qolm-queue-" + std::to_string(::getpid())) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// The saved text holds paths relative to the playlist's folder, with spaces and non-ASCII kept as
// is. Each EXTINF gives the duration, then Artist - Title or, when untagged, the file name.
// Loading resolves the paths back to the full ones, in order.
TEST(Playlist, RoundTripKeepsOrderAndWritesRelativePaths) {
    const fs::path dir = fresh_dir("round");
    fs::create_directories(dir / "sub");
    const std::string a = track_file(dir / "sub", "b side.qolm", "Ünïcode");
    const std::string b = track_file(dir, "a.qolm", "");
    const std::string list = (dir / "list.m3u8").string();
    save_playlist(list, {*summarize_track(a), *summarize_track(b)});
    std::ifstream in(list);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text,
              "#EXTM3U\n#EXTINF:1,Band - Ünïcode\nsub/b side.qolm\n#EXTINF:1,a.qolm\na.qolm\n");
    const PlaylistLoad back = load_playlist(list);
    EXPECT_EQ(back.tracks, (std::vector<std::string>{a, b}));
    EXPECT_EQ(back.skipped, 0u);
}

// first_part is searched with find, so an empty value matches any first_skipped.
struct HostileCase {
    const char* name;
    // Writes the playlist into the folder and returns its path.
    std::string (*make)(const fs::path& dir, const std::string& good);
    bool refused;            // the playlist itself is refused
    std::size_t loaded;      // entries kept
    std::size_t skipped;     // entries skipped
    const char* first_part;  // part of the first skipped entry's name
};

std::string write_list(const fs::path& dir, const std::string& body) {
    const fs::path p = dir / "list.m3u";
    std::ofstream(p, std::ios::binary) << body;
    return p.string();
}

class HostilePlaylists : public ::testing::TestWithParam<HostileCase> {};

// The load runs on another thread, so an open that blocks, as on a FIFO with no writer, fails the
// test after two seconds.
TEST_P(HostilePlaylists, LoadBoundedOrRefusedClearly) {
    const HostileCase& c = GetParam();
    const fs::path dir = fresh_dir(c.name);
    const std::string good = track_file(dir, "good.qolm", "");
    const std::string list = c.make(dir, good);
    // Nothing hangs: each load must be over within 2 s.
    auto done = std::async(std::launch::async, [&] { return load_playlist(list); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "hangs";
    if (c.refused) {
        try {
            done.get();
            FAIL() << "not refused";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(list), std::string::npos) << e.what();
        }
        return;
    }
    const PlaylistLoad l = done.get();
    EXPECT_EQ(l.tracks.size(), c.loaded);
    EXPECT_EQ(l.skipped, c.skipped);
    EXPECT_NE(l.first_skipped.find(c.first_part), std::string::npos) << l.first_skipped;
    EXPECT_LE(l.first_skipped.size(), 100u) << "one short line";
    // Only the presence of the count is checked in the line shown to the user.
    if (c.skipped > 0) {
        EXPECT_NE(skipped_line(l.skipped, l.first_skipped).find(std::to_string(c.skipped)),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePlaylists,
    ::testing::Values(
        HostileCase{"MissingFiles",
                    [](const fs::path& d, const std::string&) {
                        return write_list(d, "#EXTM3U\nnot-here.qolm\ngood.qolm\ngone.qolm\n");
                    },
                    false, 1, 2, "not-here.qolm"},
        HostileCase{"Fifo",
                    [](const fs::path& d, const std::string&) {
                        ::mkfifo((d / "pipe.qolm").c_str(), 0600);
                        // CRLF endings must be stripped for good.qolm to be found. Opening the
                        // FIFO for reading would wait for a writer, which the time limit catches.
                        return write_list(d, "pipe.qolm\r\ngood.qolm\r\n");
                    },
                    false, 1, 1, "pipe.qolm"},
        HostileCase{"PlaylistIsAFifo",
                    [](const fs::path& d, const std::string&) {
                        // The playlist itself is a FIFO and must be refused, again without
                        // blocking on open.
                        const fs::path p = d / "fifo.m3u";
                        ::mkfifo(p.c_str(), 0600);
                        return p.string();
                    },
                    true, 0, 0, ""},
        HostileCase{"Folder",
                    [](const fs::path& d, const std::string&) {
                        fs::create_directories(d / "dir.qolm");
                        // The second entry is absolute, so absolute lines load alongside skipped
                        // ones.
                        return write_list(d, "dir.qolm\n" + (d / "good.qolm").string() + "\n");
                    },
                    false, 1, 1, "dir.qolm"},
        HostileCase{"MegabyteLine",
                    [](const fs::path& d, const std::string&) {
                        // The one-mebibyte name is skipped, and its reported name is cut to at
                        // most 100 characters while still showing the x's.
                        return write_list(d, std::string(1 << 20, 'x') + ".qolm\ngood.qolm\n");
                    },
                    false, 1, 1, "xxxx"},
        HostileCase{"InvalidUtf8",
                    [](const fs::path& d, const std::string&) {
                        // FF FE is not valid UTF-8; the reported name must show it as the text
                        // \xff rather than as raw bytes.
                        return write_list(d, "bad\xff\xfe.qolm\ngood.qolm\n");
                    },
                    false, 1, 1, "bad\\xff"},
        HostileCase{"ListsItself",
                    [](const fs::path& d, const std::string&) {
                        // Both entries naming the playlist itself are skipped, and neither counts
                        // as loaded.
                        return write_list(d, "list.m3u\ngood.qolm\nlist.m3u\n");
                    },
                    false, 1, 2, "list.m3u"},
        HostileCase{"TenThousandEntries",
                    [](const fs::path& d, const std::string&) {
                        // All ten thousand lines name the same file, and all load: duplicates are
                        // kept and nothing is skipped.
                        std::string body = "#EXTM3U\n";
                        for (int i = 0; i < 10000; ++i) body += "#EXTINF:1,x\ngood.qolm\n";
                        return write_list(d, body);
                    },
                    false, 10000, 0, ""},
        HostileCase{"Missing",
                    [](const fs::path& d, const std::string&) { return (d / "no.m3u").string(); },
                    true, 0, 0, ""},
        HostileCase{"Huge",
                    [](const fs::path& d, const std::string&) {
                        // resize_file makes a file one byte over kMaxPlaylistBytes without writing
                        // data, and the load must refuse it.
                        const fs::path p = d / "huge.m3u";
                        std::ofstream(p).close();
                        fs::resize_file(p, kMaxPlaylistBytes + 1);
                        return p.string();
                    },
                    true, 0, 0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Playlist, FoldersQueueTheirTracksInNameOrder) {
    const fs::path dir = fresh_dir("folder");
    const std::string b = track_file(dir, "b.qolm", "");
    const std::string a = track_file(dir, "a.QOLM", "");
    std::ofstream(dir / "notes.txt") << "x";
    fs::create_directories(dir / "c.qolm");
    // The folder yields a.QOLM and b.qolm in name order, with the extension matched regardless of
    // case. The explicit b is queued again, so b appears twice. Only one skip is counted among the
    // folder's notes.txt, its c.qolm folder and the notes.txt named outright.
    const Expansion e = expand_paths({dir.string(), (dir / "notes.txt").string(), b});
    EXPECT_EQ(e.tracks, (std::vector<std::string>{a, b, b}));
    EXPECT_EQ(e.skipped, 1u);
}

TEST(QueueMemory, RoundTripAndDamagedFilesIgnored) {
    const fs::path dir = fresh_dir("memory");
    const std::string path = (dir / "state" / "queue").string();
    PlayQueue q;
    fill(q, 3, 2, LoopMode::Playlist);
    q.set_shuffle(true);
    // The state folder does not exist yet, so save_queue must create it for the restore to bring
    // back three tracks.
    save_queue(q, path);
    PlayQueue back;
    EXPECT_EQ(restore_queue(back, path), "");
    EXPECT_EQ(back.tracks(), q.tracks());
    EXPECT_EQ(back.position(), 2u);
    EXPECT_EQ(back.loop(), LoopMode::Playlist);
    EXPECT_TRUE(back.shuffle());

    PlayQueue none;
    // A missing file yields no message.
    EXPECT_EQ(restore_queue(none, (dir / "absent").string()), "") << "no file, no line";
    // Each text breaks the version-1 layout of header, position, loop, shuffle and track lines in
    // one way. Each must give an "is damaged" message and leave the queue empty.
    for (const char* damaged :
         {"", "qolm-zarno queue 2\n", "qolm-zarno queue 1\nposition x\nloop None\nshuffle 0\n",
          "qolm-zarno queue 1\nposition 5\nloop None\nshuffle 0\ntrack a\n",
          "qolm-zarno queue 1\nposition 0\nloop Sometimes\nshuffle 0\ntrack a\n",
          "qolm-zarno queue 1\nposition 0\nloop None\nshuffle 0\ntrack a\nextra\n"}) {
        // trunc replaces the previous text, so each round tests one damage alone.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
        PlayQueue d;
        const std::string line = restore_queue(d, path);
        EXPECT_NE(line.find("is damaged"), std::string::npos) << damaged;
        EXPECT_TRUE(d.empty()) << damaged;
    }
}

}  // namespace
}  // namespace qz
