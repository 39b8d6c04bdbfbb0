// The Queue window: what it lists of each track, the mark on the sounding
// one, and its editing buttons acting on the play queue.

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <chrono>
#include <string>
#include <vector>

#include "app/queue_window_qt.h"
#include "base/context.h"
#include "support/main_window_fixture_qt.h"
#include "support/qolm_builder.h"

using qz::test::MainWindowFixture;

namespace {

// Builds a qolm file with `frames` frames of the constant sample 3 on every channel and writes it
// to a temp file, returning its path; a "trck" tag is set only for a non-empty title, so an empty
// title leaves the track untitled.
std::string track(const std::string& name, std::uint32_t channels, std::uint16_t depth,
                  std::uint32_t rate, std::size_t frames, const std::string& title) {
    qz::test::QolmSpec spec;
    spec.channels = channels;
    spec.bit_depth = depth;
    spec.rate = rate;
    if (!title.empty()) spec.tags = {{"trck", title}};
    spec.frames = qz::test::sample_bytes(std::vector<std::int32_t>(frames * channels, 3), depth);
    return qz::test::write_temp_file(name, qz::test::build_qolm(spec));
}

// Returns the first push button whose text matches exactly, or nullptr, so the QVERIFY2 below
// names any missing button.
QPushButton* button(QWidget* w, const char* text) {
    for (auto* b : w->findChildren<QPushButton*>()) {
        if (b->text() == QLatin1String(text)) return b;
    }
    return nullptr;
}

}  // namespace

class QueueWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void listsMarksAndEdits();
    void followsTheSoundingTrackAndKeepsTheQueue();
};

void QueueWindowTest::listsMarksAndEdits() {
    MainWindowFixture f(false);
    // Track a lasts 48000 * 65 / 10 = 312000 frames at 48000 Hz, which is 6.5 s and is listed as
    // "0:06"; b's 100 frames at 44100 Hz are listed as "0:00".
    const std::string a = track("qa.qolm", 6, 24, 48000, 48000 * 65 / 10, "Night Drive");
    const std::string b = track("qb.qolm", 2, 16, 44100, 100, "");
    f.ctx->queue.add({a, b});
    // Naming b as the open file makes it the sounding track, so only the second row carries the
    // mark.
    f.ctx->file.update([&](qz::OpenFileRecord& r) { r.filename0 = b; });
    QWidget* w = qz::open_queue_window(*f.ctx, f.window.root);
    auto* list = w->findChild<QTreeWidget*>(QStringLiteral("queuelist"));
    QVERIFY(list);
    QCOMPARE(list->topLevelItemCount(), 2);
    // Columns: the mark, the title (or, for b, which has none, the file name), channels, rate, bit
    // depth and length.
    const QStringList first{"", "Night Drive", "6", "48000", "24", "0:06"};
    const QStringList second{"\u25B6", "qb.qolm", "2", "44100", "16", "0:00"};
    for (int c = 0; c < 6; ++c) {
        QCOMPARE(list->topLevelItem(0)->text(c), first[c]);
        QCOMPARE(list->topLevelItem(1)->text(c), second[c]);
    }
    for (const char* text :
         {"Add files...", "Add folder...", "Remove", "Clear", "Move up", "Move down",
          "Load playlist...", "Save playlist...", "Next", "Previous"}) {
        QPushButton* pushed = button(w, text);
        QVERIFY2(pushed, text);
        QCOMPARE(pushed->accessibleName(), QString::fromLatin1(text));
    }
    // Selects a first, since Move down acts on the current row.
    list->setCurrentItem(list->topLevelItem(0));
    button(w, "Move down")->click();
    QCOMPARE(f.ctx->queue.tracks(), (std::vector<std::string>{b, a}));
    QCOMPARE(list->currentItem()->text(1), QString("Night Drive"));  // selection follows
    button(w, "Remove")->click();
    QCOMPARE(f.ctx->queue.tracks(), (std::vector<std::string>{b}));
    // The queue has already changed, but the list may catch up later, so this waits with QTRY.
    QTRY_COMPARE(list->topLevelItemCount(), 1);
    button(w, "Clear")->click();
    QTRY_COMPARE(list->topLevelItemCount(), 0);
    w->close();
}

// The window opens the next track when the output clock reaches its start,
// not when the engine queued it, and keeps the queue on disk after a change:
// both follow from what the playback and the queue tell, with no poll.
void QueueWindowTest::followsTheSoundingTrackAndKeepsTheQueue() {
    QTemporaryDir state;
    QVERIFY(state.isValid());
    // Set before the fixture is built, so the queue is kept under the temporary folder at
    // qolm-zarno/queue.
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    MainWindowFixture f(false);
    qz::connect_queue(*f.ctx, f.window);
    constexpr std::uint32_t kRate = 8000;
    const std::string a = track("qfa.qolm", 2, 16, kRate, kRate, "First");
    const std::string b = track("qfb.qolm", 2, 16, kRate, kRate, "Second");
    f.ctx->queue.add({a, b});
    const QString memory = state.path() + "/qolm-zarno/queue";
    // Gives empty bytes while the file does not exist yet, so QTRY_VERIFY keeps retrying until it
    // is written.
    const auto kept = [&memory] {
        QFile file(memory);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_VERIFY(kept().contains(QByteArray::fromStdString(b)));
    f.ctx->file.update([&](qz::OpenFileRecord& r) {
        r.filename0 = a;
        r.samplerate00 = kRate;
    });

    // As an engine plays a, with b read ahead to start 0.4 s in.
    auto& pb = f.ctx->playback;
    pb.meters.reset(kRate);
    // Marks playback as running; it is set back to 0 at the end.
    pb.currentplay = 1;
    pb.now_playing.restart(a);
    // b is read ahead to start at frame 8000 * 4 / 10 = 3200, 0.4 s into a.
    pb.now_playing.push(kRate * 4 / 10, b);
    const auto start = std::chrono::steady_clock::now();
    pb.meters.publish_position(0, 2 * kRate, true, start);
    // The open file turns to b only after the frames heard reach 3200, and the track offset then
    // equals that start frame.
    QTRY_COMPARE(f.ctx->file.snapshot().filename0, b);
    QVERIFY(pb.meters.frames_heard() >= kRate * 4 / 10);
    QCOMPARE(pb.track_offset.load(), std::uint64_t{kRate * 4 / 10});
    pb.currentplay = 0;
}

QTEST_MAIN(QueueWindowTest)
#include "queue_window_qtest.moc"
