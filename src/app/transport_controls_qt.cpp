#include "app/transport_controls_qt.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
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
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "app/main_window_qt.h"
#include "app/playback_controls_qt.h"
#include "base/context.h"
#include "playback/prebuffer_engine.h"
#include "playback/transport.h"
#include "widgets/coalesced_call_qt.h"

namespace qz {
namespace {

// When the clock is looked at: just after each second it shows turns over
// while a track plays, so the window sleeps between the seconds it redraws;
// soon after a jump or a stop was asked for, until the playback has made it;
// and whenever the playback's state or the open file changes (told by their
// notices), so that nothing is looked at on a timer while nothing plays.
constexpr int kAfterTheTurnMs = 5;
constexpr int kAfterAJumpMs = 40;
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
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
        // A style applied later may change the label's font, and so the
        // size it needs.
        elapsed_->installEventFilter(this);
        // The user's own moves seek: a drag once released, a click or a key
        // at once.
        connect(slider_, &QSlider::sliderReleased, this, [this] { seek_to_slider(); });
        connect(slider_, &QSlider::valueChanged, this, [this] {
            if (!refreshing_ && !slider_->isSliderDown()) seek_to_slider();
        });
        const auto listener = [this] { refresh_soon(); };
        keys_ = {ctx_.playback.notice.listen(listener), ctx_.file.notice.listen(listener)};
        refresh();
    }
    ~Transport() override {
        ctx_.playback.notice.forget(keys_[0]);
        ctx_.file.notice.forget(keys_[1]);
    }

    // A jump or a stop was asked for: show where it lands as soon as it has.
    void follow_jump() { timer_.start(kAfterAJumpMs); }

    void refresh() {
        // The length is worked out again after each open, also of the same
        // path: the file may have changed on disk in between.
        const std::uint64_t changes = ctx_.file.changes.load(std::memory_order_acquire);
        if (changes != changes_) {
            changes_ = changes;
            length_ = track_seconds(ctx_);
            fit_label();
        } else if (!fitted_) {
            // The label may have been polished before this object watched it.
            fit_label();
        }
        const double position = std::min(position_seconds(ctx_), length_);
        // Redrawn together, once a second when the label's text changes (and
        // at once after a jump): a styled window repaints what lies behind a
        // widget too, and redrawing the slider as its handle creeps on would
        // cost more CPU than the playback itself.
        const QString text =
            QString::fromStdString(clock_text(position) + " / " + clock_text(length_));
        const bool new_text = elapsed_->text() != text;
        if (new_text) {
            elapsed_->setText(text);
            // A screen reader reads the time from the descriptions (the
            // names say what the widgets are), told once a second at most.
            elapsed_->setAccessibleDescription(text);
            slider_->setAccessibleDescription(
                QString::fromStdString(clock_text(position) + " of " + clock_text(length_)));
        }
        refreshing_ = true;
        slider_->setMaximum(static_cast<int>(std::lround(length_ * 1000.0)));
        const int value = static_cast<int>(position * 1000.0);
        if (!slider_->isSliderDown() && (new_text || std::abs(value - slider_->value()) >= 1000)) {
            slider_->setValue(value);
        }
        refreshing_ = false;
        if (const int ms = next_look_ms(position); ms >= 0) {
            timer_.start(ms);
        } else {
            timer_.stop();
        }
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == elapsed_ && !fitting_ &&
            (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
             event->type() == QEvent::Polish || (event->type() == QEvent::Show && !fitted_))) {
            fit_label();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    // From any thread: refresh() on the UI thread, once for any number of
    // calls before it runs.
    void refresh_soon() { refresh_later_.request(); }

    // -1: not until a change is told.
    int next_look_ms(double position) const {
        if (transport_state(ctx_) == TransportState::Stopped) return -1;
        if (ctx_.playback.seek_to.load() >= 0 || ctx_.playback.stopper.load()) {
            return kAfterAJumpMs;
        }
        const double to_turn = std::floor(position) + 1.0 - position;
        return std::max(1, static_cast<int>(to_turn * 1000.0) + kAfterTheTurnMs);
    }

    // A label of fixed size, wide enough for any time of this track: its
    // text changes then redraw the label alone, where a label that asked
    // for a new size each second would lay out and redraw its whole column.
    void fit_label() {
        // Measured once the style has given the label its font (at the Polish
        // event, in eventFilter): measuring before would polish the whole window
        // early, and the look applied at start-up would polish it again.
        if (!elapsed_->testAttribute(Qt::WA_WState_Polished)) return;
        fitting_ = true;
        QString widest = QString::fromStdString(clock_text(length_) + " / " + clock_text(length_));
        const QFontMetrics metrics = elapsed_->fontMetrics();
        QChar widest_digit = '0';
        for (char d = '1'; d <= '9'; ++d) {
            if (metrics.horizontalAdvance(QChar(d)) > metrics.horizontalAdvance(widest_digit)) {
                widest_digit = QChar(d);
            }
        }
        for (QChar& c : widest) {
            if (c.isDigit()) c = widest_digit;
        }
        const QString shown = elapsed_->text();
        elapsed_->setMinimumSize(0, 0);
        elapsed_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        elapsed_->setText(widest);
        const QSize size = elapsed_->sizeHint();
        elapsed_->setText(shown);
        elapsed_->setFixedSize(size);
        fitting_ = false;
        fitted_ = true;
    }

    void seek_to_slider() {
        seekqolm(ctx_, slider_->value() / 1000.0);
        follow_jump();
    }

    AppContext& ctx_;
    QLabel* elapsed_;
    QSlider* slider_;
    QTimer timer_;
    // The open-file record's change count when length_ was taken; at first
    // one that the count never reaches.
    std::uint64_t changes_ = std::numeric_limits<std::uint64_t>::max();
    double length_ = 0.0;
    bool refreshing_ = false;
    bool fitting_ = false;
    bool fitted_ = false;
    CoalescedCall refresh_later_{this, [this] { refresh(); }};
    std::array<std::size_t, 2> keys_{};  // its listeners: the playback's and the open file's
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
    // Not marked opaque: the label leaves its background to the style, and an
    // opaque widget that paints no background keeps old pixels under new text.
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
    auto* transport = new Transport(ctx, elapsed, slider);

    if (auto* stop = window.root->findChild<QAbstractButton*>(QStringLiteral("buttonstop"))) {
        QObject::connect(stop, &QAbstractButton::clicked, transport,
                         [transport] { transport->follow_jump(); });
    }
    auto* toggle = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Space), window.root);
    QObject::connect(toggle, &QShortcut::activated, window.root, [&ctx, transport] {
        toggle_play_pause(ctx);
        transport->follow_jump();
    });
    auto* back = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Left), window.root);
    QObject::connect(back, &QShortcut::activated, window.root, [&ctx, transport] {
        seek_by(ctx, -kSeekStep);
        transport->follow_jump();
    });
    auto* ahead = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Right), window.root);
    QObject::connect(ahead, &QShortcut::activated, window.root, [&ctx, transport] {
        seek_by(ctx, kSeekStep);
        transport->follow_jump();
    });
}

}  // namespace qz
