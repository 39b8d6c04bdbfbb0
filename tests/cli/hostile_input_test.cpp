// Hostile and unlucky input, in the Creator (in-process, as its handlers run)
// and in `qolm` (the real program) alike: things that are not regular files,
// WAV chunk layouts that hide or trail the samples, stems that do not match,
// output paths that are links, inputs or too long for a temporary name, a
// read-only folder, a writer killed half-way, and names full of escape bytes.
// Every fixture is made here, in a scratch folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "cli/cli_runner.h"
#include "creator/creator_actions.h"
#include "creator/qolm_writer.h"
#include "creator/wav_probe.h"
#include "format/atomic_file.h"
#include "format/open_qolm.h"
#include "format/regular_file.h"
#include "playback/frame_reader.h"
#include "support/qolm_builder.h"
#include "support/recording_ui_bridge.h"
#include "support/wav_builder.h"

namespace qz {
namespace {

using test::Bytes;
using test::contains;
using test::run_qolm;
using test::RunResult;
using test::ScratchDir;

// ------------------------------------------------------------------ helpers

// Runs `qolm` with a 5 s watchdog: a command that blocks is killed (status
// 128 + 9) instead of hanging the test.
RunResult run_watched(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-s", "KILL", "5", test::qolm_binary()};
    all.insert(all.end(), args.begin(), args.end());
    return test::run_program("timeout", all);
}

// Runs `body` in-process with a 5 s watchdog. A call stuck in the kernel
// cannot be cancelled, so a hang ends the test program with a failure.
void within_five_seconds(const std::function<void()>& body) {
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        std::fprintf(stderr, "blocked for 5 seconds\n");
        std::fflush(nullptr);
        std::_Exit(1);
    }
    done.get();
}

test::WavSpec stereo(std::uint64_t frames, unsigned bits = 16, std::uint32_t rate = 44100) {
    test::WavSpec s;
    s.bits = bits;
    s.rate = rate;
    s.data = test::test_pcm(frames, 2, bits);
    return s;
}

void append(Bytes& to, const std::string& text) { to.insert(to.end(), text.begin(), text.end()); }
void append_le32(Bytes& to, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) to.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A RIFF chunk with its pad byte.
Bytes chunk(const std::string& id, const Bytes& content) {
    Bytes out;
    append(out, id);
    append_le32(out, static_cast<std::uint32_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    if (content.size() % 2) out.push_back(0);
    return out;
}

// The Creator as a user drives it: the files probed into slots 1.. in order,
// the output folder set, then Create with `name`.
struct CreatorRun {
    std::vector<test::UiEvent> events;
    std::vector<std::string> lines;

    std::vector<test::UiEvent> boxes() const {
        std::vector<test::UiEvent> out;
        for (const auto& e : events) {
            if (e.kind == "message") out.push_back(e);
        }
        return out;
    }
};

CreatorRun run_creator(const std::vector<std::string>& inputs, const std::string& folder,
                       const std::string& name) {
    test::RecordingUiBridge ui;
    AppContext ctx{ui};
    ConsoleCapture console(false);
    {
        std::lock_guard lock(ctx.output.mutex);
        ctx.output.customdir1 = folder;
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        ui.queue_answer(inputs[i]);
        wavchoose(ctx, static_cast<int>(i) + 1);
    }
    createqolm(ctx, take_create_request(ctx, name));
    return {ui.events(), console.lines()};
}

Bytes samples_of(const Bytes& qolm_file, std::size_t header = 50) {
    return Bytes(qolm_file.begin() + static_cast<std::ptrdiff_t>(header), qolm_file.end());
}

// -------------------------------------------- things that are not regular files

struct SpecialCase {
    std::string name;
    std::string kind;  // as the refusal names it
    std::function<std::string(const ScratchDir&)> make;
};
void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }

std::string make_fifo(const ScratchDir& dir) {
    const std::string path = dir.file("pipe.qolm");
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
    return path;
}

std::string make_socket(const ScratchDir& dir) {
    const std::string path = dir.file("sock.wav");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("bind");
    }
    ::close(fd);  // the socket file stays
    return path;
}

std::vector<SpecialCase> special_cases() {
    return {
        {"Fifo", "is a FIFO (named pipe), not a regular file", make_fifo},
        {"Socket", "is a socket, not a regular file", make_socket},
        {"Directory", "is a directory, not a regular file",
         [](const ScratchDir& d) {
             ::mkdir(d.file("folder.qolm").c_str(), 0755);
             return d.file("folder.qolm");
         }},
        // A device that never ends: reading it whole would never finish.
        {"EndlessDevice", "is a character device, not a regular file",
         [](const ScratchDir&) { return std::string("/dev/zero"); }},
    };
}

class NotARegularFile : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(NotARegularFile, EveryQolmCommandRefusesItAtOnce) {
    const SpecialCase& c = GetParam();
    ScratchDir dir;
    const std::string path = c.make(dir);
    const std::string wav = dir.file("ok.wav");
    test::write_file(wav, test::build_wav(stereo(4)));
    const std::vector<std::string> before = test::list_dir(dir.path());
    const std::vector<std::vector<std::string>> commands = {
        {"info", path},
        {"verify", path},
        {"export", path, "-o", dir.file("out.wav")},
        {"create", "-o", dir.file("out.qolm"), path},
        {"create", "-o", dir.file("out.qolm"), wav, path},
    };
    for (const auto& args : commands) {
        const RunResult r = run_watched(args);
        EXPECT_EQ(r.status, 1) << args[0] << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, "'" + path + "' " + c.kind)) << args[0] << "\n" << r.err;
    }
    EXPECT_EQ(test::list_dir(dir.path()), before);
}

TEST_P(NotARegularFile, PlayerAndCreatorRefuseItAtOnce) {
    const SpecialCase& c = GetParam();
    ScratchDir dir;
    const std::string path = c.make(dir);
    within_five_seconds([&] {
        test::RecordingUiBridge ui;
        AppContext ctx{ui};
        ConsoleCapture console(false);

        // The Player: the command-line path and the dialog path.
        openqolm(ctx, path);
        ui.queue_answer(path);
        openqolm(ctx, "");
        std::vector<std::string> lines = console.lines();
        std::size_t refusals = 0;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i] == "Something went wrong read1" && contains(lines[i + 1], c.kind)) {
                ++refusals;
            }
        }
        EXPECT_EQ(refusals, 2u) << ::testing::PrintToString(lines);
        // Playback opens through the same check.
        EXPECT_THROW(FrameReader(path, 50, 2, 16), NotRegularFile);

        // A Creator slot: an "Error" box with the reason, the slot left empty.
        ui.queue_answer(path);
        wavchoose(ctx, 2);
        bool boxed = false;
        for (const auto& e : ui.events()) {
            boxed =
                boxed || (e.kind == "message" && e.target == "Error" && contains(e.value, c.kind));
        }
        EXPECT_TRUE(boxed);
        {
            std::lock_guard lock(ctx.creator.mutex);
            EXPECT_EQ(ctx.creator.filewav[1], "");
        }
        // The writer itself, should such a path reach it.
        CreateRequest r;
        r.wav[0] = path;
        r.samplerate = 44100;
        r.bitdepth = 16;
        r.headsizewav = 44;
        r.output_path = dir.file("o.qolm");
        try {
            create_qolm(r);
            ADD_FAILURE() << "written";
        } catch (const CreateError& e) {
            EXPECT_TRUE(contains(e.what(), c.kind)) << e.what();
        }
    });
    EXPECT_FALSE(test::file_exists(dir.file("o.qolm")));
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotARegularFile, ::testing::ValuesIn(special_cases()),
                         [](const auto& p) { return p.param.name; });

// ------------------------------------------------ where the samples really are

struct LayoutCase {
    std::string name;
    Bytes file;
    std::uint64_t frames;  // stereo 16-bit frames of test_pcm expected in the output
    std::string note;      // part of a line the probe prints; "" = none expected
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// RIFF/WAVE with "fmt " and then `chunks` as they are.
Bytes riff(const std::vector<Bytes>& chunks) {
    Bytes body;
    append(body, "WAVE");
    Bytes fmt;
    for (std::uint32_t v : {1u, 2u}) {
        fmt.push_back(static_cast<unsigned char>(v));
        fmt.push_back(0);
    }
    append_le32(fmt, 44100);
    append_le32(fmt, 44100 * 4);
    fmt.push_back(4);
    fmt.push_back(0);
    fmt.push_back(16);
    fmt.push_back(0);
    const Bytes f = chunk("fmt ", fmt);
    body.insert(body.end(), f.begin(), f.end());
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes file;
    append(file, "RIFF");
    append_le32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<LayoutCase> layout_cases() {
    const Bytes pcm = test::test_pcm(6, 2, 16);
    const Bytes data = chunk("data", pcm);
    Bytes list_with_title;  // a LIST/INFO chunk whose title is "Odata"
    append(list_with_title, "INFO");
    const Bytes inam = chunk("INAM", text("Odata"));
    list_with_title.insert(list_with_title.end(), inam.begin(), inam.end());
    Bytes placeholder = data;  // a streaming writer's size field, never filled in
    placeholder[4] = placeholder[5] = placeholder[6] = placeholder[7] = 0;
    Bytes cut_short = data;  // announces more than the file holds
    cut_short[4] = 0xFF;
    cut_short[5] = 0x01;
    // An odd-sized chunk without its pad byte: the chunks do not add up.
    Bytes unpadded;
    append(unpadded, "junk");
    append_le32(unpadded, 3);
    append(unpadded, "abc");
    return {
        {"TitleWithDataInList", riff({chunk("LIST", list_with_title), data}), 6, ""},
        {"ChunksAfterTheData",
         riff({data, chunk("LIST", list_with_title), chunk("id3 ", text("tag"))}), 6, ""},
        {"PlaceholderSizeRunsToTheEnd", riff({placeholder}), 6, ""},
        {"SizeBeyondTheFileConvertsWhatIsThere", riff({cut_short}), 6, "announces"},
        {"UnpaddedChunkFallsBackToTheScan", riff({unpadded, data}), 6, "do not add up"},
    };
}

class WavLayout : public ::testing::TestWithParam<LayoutCase> {};

// Only the data chunk's samples are converted, and the Creator and `qolm`
// write the very same bytes.
TEST_P(WavLayout, OnlyTheSamplesAreConvertedByBothTools) {
    const LayoutCase& c = GetParam();
    ScratchDir dir;
    const std::string in = dir.file("in.wav");
    test::write_file(in, c.file);
    const std::string reference = dir.file("ref.wav");
    test::write_file(reference, test::build_wav(stereo(c.frames)));

    const CreatorRun creator = run_creator({in}, dir.path(), "mix");
    ASSERT_TRUE(creator.boxes().empty()) << creator.boxes().front().value;
    const RunResult cli = run_qolm({"create", "-o", dir.file("cli.qolm"), in});
    ASSERT_EQ(cli.status, 0) << cli.err;
    const RunResult ref = run_qolm({"create", "-o", dir.file("ref.qolm"), reference});
    ASSERT_EQ(ref.status, 0) << ref.err;

    const Bytes made = test::read_file(dir.file("mix.2.qolm"));
    EXPECT_EQ(made, test::read_file(dir.file("cli.qolm")));
    EXPECT_EQ(samples_of(made), samples_of(test::read_file(dir.file("ref.qolm"))));
    bool noted = false;
    for (const std::string& line : creator.lines) noted = noted || contains(line, c.note);
    if (!c.note.empty()) {
        EXPECT_TRUE(noted) << ::testing::PrintToString(creator.lines);
        EXPECT_TRUE(contains(cli.err, c.note)) << cli.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WavLayout, ::testing::ValuesIn(layout_cases()),
                         [](const auto& p) { return p.param.name; });

// ---------------------------------------------- inputs that cannot be converted

struct RefusedInputsCase {
    std::string name;
    std::vector<Bytes> inputs;         // whole WAV files
    std::vector<std::string> phrases;  // all in the Creator's box and in qolm's error
};
void PrintTo(const RefusedInputsCase& c, std::ostream* os) { *os << c.name; }

test::WavSpec with_list(test::WavSpec s) {
    s.extra_chunks = {{"LIST", Bytes(26, 'x')}};
    return s;
}

// The same stem with a LIST chunk whose size runs past the end of the file:
// the walk over the chunks fails, and the samples (78 bytes in) are found by
// the byte scan only.
Bytes scanned(const test::WavSpec& s) {
    Bytes b = test::build_wav(with_list(s));
    b[40] = b[41] = b[42] = 0xF0;
    b[43] = 0x7F;
    return b;
}
Bytes wav(const test::WavSpec& s) { return test::build_wav(s); }

std::vector<RefusedInputsCase> refused_inputs_cases() {
    test::WavSpec one_byte = stereo(0);
    one_byte.data = {7, 7, 7};  // less than one 4-byte frame
    return {
        {"RateAndDepthDiffer",
         {wav(stereo(8)), wav(stereo(8, 24, 48000))},
         {"wav file 1 (", ") has 44100 Hz, 16 bits, a 44-byte header", "wav file 2 (",
          ") has 48000 Hz, 24 bits, a 44-byte header"}},
        {"ScannedHeaderLengthDiffers",
         {wav(stereo(8)), scanned(stereo(8))},
         {"wav file 2 (", "a 78-byte header", "same sample rate, bit depth and header length"}},
        {"RateBeyond768kHz",
         {wav(stereo(8, 16, 4294967295u))},
         {"4294967295 Hz cannot be written"}},
        {"RateZero", {wav(stereo(8, 16, 0))}, {"0 Hz cannot be written"}},
        {"DataShorterThanAFrame", {wav(one_byte)}, {"wav file 1 (", "has no whole frame"}},
    };
}

class RefusedInputs : public ::testing::TestWithParam<RefusedInputsCase> {};

TEST_P(RefusedInputs, CreatorAndQolmRefuseAndWriteNothing) {
    const RefusedInputsCase& c = GetParam();
    ScratchDir dir;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.inputs.size(); ++i) {
        paths.push_back(dir.file("stem" + std::to_string(i + 1) + ".wav"));
        test::write_file(paths.back(), c.inputs[i]);
    }
    const std::vector<std::string> before = test::list_dir(dir.path());

    const CreatorRun creator = run_creator(paths, dir.path(), "mismatch");
    const auto boxes = creator.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].target, "Error");
    std::vector<std::string> args = {"create", "-o", dir.file("mismatch.qolm")};
    args.insert(args.end(), paths.begin(), paths.end());
    const RunResult cli = run_qolm(args);
    EXPECT_EQ(cli.status, 1);
    for (const std::string& phrase : c.phrases) {
        EXPECT_TRUE(contains(boxes[0].value, phrase)) << phrase << "\n" << boxes[0].value;
        EXPECT_TRUE(contains(cli.err, phrase)) << phrase << "\n" << cli.err;
    }
    for (const auto& e : creator.events) {
        EXPECT_FALSE(e.target == "labelcreated1") << "reported as exported";
    }
    EXPECT_EQ(test::list_dir(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Stems, RefusedInputs, ::testing::ValuesIn(refused_inputs_cases()),
                         [](const auto& p) { return p.param.name; });

// Stems whose samples each were found by walking their own chunks may have
// headers of any length: both tools take each one's samples from its own
// offset, and write what two plain 44-byte stems give. Both stems scanned
// alike are taken too.
TEST(RefusedInputs, StemsOfOtherHeaderLengthsAreAcceptedWhereTheirChunksWereWalked) {
    const test::WavSpec a = stereo(8), b = stereo(8, 16, 44100);
    const std::vector<std::pair<std::string, std::vector<Bytes>>> rows{
        {"44 then 78", {wav(a), wav(with_list(b))}},
        {"78 then 44", {wav(with_list(a)), wav(b)}},
        {"78 then 44 then 78", {wav(with_list(a)), wav(b), wav(with_list(a))}},
        {"both scanned at 78", {scanned(a), scanned(b)}},
    };
    for (const auto& [name, inputs] : rows) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        std::vector<std::string> paths, plain;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            paths.push_back(dir.file("stem" + std::to_string(i + 1) + ".wav"));
            test::write_file(paths.back(), inputs[i]);
            plain.push_back(dir.file("plain" + std::to_string(i + 1) + ".wav"));
            test::write_file(plain.back(), wav(a));
        }
        const CreatorRun creator = run_creator(paths, dir.path(), "mix");
        ASSERT_TRUE(creator.boxes().empty()) << creator.boxes().front().value;
        std::vector<std::string> args = {"create", "-o", dir.file("cli.qolm")};
        args.insert(args.end(), paths.begin(), paths.end());
        const RunResult cli = run_qolm(args);
        ASSERT_EQ(cli.status, 0) << cli.err;
        args = {"create", "-o", dir.file("ref.qolm")};
        args.insert(args.end(), plain.begin(), plain.end());
        ASSERT_EQ(run_qolm(args).status, 0);

        const std::string made = dir.file("mix." + std::to_string(2 * inputs.size()) + ".qolm");
        const Bytes ref = samples_of(test::read_file(dir.file("ref.qolm")));
        EXPECT_EQ(samples_of(test::read_file(made)), ref);
        EXPECT_EQ(samples_of(test::read_file(dir.file("cli.qolm"))), ref);
    }
}

TEST(RefusedInputs, RateOf768kHzIsAccepted) {
    ScratchDir dir;
    test::write_file(dir.file("fast.wav"), test::build_wav(stereo(8, 16, 768000)));
    const RunResult r = run_qolm({"create", "-o", dir.file("fast.qolm"), dir.file("fast.wav")});
    EXPECT_EQ(r.status, 0) << r.err;
}

// ------------------------------------------------------------- output paths

enum class Tool { Creator, Qolm };

struct TargetCase {
    std::string name;
    // Prepares the scratch folder; returns the path the tool is told to write.
    std::function<std::string(const ScratchDir&, const std::string& name)> prepare;
    // Checks the folder after a successful write of `written` bytes.
    std::function<void(const ScratchDir&, const std::string& target, const Bytes& written)> check;
};

struct TargetParam {
    TargetCase c;
    Tool tool;
};
void PrintTo(const TargetParam& p, std::ostream* os) { *os << p.c.name; }

const Bytes kOld = {'o', 'l', 'd'};

std::vector<TargetParam> target_params() {
    const std::vector<TargetCase> cases = {
        {"ReplacedFileKeepsItsMode",
         [](const ScratchDir& d, const std::string& n) {
             test::write_file(d.file(n), kOld);
             ::chmod(d.file(n).c_str(), 0600);
             return d.file(n);
         },
         [](const ScratchDir&, const std::string& t, const Bytes& w) {
             struct stat st {};
             ASSERT_EQ(::stat(t.c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0600u);
             EXPECT_EQ(test::read_file(t), w);
         }},
        {"SymlinkIsWrittenThrough",
         [](const ScratchDir& d, const std::string& n) {
             ::mkdir(d.file("real").c_str(), 0755);
             test::write_file(d.file("real/kept.qolm"), kOld);
             ::symlink("real/kept.qolm", d.file(n).c_str());
             return d.file(n);
         },
         [](const ScratchDir& d, const std::string& t, const Bytes& w) {
             struct stat st {};
             ASSERT_EQ(::lstat(t.c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode));
             EXPECT_EQ(test::read_file(d.file("real/kept.qolm")), w);
             EXPECT_EQ(test::list_dir(d.file("real")), std::vector<std::string>{"kept.qolm"});
         }},
        {"DanglingSymlinkCreatesItsTarget",
         [](const ScratchDir& d, const std::string& n) {
             ::symlink("new.qolm", d.file(n).c_str());
             return d.file(n);
         },
         [](const ScratchDir& d, const std::string& t, const Bytes& w) {
             struct stat st {};
             ASSERT_EQ(::lstat(t.c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode));
             EXPECT_EQ(test::read_file(d.file("new.qolm")), w);
         }},
        {"HardLinksShareTheNewContent",
         [](const ScratchDir& d, const std::string& n) {
             test::write_file(d.file("other.qolm"), kOld);
             ::link(d.file("other.qolm").c_str(), d.file(n).c_str());
             return d.file(n);
         },
         [](const ScratchDir& d, const std::string& t, const Bytes& w) {
             struct stat a {
             }, b{};
             ASSERT_EQ(::stat(t.c_str(), &a), 0);
             ASSERT_EQ(::stat(d.file("other.qolm").c_str(), &b), 0);
             EXPECT_EQ(a.st_ino, b.st_ino);
             EXPECT_EQ(test::read_file(d.file("other.qolm")), w);
         }},
        {"NameOf255Bytes",
         [](const ScratchDir& d, const std::string& n) {
             // The stem fills the name to the file system's limit of 255 bytes.
             const std::string long_name = std::string(255 - n.size(), 'n') + n;
             return d.file(long_name);
         },
         [](const ScratchDir& d, const std::string& t, const Bytes& w) {
             EXPECT_EQ(test::read_file(t), w);
             EXPECT_EQ(test::list_dir(d.path()).size(), 2u);  // the input and the output
         }},
    };
    std::vector<TargetParam> params;
    for (const TargetCase& c : cases) {
        params.push_back({c, Tool::Creator});
        params.push_back({c, Tool::Qolm});
    }
    return params;
}

class OutputTarget : public ::testing::TestWithParam<TargetParam> {};

TEST_P(OutputTarget, WrittenWholeWhereThePathLeads) {
    const TargetParam& p = GetParam();
    ScratchDir dir;
    const std::string in = dir.file("a.wav");
    test::write_file(in, test::build_wav(stereo(16)));
    // The Creator names its file <name>.2.qolm in the output folder.
    const std::string target = p.c.prepare(dir, "out.2.qolm");
    const std::string stem = target.substr(dir.path().size() + 1);
    if (p.tool == Tool::Creator) {
        const CreatorRun run = run_creator({in}, dir.path(), stem.substr(0, stem.size() - 7));
        ASSERT_TRUE(run.boxes().empty()) << run.boxes().front().value;
    } else {
        const RunResult r = run_qolm({"create", "-o", target, in});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Both tools write what the reference run writes.
    ScratchDir ref_dir;
    const RunResult ref = run_qolm({"create", "-o", ref_dir.file("ref.qolm"), in});
    ASSERT_EQ(ref.status, 0) << ref.err;
    p.c.check(dir, target, test::read_file(ref_dir.file("ref.qolm")));
    for (const std::string& name : test::list_dir(dir.path())) {
        EXPECT_FALSE(contains(name, ".part")) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, OutputTarget, ::testing::ValuesIn(target_params()),
                         [](const auto& p) {
                             return p.param.c.name +
                                    (p.param.tool == Tool::Creator ? "_Creator" : "_Qolm");
                         });

// Writing onto an input replaces what is being read: refused, by device and
// inode, so a hard link or a symbolic link to the input is caught too.
TEST(OutputTarget, AnInputIsNeverTheOutput) {
    ScratchDir dir;
    const std::string wav = dir.file("b.wav"), qolm = dir.file("a.qolm");
    test::write_file(wav, test::build_wav(stereo(16)));
    ASSERT_EQ(run_qolm({"create", "-o", qolm, wav}).status, 0);
    ::link(wav.c_str(), dir.file("hard.wav").c_str());
    ::symlink("a.qolm", dir.file("soft.qolm").c_str());
    const Bytes wav_bytes = test::read_file(wav), qolm_bytes = test::read_file(qolm);

    const std::vector<std::vector<std::string>> commands = {
        {"export", qolm, "-o", qolm},
        {"export", qolm, "-o", dir.file("soft.qolm")},
        {"create", "-o", wav, wav},
        {"create", "-o", dir.file("hard.wav"), wav},
    };
    for (const auto& args : commands) {
        const RunResult r = run_qolm(args);
        EXPECT_EQ(r.status, 1) << args[3];
        EXPECT_TRUE(contains(r.err, "it is the input")) << r.err;
    }
    // The Creator, with its output named like one of its inputs.
    const std::string same = dir.file("same.2.qolm");
    test::write_file(same, test::build_wav(stereo(16)));
    const Bytes same_bytes = test::read_file(same);
    const CreatorRun run = run_creator({same}, dir.path(), "same");
    ASSERT_EQ(run.boxes().size(), 1u);
    EXPECT_TRUE(contains(run.boxes()[0].value, "it is the input")) << run.boxes()[0].value;

    EXPECT_EQ(test::read_file(wav), wav_bytes);
    EXPECT_EQ(test::read_file(qolm), qolm_bytes);
    EXPECT_EQ(test::read_file(same), same_bytes);
    EXPECT_EQ(test::list_dir(dir.path()), (std::vector<std::string>{"a.qolm", "b.wav", "hard.wav",
                                                                    "same.2.qolm", "soft.qolm"}));
}

// A folder the user may not write to: refused with the system's reason, the
// old file kept, nothing left behind. Root may write anywhere, so the command
// then runs as an unprivileged user.
TEST(OutputTarget, ReadOnlyFolderIsRefused) {
    ScratchDir dir;
    const std::string folder = dir.file("locked");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string in = dir.file("a.wav"), out = folder + "/out.qolm";
    test::write_file(in, test::build_wav(stereo(16)));
    test::write_file(out, kOld);
    ::chmod(out.c_str(), 0666);
    ::chmod(folder.c_str(), 0555);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(in.c_str(), 0644);
    RunResult r;
    if (::geteuid() == 0) {
        if (!test::have_program("setpriv")) GTEST_SKIP() << "setpriv is needed to drop root";
        r = test::run_program("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                          test::qolm_binary(), "create", "-o", out, in});
    } else {
        r = run_qolm({"create", "-o", out, in});
    }
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Permission denied")) << r.err;
    EXPECT_EQ(test::read_file(out), kOld);
    EXPECT_EQ(test::list_dir(folder), std::vector<std::string>{"out.qolm"});
}

// A writer killed half-way leaves a visible temporary file that says what it
// is; the next write to the same target removes it. A live writer's file is
// left alone.
TEST(OutputTarget, KilledWritersLeftoverIsRemovedByTheNextRun) {
    ScratchDir dir;
    const std::string target = dir.file("song.2.qolm");
    const std::string in = dir.file("a.wav");
    test::write_file(in, test::build_wav(stereo(16)));

    auto start_writer = [&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            AtomicFile out(target);
            const unsigned char half[4] = {'h', 'a', 'l', 'f'};
            out.write(half, sizeof half);
            for (;;) ::pause();
        }
        return pid;
    };
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const std::string& n : test::list_dir(dir.path())) {
            if (n.rfind("song.2.qolm.", 0) == 0 && n.size() > 5 &&
                n.compare(n.size() - 5, 5, ".part") == 0) {
                names.push_back(n);
            }
        }
        return names;
    };
    auto wait_for_leftovers = [&](std::size_t count) {
        for (int i = 0; i < 500 && leftovers().size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return leftovers();
    };

    // A live writer first: a later writer's sweep must leave its file alone.
    const pid_t alive = start_writer();
    ASSERT_GT(alive, 0);
    ASSERT_EQ(wait_for_leftovers(1).size(), 1u);
    const pid_t killed = start_writer();
    ASSERT_GT(killed, 0);
    const std::vector<std::string> left = wait_for_leftovers(2);
    ASSERT_EQ(left.size(), 2u);
    bool named = false;
    for (const std::string& n : left) {
        EXPECT_NE(n[0], '.');  // visible
        named = named || contains(n, "." + std::to_string(killed) + ".");
    }
    EXPECT_TRUE(named) << ::testing::PrintToString(left);
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);

    // The next run, in the Creator and in qolm.
    const CreatorRun run = run_creator({in}, dir.path(), "song");
    ASSERT_TRUE(run.boxes().empty());
    std::vector<std::string> now = leftovers();
    ::kill(alive, SIGKILL);
    ::waitpid(alive, nullptr, 0);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(contains(now[0], "." + std::to_string(alive) + ".")) << now[0];
    EXPECT_EQ(run_qolm({"create", "-o", target, in}).status, 0);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(run_qolm({"verify", target}).status, 0);
}

TEST(EscapeBytes, CreatorAndPlayerConsoleLinesCarryNoEscapeBytes) {
    ScratchDir dir;
    const std::string path = dir.file("\x1b[2Jgone.wav");
    test::RecordingUiBridge ui;
    AppContext ctx{ui};
    ConsoleCapture console(false);
    ui.queue_answer(path);
    wavchoose(ctx, 1);
    openqolm(ctx, path);
    const std::vector<std::string> lines = console.lines();
    ASSERT_FALSE(lines.empty());
    bool named = false;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        named = named || contains(line, "\\x1b[2Jgone.wav");
    }
    EXPECT_TRUE(named) << ::testing::PrintToString(lines);
}

// ------------------------------------------------- names with escape bytes

TEST(EscapeBytes, ErrorLinesShowNamesAsNormalOutputDoes) {
    ScratchDir dir;
    const std::string name = "\x1b]0;pwned\x07\x1b[31mred\r.qolm";
    const std::string path = dir.file(name);
    const std::string shown = dir.path() + "/\\x1b]0;pwned\\x07\\x1b[31mred\\x0d.qolm";
    const std::vector<std::vector<std::string>> commands = {
        {"info", path},
        {"verify", path},
        {"export", path, "-o", dir.file("o.wav")},
        {"create", "-o", dir.file("o.qolm"), path},
    };
    for (const auto& args : commands) {
        const RunResult r = run_qolm(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << args[0];
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << args[0];
        EXPECT_TRUE(contains(r.err, shown)) << args[0] << "\n" << r.err;
    }
}

// ------------------------------------------------------- not a .qolm file

TEST(InfoCommand, AFileThatIsNotQolmIsOneLineAndStatusOne) {
    ScratchDir dir;
    const std::string wav = dir.file("song.wav");
    test::write_file(wav, test::build_wav(stereo(64)));
    const RunResult r = run_qolm({"info", wav});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "qolm info: " + wav + ": not a .qolm file (it does not start with \"qolm\")\n");
}

}  // namespace
}  // namespace qz
