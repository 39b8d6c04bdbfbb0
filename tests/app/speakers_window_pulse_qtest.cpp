// The Speakers window on the real main window, with real sound recorded from
// the 8-channel test sink's monitor: the level meters against a known sine
// on each channel, a free map through the editor's Apply (and so Save), and
// the routing view's rows against where each channel's samples really land,
// in both back ends and both engines.

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/actions_qt.h"
#include "app/settings_controls_qt.h"
#include "app/speakers_window_qt.h"
#include "base/console.h"
#include "base/context.h"
#include "format/open_qolm.h"
#include "output/audio_system.h"
#include "output/current_device.h"
#include "output/output_stage.h"
#include "output/persistent_settings.h"
#include "output/speaker_check.h"
#include "playback/playback_control.h"
#include "support/main_window_fixture_qt.h"
#include "support/playback_fixture.h"
#include "support/pulse_recorder.h"
#include "support/qolm_builder.h"

namespace qz {

namespace {

constexpr int kRate = 44100;
constexpr int kSink = 8;
// A different amplitude on each file channel, so that a channel is known by
// its level wherever it lands.
constexpr double kAmplitudes[6] = {0.8, 0.4, 0.2, 0.1, 0.05, 0.025};
// Six whole cycles per 256 frames: every period of every engine holds whole
// cycles, so a period's peak is the amplitude itself.
constexpr double kTone = kRate * 6.0 / 256.0;

std::string six_sines(const std::string& name, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<std::int32_t> ints(frames * 6);
    for (std::size_t f = 0; f < frames; ++f) {
        const double s = std::sin(2.0 * M_PI * kTone * static_cast<double>(f) / kRate);
        for (std::size_t c = 0; c < 6; ++c) {
            ints[f * 6 + c] = static_cast<std::int32_t>(std::lround(kAmplitudes[c] * s * 32768.0));
        }
    }
    return test::write_signal_file(name, 6, 16, kRate, ints);
}

QWidget* by_accessible_name(QWidget* window, const QString& name) {
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->accessibleName() == name && w->isVisibleTo(window)) return w;
    }
    return nullptr;
}

// The Speakers window, once it has listed the device (on a worker).
QWidget* open_listed(AppContext& ctx, QWidget* main_window) {
    QWidget* window = open_speakers_window(ctx, main_window);
    auto* device = window->findChild<QLabel*>("speakersdevice");
    if (!QTest::qWaitFor([device] { return !device->text().endsWith("listing..."); }, 20000)) {
        qWarning("the Speakers window never listed its device");
    }
    return window;
}

// The routing view's rows: file channel (from 1) -> output (from 1).
std::map<int, int> shown_routes(QWidget* window) {
    std::map<int, int> out;
    auto* view = window->findChild<QLabel*>("routingview");
    if (!view) return out;
    static const QRegularExpression row(QStringLiteral("^channel (\\d+) \u2192 output (\\d+)"));
    for (const QString& line : view->text().split('\n')) {
        const auto m = row.match(line);
        if (m.hasMatch()) out[m.captured(1).toInt()] = m.captured(2).toInt();
    }
    return out;
}

// Where each file channel landed: the sink channel (from 1) whose peak is
// that channel's amplitude.
std::map<int, int> landed_routes(const std::vector<float>& s) {
    std::map<int, int> out;
    for (int sink = 0; sink < kSink; ++sink) {
        float peak = 0.0f;
        for (std::size_t f = 0; f < s.size() / kSink; ++f) {
            peak = std::max(peak, std::abs(s[f * kSink + static_cast<std::size_t>(sink)]));
        }
        for (int c = 0; c < 6; ++c) {
            if (std::abs(peak - kAmplitudes[c]) < 0.01 * kAmplitudes[c]) out[c + 1] = sink + 1;
        }
    }
    return out;
}

}  // namespace

class SpeakersWindowTest : public QObject {
    Q_OBJECT

  private:
    struct Setup {
        test::MainWindowFixture f{false};
        AudioSystem audio;
        AppContext& ctx = *f.ctx;
        ConsoleCapture console{false};
    };

    static void use_pulse(Setup& s) {
        s.ctx.mode = BackendMode::PulseAudio;
        s.audio.load_backend(BackendMode::PulseAudio);
        s.ctx.output.backend = &s.audio.backend();
        // Save must keep this back end, not restart into the other one.
        s.f.find<QCheckBox>("checkbackend")->setChecked(true);
        connect_settings_controls(s.ctx, s.f.window, s.audio);
    }
    static void use_portaudio(Setup& s) {
        s.ctx.mode = BackendMode::PortAudio;
        s.ctx.output.backend = &s.audio.backend();
        s.ctx.output.devicechoice = test::portaudio_device_named("pulse");
        connect_settings_controls(s.ctx, s.f.window, s.audio);
    }

    // Plays the open file to its end and returns the recording.
    static std::vector<float> play_and_record(AppContext& ctx) {
        auto rec = test::PulseRecorder::octo();
        request_play(ctx);
        if (!rec->wait_for_sound(kRate / 2, std::chrono::seconds(20))) return {};
        QTest::qWait(300);
        endqolm(ctx);
        test::wait_for_engine_release(ctx);
        return rec->finish(std::chrono::milliseconds(200));
    }

    // Sets the editor to `outputs` (from 1) for a file of that many channels
    // and presses Apply.
    static void apply_map(QWidget* window, const std::vector<int>& outputs) {
        auto* count = window->findChild<QComboBox*>("mapcount");
        count->setCurrentIndex(count->findData(static_cast<int>(outputs.size())));
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            auto* menu = static_cast<QComboBox*>(
                by_accessible_name(window, QStringLiteral("Channel %1 output").arg(k + 1)));
            QVERIFY(menu);
            menu->setCurrentIndex(outputs[k] - 1);
        }
        window->findChild<QPushButton*>("mapapply")->click();
    }

  private slots:
    // While a 6-channel file plays, each output's meter reads its channel's
    // sine (peak = amplitude) within 0.5 dB; outputs without a channel read
    // silence.
    void metersReadEachChannelsSine() {
        Setup s;
        use_pulse(s);
        test::open_record(s.ctx, six_sines("speakers_meters.qolm", 6.0), 6, 16);
        QWidget* window = open_listed(s.ctx, s.f.window.root);
        QCOMPARE(window->windowTitle(), QString("Speakers"));
        auto rec = test::PulseRecorder::octo();
        request_play(s.ctx);
        QVERIFY(rec->wait_for_sound(kRate, std::chrono::seconds(20)));
        QTest::qWait(400);  // a dozen of the window's updates
        for (int k = 1; k <= kSink; ++k) {
            QWidget* meter = by_accessible_name(window, QStringLiteral("Level %1").arg(k));
            QVERIFY2(meter, qPrintable(QStringLiteral("no Level %1").arg(k)));
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(meter);
            QVERIFY(a);
            const QString value = a->text(QAccessible::Value);
            if (k > 6) {
                QCOMPARE(value, QString("-inf"));
                continue;
            }
            bool ok = false;
            const double db = value.toDouble(&ok);
            QVERIFY2(ok, qPrintable(value));
            QVERIFY2(value.section('.', 1).size() == 1, qPrintable(value));
            const double expected = 20.0 * std::log10(kAmplitudes[k - 1]);
            QVERIFY2(std::abs(db - expected) <= 0.5,
                     qPrintable(QStringLiteral("Level %1 reads %2, expected %3")
                                    .arg(k)
                                    .arg(value)
                                    .arg(expected, 0, 'f', 1)));
        }
        // Hidden (minimised), the window no longer has the levels measured;
        // shown again, its meters read the playback again.
        window->hide();
        QVERIFY(!s.ctx.playback.meters.levels_watched());
        QTest::qWait(200);  // periods of the track play on meanwhile
        QCOMPARE(s.ctx.playback.meters.outputs(), std::size_t{0});
        window->show();
        QVERIFY(s.ctx.playback.meters.levels_watched());
        QTRY_VERIFY(s.ctx.playback.meters.level(0).peak > 0.0f);
        endqolm(s.ctx);
        QVERIFY(test::wait_for_engine_release(s.ctx));
        window->close();
        QVERIFY(!s.ctx.playback.meters.levels_watched());
    }

    // Trims and distances set in the window: each output's delay shown in ms
    // and frames at the file's rate, the headroom in the routing view, the
    // bit-exact badge gone while they are in force and back when the switch
    // bypasses them (values kept), and the device's values kept in the
    // settings file.
    void calibrationIsShownKeptAndBypassed() {
        Setup s;
        use_pulse(s);
        test::open_record(s.ctx, six_sines("speakers_calibration.qolm", 1.0), 6, 16);
        QWidget* window = open_listed(s.ctx, s.f.window.root);
        auto* badge = window->findChild<QLabel*>("bitexactbadge");
        QVERIFY(badge->isVisibleTo(window));
        const auto box = [&](const QString& name) {
            return static_cast<QDoubleSpinBox*>(by_accessible_name(window, name));
        };
        for (int k = 1; k <= kSink; ++k) {
            QVERIFY(box(QStringLiteral("Trim %1").arg(k)));
            QVERIFY(box(QStringLiteral("Distance %1").arg(k)));
        }
        box("Trim 1")->setValue(3.0);
        box("Trim 2")->setValue(-20.0);
        box("Distance 1")->setValue(3.0);
        box("Distance 2")->setValue(1.8);
        // Output 1 is the farthest; output 2 is 1.20 m closer: 154.29
        // frames; the others, at 0.00 m, 3 m closer: 385.71 frames.
        const auto delay = [&](int k) {
            return window->findChild<QLabel*>(QStringLiteral("delay%1").arg(k))->text();
        };
        QCOMPARE(delay(1), QString("0.00 ms\n0 frames"));
        QCOMPARE(delay(2), QString("3.49 ms\n154 frames"));
        QCOMPARE(delay(8), QString("8.75 ms\n386 frames"));
        QCOMPARE(window->findChild<QLabel*>("calibrationheadroom")->text(),
                 QString("Calibration headroom: -3.0 dB on every output"));
        QVERIFY(!badge->isVisibleTo(window));

        const std::optional<OutputInfo> sink =
            device_info(*s.ctx.output.backend, current_output(s.ctx.output));
        QVERIFY(sink);
        DeviceCalibration want{std::vector<int>(kSink, 0), std::vector<int>(kSink, 0)};
        want.trim_half_db[0] = 6;
        want.trim_half_db[1] = -40;
        want.distance_cm[0] = 300;
        want.distance_cm[1] = 180;
        QCOMPARE(s.ctx.output.calibration.get(sink->name), want);
        QTRY_VERIFY(load_settings_file(settings_file_path()).settings.calibration ==
                    (std::map<std::string, DeviceCalibration>{{sink->name, want}}));

        window->findChild<QCheckBox*>("calibrationon")->setChecked(false);
        QVERIFY(badge->isVisibleTo(window));
        QCOMPARE(delay(2), QString("0.00 ms\n0 frames"));
        QCOMPARE(s.ctx.output.calibration.get(sink->name), want);
        QTRY_VERIFY(!load_settings_file(settings_file_path()).settings.calibration_on);
        window->close();
    }

    // A swapped map through the editor: Apply puts it in force through Save,
    // the Settings menu shows "custom", and the track plays where the routing
    // view says.
    void appliedMapPlaysAsShownInPulseAudioMode() {
        Setup s;
        use_pulse(s);
        test::open_record(s.ctx, six_sines("speakers_pulse.qolm", 3.0), 6, 16);
        QWidget* window = open_listed(s.ctx, s.f.window.root);
        apply_map(window, {2, 1, 4, 3, 8, 7});
        {
            std::lock_guard lock(s.ctx.output.mutex);
            QCOMPARE(s.ctx.output.channelset3, (std::vector<int>{1, 0, 3, 2, 7, 6}));
        }
        QCOMPARE(s.f.find<QComboBox>("option3")->currentText(), QString("custom"));
        QCOMPARE(s.ctx.controls.variablechannel3, std::string("[2,1,4,3,8,7]"));
        bool summary = false;
        for (const std::string& line : s.console.lines()) {
            summary =
                summary || line.find("[1, 0, 3, 2, 7, 6] (for 6.0 channels)") != std::string::npos;
        }
        QVERIFY2(summary, "Save's summary does not show the applied map");
        QTRY_VERIFY(window->findChild<QLabel*>("routingview")
                        ->text()
                        .contains(QStringLiteral(
                            "channel 1 \u2192 output 2 (front right) (meant for front left)")));
        const std::map<int, int> shown = shown_routes(window);
        QCOMPARE(shown, (std::map<int, int>{{1, 2}, {2, 1}, {3, 4}, {4, 3}, {5, 8}, {6, 7}}));
        QVERIFY(window->findChild<QLabel*>("bitexactbadge")->isVisibleTo(window));

        const auto recording = play_and_record(s.ctx);
        QVERIFY(!recording.empty());
        QCOMPARE(landed_routes(recording), shown);
        window->close();
    }

    // PortAudio mode: both engines map once custom mapping is switched on,
    // and play channel k on output k while it is off. The view says so, and
    // the samples agree.
    void portAudioEnginesPlayAsShown() {
        Setup s;
        use_portaudio(s);
        QVERIFY(s.ctx.output.devicechoice.load() >= 0);
        test::open_record(s.ctx, six_sines("speakers_portaudio.qolm", 3.0), 6, 16);
        QWidget* window = open_listed(s.ctx, s.f.window.root);
        apply_map(window, {1, 2, 3, 4, 7, 8});
        QCOMPARE(s.f.find<QComboBox>("option3")->currentText(), QString("[1,2,3,4,7,8]"));

        // Streaming with custom mapping off: channel k on output k.
        QTRY_COMPARE(shown_routes(window),
                     (std::map<int, int>{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}));
        auto recording = play_and_record(s.ctx);
        QVERIFY(!recording.empty());
        QCOMPARE(landed_routes(recording), shown_routes(window));

        // Streaming with custom mapping on: the saved map.
        s.f.find<QCheckBox>("checkchanmap")->setChecked(true);
        s.f.find<QPushButton>("buttonsubmitchannel")->click();
        QTRY_COMPARE(shown_routes(window),
                     (std::map<int, int>{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 7}, {6, 8}}));
        recording = play_and_record(s.ctx);
        QVERIFY(!recording.empty());
        QCOMPARE(landed_routes(recording), shown_routes(window));

        // Pre-buffered with custom mapping on: the saved map.
        s.f.find<QCheckBox>("bufferbox")->setChecked(true);
        QTRY_COMPARE(shown_routes(window),
                     (std::map<int, int>{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 7}, {6, 8}}));
        recording = play_and_record(s.ctx);
        QVERIFY(!recording.empty());
        QCOMPARE(landed_routes(recording), shown_routes(window));
        window->close();
    }

    // A stereo sink and a 4-channel file: outputs 3 and 4 are absent, a line
    // says so, and the routing view marks channels 3 and 4 as not heard.
    void missingOutputsAreShownAbsent() {
        Setup s;
        use_pulse(s);
        const std::vector<OutputInfo> sinks = s.audio.backend().outputs();
        int stereo = -1;
        for (std::size_t i = 0; i < sinks.size(); ++i) {
            if (sinks[i].name == "qolm_stereo") stereo = static_cast<int>(i);
        }
        QVERIFY(stereo >= 0);
        s.ctx.output.devicechoice = stereo;
        test::open_record(s.ctx, test::signal_file("speakers_quad.qolm", 4410, 4, 16).path, 4, 16);
        QWidget* window = open_listed(s.ctx, s.f.window.root);
        for (int k = 1; k <= 4; ++k) {
            QWidget* b = by_accessible_name(window, QStringLiteral("Output %1").arg(k));
            QVERIFY2(b, qPrintable(QStringLiteral("no Output %1").arg(k)));
            QCOMPARE(b->isEnabled(), k <= 2);
        }
        QVERIFY(!by_accessible_name(window, "Output 5"));
        QVERIFY(!by_accessible_name(window, "Level 3"));
        QCOMPARE(window->findChild<QLabel*>("speakersabsent")->text(),
                 QString("This device has 2 outputs; outputs 3 and 4 needed by this layout are "
                         "absent."));
        // Fold-down on (the default): the rear pair joins the front pair on
        // outputs 1-2, both 6 dB down, and the levels are no longer exact.
        auto* view = window->findChild<QLabel*>("routingview");
        QString routing = view->text();
        QVERIFY2(routing.contains(QStringLiteral(
                     "channel 3 \u2192 output 1 (front left) (meant for rear left), folded at "
                     "-6.0 dB")),
                 qPrintable(routing));
        QVERIFY2(routing.contains(
                     QStringLiteral("channel 2 \u2192 output 2 (front right), folded at -6.0 dB")),
                 qPrintable(routing));
        QVERIFY(!window->findChild<QLabel*>("bitexactbadge")->isVisibleTo(window));
        // Switched off, the channels the sink lacks are not heard.
        auto* fold = qobject_cast<QCheckBox*>(by_accessible_name(window, "Fold down"));
        QVERIFY(fold && fold->isChecked());
        fold->setChecked(false);
        QVERIFY(!s.ctx.output.fold_down.load());
        routing = view->text();
        QVERIFY2(routing.contains(QStringLiteral(
                     "channel 3 \u2192 output 3: not heard (the device has 2 outputs)")),
                 qPrintable(routing));
        QVERIFY2(routing.contains(QStringLiteral("channel 2 \u2192 output 2 (front right)")),
                 qPrintable(routing));
        window->close();
    }

    // A header read as millions of channels (a WAV opened by mistake) is
    // named in the window and refused by Play; nothing is built or played
    // per channel. The window once froze for 98 s and took 4 GB here.
    void impossibleChannelCountIsNamedAndRefused() {
        Setup s;
        use_pulse(s);
        test::QolmSpec spec;
        spec.channels = 6'712'692;
        spec.frames.assign(64 * 1024, 1);
        openqolm(s.ctx, test::write_temp_file("speakers_millions.qolm", test::build_qolm(spec)));
        QCOMPARE(s.ctx.file.snapshot().numchan00, std::uint64_t{6'712'692});
        QWidget* window = open_listed(s.ctx, s.f.window.root);
        QCOMPARE(window->findChild<QLabel*>("routingview")->text(),
                 QString("Open file: 6712692 channels\nA file of 6712692 channels is not played"));
        // The output buttons are the device's, as for any file.
        QVERIFY(by_accessible_name(window, "Output 8"));
        QVERIFY(!by_accessible_name(window, "Output 9"));
        request_play(s.ctx);
        QTRY_VERIFY_WITH_TIMEOUT(s.f.recorder.text("playlabel") == kStoppedAfterError, 10000);
        endqolm(s.ctx);
        QVERIFY(test::wait_for_engine_release(s.ctx));
        window->close();
    }

    // Another device chosen during "Walk round": the walk on the old device
    // ends at once instead of sounding its remaining outputs there.
    void choosingAnotherDeviceEndsTheWalk() {
        Setup s;
        use_pulse(s);
        const std::vector<OutputInfo> sinks = s.audio.backend().outputs();
        int stereo = -1;
        for (std::size_t i = 0; i < sinks.size(); ++i) {
            if (sinks[i].name == "qolm_stereo") stereo = static_cast<int>(i);
        }
        QVERIFY(stereo >= 0);
        QWidget* window = open_listed(s.ctx, s.f.window.root);
        const auto any_lit = [window] {
            for (QPushButton* b : window->findChildren<QPushButton*>()) {
                if (b->accessibleName().startsWith("Output ") && b->property("lit").toBool()) {
                    return true;
                }
            }
            return false;
        };
        auto* walk = static_cast<QPushButton*>(by_accessible_name(window, "Walk round"));
        QVERIFY(walk);
        walk->click();
        QTRY_VERIFY_WITH_TIMEOUT(any_lit(), 10000);
        s.ctx.output.devicechoice = stereo;
        QTRY_VERIFY_WITH_TIMEOUT(!any_lit(), 1000);
        // Longer than one output's turn: a walk that went on would light the next.
        QTest::qWait(2000);
        QVERIFY(!any_lit());
        QVERIFY(window->findChild<QLabel*>("speakersabsent")->text().contains("has 2 outputs"));
        window->close();
    }

    // The guided test from the window's own buttons: "Output 3" lights its
    // button while it sounds (not a check: it stays a plain button), and a
    // second click stops it.
    void outputButtonSoundsAndSecondClickStops() {
        Setup s;
        use_pulse(s);
        QWidget* window = open_listed(s.ctx, s.f.window.root);
        auto* out3 = static_cast<QPushButton*>(by_accessible_name(window, "Output 3"));
        QVERIFY(out3);
        QVERIFY(by_accessible_name(window, "Output 8"));
        QVERIFY(by_accessible_name(window, "Walk round"));
        auto rec = test::PulseRecorder::octo();
        out3->click();
        QVERIFY(!out3->isCheckable());  // a screen reader's Press is a click
        QTRY_VERIFY_WITH_TIMEOUT(out3->property("lit").toBool(), 10000);
        QVERIFY(rec->wait_for_sound(kRate / 4, std::chrono::seconds(10)));
        out3->click();
        QTRY_VERIFY_WITH_TIMEOUT(!out3->property("lit").toBool(), 5000);
        const auto recording = rec->finish(std::chrono::milliseconds(300));
        std::size_t on3 = 0, elsewhere = 0;
        for (std::size_t f = 0; f < recording.size() / kSink; ++f) {
            for (int c = 0; c < kSink; ++c) {
                if (recording[f * kSink + static_cast<std::size_t>(c)] == 0.0f) continue;
                (c == 2 ? on3 : elsewhere) += 1;
            }
        }
        QVERIFY(on3 > 0);
        QVERIFY(on3 < kCheckFrames);  // stopped before its 1.5 s were up
        QCOMPARE(elsewhere, std::size_t{0});
        window->close();
    }
};

}  // namespace qz

QTEST_MAIN(qz::SpeakersWindowTest)
#include "speakers_window_pulse_qtest.moc"
