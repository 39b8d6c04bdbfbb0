#include "app/transport_controls_qt.h"

#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QShortcut>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "app/main_window_qt.h"
#include "app/playback_controls_qt.h"
#include "base/context.h"
#include "playback/prebuffer_engine.h"
#include "playback/transport.h"

namespace qz {
namespace {

constexpr int kRefreshMs = 100;
constexpr double kSeekStep = 5.0;  // seconds, Ctrl+Left and Ctrl+Right

// A slider that jumps to where it is clicked, as position bars do, rather
// than a page towards it.
class PositionSlider : public QSlider {
  public:
    explicit PositionSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && maximum() > minimum()) {
            const int x = static_cast<int>(event->position().x());
            setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x, width()));
        }
        QSlider::mousePressEvent(event);
    }
};

// What the widgets show and how they follow the clock.
class Transport : public QObject {
  public:
    Transport(AppContext& ctx, QLabel* elapsed, QSlider* slider)
        : QObject(elapsed), ctx_(ctx), elapsed_(elapsed), slider_(slider) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { refresh(); });
        timer->start(kRefreshMs);
        // The user's own moves seek: a drag once released, a click or a key
        // at once.
        connect(slider_, &QSlider::sliderReleased, this, [this] { seek_to_slider(); });
        connect(slider_, &QSlider::valueChanged, this, [this] {
            if (!refreshing_ && !slider_->isSliderDown()) seek_to_slider();
        });
        refresh();
    }

    void refresh() {
        const std::string path = ctx_.file.snapshot().filename0;
        if (path != path_) {
            path_ = path;
            length_ = track_seconds(ctx_);
        }
        const double position = std::min(position_seconds(ctx_), length_);
        // Redrawn together, once a second when the label's text changes (and
        // at once after a jump): a styled window repaints what lies behind a
        // widget too, and redrawing the slider as its handle creeps on would
        // cost more CPU than the playback itself.
        const QString text =
            QString::fromStdString(clock_text(position) + " / " + clock_text(length_));
        const bool new_text = elapsed_->text() != text;
        if (new_text) elapsed_->setText(text);
        refreshing_ = true;
        slider_->setMaximum(static_cast<int>(std::lround(length_ * 1000.0)));
        const int value = static_cast<int>(position * 1000.0);
        if (!slider_->isSliderDown() && (new_text || std::abs(value - slider_->value()) >= 1000)) {
            slider_->setValue(value);
        }
        refreshing_ = false;
    }

  private:
    void seek_to_slider() { seekqolm(ctx_, slider_->value() / 1000.0); }

    AppContext& ctx_;
    QLabel* elapsed_;
    QSlider* slider_;
    std::string path_;
    double length_ = 0.0;
    bool refreshing_ = false;
};

}  // namespace

void toggle_play_pause(AppContext& ctx) {
    // As the Play button would, in the state the playback is in.
    switch (transport_state(ctx)) {
        case TransportState::Stopped:
            return press_play(ctx, PlayButtonState::Idle);
        case TransportState::Playing:
            return press_play(ctx, PlayButtonState::Playing);
        case TransportState::Paused:
            return press_play(ctx, PlayButtonState::Paused);
    }
}

void build_transport(AppContext& ctx, MainWindow& window) {
    QFrame* right = window.frametab32;
    if (!right || !window.root) return;
    // Under the status label, in the row of spacing that follows it.
    auto* box = new QWidget(right);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto* elapsed = new QLabel(box);
    elapsed->setObjectName("elapsedlabel");
    elapsed->setTextFormat(Qt::PlainText);
    elapsed->setAccessibleName("Elapsed time");
    column->addWidget(elapsed);
    auto* slider = new PositionSlider(box);
    slider->setObjectName("positionslider");
    slider->setAccessibleName("Position");
    slider->setRange(0, 0);
    slider->setSingleStep(static_cast<int>(kSeekStep * 1000));
    slider->setPageStep(static_cast<int>(kSeekStep * 1000));
    column->addWidget(slider);
    // Shown while a whole track is read into memory before it plays.
    auto* buffering = new QProgressBar(box);
    buffering->setObjectName(kBufferProgress);
    buffering->setRange(0, 100);
    buffering->setFormat("Buffering %p%");
    buffering->setAccessibleName("Buffering");
    buffering->hide();
    column->addWidget(buffering);
    add_to_column(right, box, 5);
    new Transport(ctx, elapsed, slider);

    auto* toggle = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Space), window.root);
    QObject::connect(toggle, &QShortcut::activated, window.root,
                     [&ctx] { toggle_play_pause(ctx); });
    auto* back = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Left), window.root);
    QObject::connect(back, &QShortcut::activated, window.root,
                     [&ctx] { seek_by(ctx, -kSeekStep); });
    auto* ahead = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Right), window.root);
    QObject::connect(ahead, &QShortcut::activated, window.root,
                     [&ctx] { seek_by(ctx, kSeekStep); });
}

}  // namespace qz
