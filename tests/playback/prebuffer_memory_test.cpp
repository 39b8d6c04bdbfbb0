// The memory bound of pre-buffering: what the kernel says is available, the
// refusal with its hint to stream, and a sparse file whose apparent size is far
// beyond any memory, refused before anything is allocated.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>

#include "playback/memory_budget.h"
#include "playback/prebuffer_engine.h"
#include "support/wav_builder.h"

namespace qz {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

struct MeminfoRow {
    std::string name, text;
    std::optional<std::uint64_t> bytes;
};

class MemAvailable : public ::testing::TestWithParam<MeminfoRow> {};

TEST_P(MemAvailable, IsReadFromMeminfo) {
    EXPECT_EQ(parse_mem_available(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MemAvailable,
    ::testing::Values(MeminfoRow{"Linux",
                                 "MemTotal:       24683588 kB\nMemFree:        20908604 kB\n"
                                 "MemAvailable:   23577388 kB\nBuffers:          1 kB\n",
                                 std::uint64_t{23577388} * 1024},
                      MeminfoRow{"OldKernelWithout", "MemTotal: 100 kB\nMemFree: 50 kB\n",
                                 std::nullopt},
                      MeminfoRow{"Garbled", "MemAvailable: lots\n", std::nullopt},
                      MeminfoRow{"Empty", "", std::nullopt}),
    [](const auto& p) { return p.param.name; });

struct BudgetRow {
    std::string name;
    std::uint64_t needed;
    std::optional<std::uint64_t> available;
    bool refused;
};

class BufferBudget : public ::testing::TestWithParam<BudgetRow> {};

TEST_P(BufferBudget, RefusesWhatLeavesLessThanTheMargin) {
    const BudgetRow& row = GetParam();
    const std::string why = buffer_refusal(row.needed, row.available);
    EXPECT_EQ(!why.empty(), row.refused) << why;
    if (row.refused) {
        EXPECT_NE(why.find("Untick \"Pre-Buffer entire song before playback\" to stream it"),
                  std::string::npos)
            << why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BufferBudget,
    ::testing::Values(BudgetRow{"WellWithin", 100 * kMiB, 4096 * kMiB, false},
                      BudgetRow{"ExactlyTheBudget", 3840 * kMiB, 4096 * kMiB, false},
                      BudgetRow{"OneByteOver", 3840 * kMiB + 1, 4096 * kMiB, true},
                      BudgetRow{"LessAvailableThanTheMargin", 1, 100 * kMiB, true},
                      BudgetRow{"UnknownAvailable", 1 << 30, std::nullopt, false}),
    [](const auto& p) { return p.param.name; });

// A sparse .qolm file: 50 bytes of header, then a hole of `bytes` that reads
// as silence and takes no room on disk.
std::string sparse_track(const test::ScratchDir& dir, std::uint64_t bytes) {
    const std::string path = dir.file("sparse.qolm");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(50 + bytes)) != 0) {
        throw std::runtime_error("cannot make " + path);
    }
    ::close(fd);
    return path;
}

TEST(PrebufferMemory, ATrackBeyondTheAvailableMemoryIsRefusedBeforeAllocating) {
    const std::optional<std::uint64_t> available = memory_available();
    if (!available) GTEST_SKIP() << "no MemAvailable on this system";
    test::ScratchDir dir;
    // The samples are held in their own bytes: as many as are available, so
    // more than is left once the margin is kept.
    const std::uint64_t apparent = *available;
    EngineArgs args{sparse_track(dir, apparent), 44100, 8, 1, 50};
    const std::atomic<double> volume{1.0};
    int passes = 0;
    try {
        buffer_whole_track(args, volume, [&] { return ++passes < 1; });
        ADD_FAILURE() << "buffered";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("to stream it instead"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(passes, 0);  // refused before reading
}

TEST(PrebufferMemory, ASparseTrackThatFitsIsBufferedAsSilence) {
    test::ScratchDir dir;
    EngineArgs args{sparse_track(dir, 8 * kMiB), 44100, 16, 2, 50};
    const std::atomic<double> volume{1.0};
    const auto buffer = buffer_whole_track(args, volume, [] { return true; });
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer->frames_ready(), 8 * kMiB / 4);
    float last[2] = {1.0f, 1.0f};
    buffer->read(buffer->frames_ready() - 1, 1, last);
    EXPECT_EQ(last[1], 0.0f);
}

}  // namespace
}  // namespace qz
