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
// marker. Its accessible value is the current peak in dBFS, one decimal
// ("-inf" for silence).
class LevelMeter : public QWidget {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds kHold{1500};

    explicit LevelMeter(int output, QWidget* parent = nullptr);
    void show_level(OutputMeters::Level level,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    double peak_dbfs() const;
    bool clipped() const { return clip_; }
    QString value_text() const;
    QSize sizeHint() const override { return {22, 120}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    OutputMeters::Level level_;
    float hold_ = 0.0f;
    bool clip_ = false;
    std::chrono::steady_clock::time_point hold_since_{};
    std::chrono::steady_clock::time_point clip_since_{};
};

// Opens a new Speakers window (non-modal, a new one on every press) and
// returns it.
QWidget* open_speakers_window(AppContext& ctx, QWidget* main_window);

// Connects the "Speakers..." buttons of the Settings and Player tabs.
void connect_speakers_window(AppContext& ctx, MainWindow& window);

}  // namespace qz
