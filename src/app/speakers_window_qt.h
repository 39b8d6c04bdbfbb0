#pragma once
// The Speakers window: a guided speaker test (one button per output, "Walk
// round"), the routing of the open file as the engines will play it, a level
// meter per output, and an editor for free channel maps that applies them
// through Save like the Settings tab's menus.
//
// UI thread only. The window reads the levels and the guided test's state
// at up to 30 Hz; nothing it does reaches the audio thread.

#include <QWidget>
#include <chrono>

#include "output/output_meters.h"

namespace qz {

struct AppContext;
struct MainWindow;

// One output's meter: peak and RMS bars, a peak hold of 1.5 s and a clip
// marker. Its accessible text value is the current peak in dBFS, one decimal
// ("-inf" for silence); assistive technology also gets it as a value (on the
// meter's scale, -60 to 0) and as the description "peak -20.0 dBFS", told at
// most four times a second.
class LevelMeter : public QWidget {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds kHold{1500};
    static constexpr std::chrono::milliseconds kPublishEvery{250};

    explicit LevelMeter(int output, QWidget* parent = nullptr);
    void show_level(OutputMeters::Level level,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    double peak_dbfs() const;
    bool clipped() const { return clip_; }
    QString value_text() const;
    // The peak last told to assistive technology, in dBFS on the meter's scale.
    double published_dbfs() const { return published_dbfs_; }
    QSize sizeHint() const override { return {22, 120}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    OutputMeters::Level level_;
    float hold_ = 0.0f;
    bool clip_ = false;
    std::chrono::steady_clock::time_point hold_since_{};
    std::chrono::steady_clock::time_point clip_since_{};
    QString published_text_ = QStringLiteral("-inf");
    double published_dbfs_ = -60.0;
    std::chrono::steady_clock::time_point published_at_{};
};

// Opens a new Speakers window (non-modal, a new one on every press) and
// returns it.
QWidget* open_speakers_window(AppContext& ctx, QWidget* main_window);

// Connects the "Speakers..." buttons of the Settings and Player tabs.
void connect_speakers_window(AppContext& ctx, MainWindow& window);

}  // namespace qz
