// The Queue window: what it lists of each track, the mark on the sounding
// one, and its editing buttons acting on the play queue.

#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <string>
#include <vector>

#include "app/queue_window_qt.h"
#include "support/main_window_fixture_qt.h"
#include "support/qolm_builder.h"

using qz::test::MainWindowFixture;

namespace {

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
};

void QueueWindowTest::listsMarksAndEdits() {
    MainWindowFixture f(false);
    const std::string a = track("qa.qolm", 6, 24, 48000, 48000 * 65 / 10, "Night Drive");
    const std::string b = track("qb.qolm", 2, 16, 44100, 100, "");
    f.ctx->queue.add({a, b});
    f.ctx->file.update([&](qz::OpenFileRecord& r) { r.filename0 = b; });
    QWidget* w = qz::open_queue_window(*f.ctx, f.window.root);
    auto* list = w->findChild<QTreeWidget*>(QStringLiteral("queuelist"));
    QVERIFY(list);
    QCOMPARE(list->topLevelItemCount(), 2);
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
    list->setCurrentItem(list->topLevelItem(0));
    button(w, "Move down")->click();
    QCOMPARE(f.ctx->queue.tracks(), (std::vector<std::string>{b, a}));
    QCOMPARE(list->currentItem()->text(1), QString("Night Drive"));  // selection follows
    button(w, "Remove")->click();
    QCOMPARE(f.ctx->queue.tracks(), (std::vector<std::string>{b}));
    QTRY_COMPARE(list->topLevelItemCount(), 1);
    button(w, "Clear")->click();
    QTRY_COMPARE(list->topLevelItemCount(), 0);
    w->close();
}

QTEST_MAIN(QueueWindowTest)
#include "queue_window_qtest.moc"
