/*
 * Runs a speaker-check window: a guided test that sounds each output of the current device, live
 * level meters, a picture of the chosen layout's speakers, a text view of how the open file's
 * channels reach the outputs, per-output trim and distance calibration, and an editor for free
 * channel maps. SpeakersWindow builds every widget once. The device is then listed on a worker,
 * and the answer, through show_device, fills the calibration boxes and calls refresh_routing,
 * which sets the picture, the routing rows, the badge and which output buttons are shown. A 33 ms
 * timer runs only while the window is shown: it feeds each LevelMeter from the test's or
 * playback's meters, lights the sounding speaker and button, and rebuilds the routing when its
 * RoutingKey changes or the device choice moves. LevelMeter and SpeakerPicture each install an
 * accessibility factory once, so screen readers read a meter as a progress bar in dBFS and each
 * speaker as a child of the picture.
 */
#include "app/speakers_window_qt.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/channel_menus_qt.h"
#include "app/main_widgets_qt.h"
#include "app/main_window_qt.h"
#include "app/ui_bridge_qt.h"
#include "base/console.h"
#include "base/context.h"
#include "base/resources.h"
#include "base/workers.h"
#include "format/qolm_channels.h"
#include "output/audio_backend.h"
#include "output/current_device.h"
#include "output/output_stage.h"
#include "output/persistent_settings.h"
#include "output/routing.h"
#include "output/settings_save.h"
#include "output/speaker_check.h"
#include "widgets/menu_items_qt.h"
#include "widgets/secondary_window_qt.h"

namespace qz {

// ---------------------------------------------------------------------------
// Level meter

namespace {

// The bottom of the meter's scale: any level at or below -60 dBFS draws an empty bar and is
// published to screen readers as -60.
constexpr double kFloorDb = -60.0;

// Linear amplitude to dBFS, with 1.0 as 0 dB; zero or a negative amplitude gives minus infinity
// instead of calling log10 on it.
double to_db(double linear) {
    return linear > 0.0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

// Height fraction of a level on the meter's scale (kFloorDb to 0 dBFS).
double scale_of(double linear) {
    // Worked example: 0.5 linear is about -6.02 dB, and (-6.02 + 60) / 60 is about 0.90 of the
    // height; 0.001 linear is -60 dB and gives 0.
    const double db = to_db(linear);
    // Written as a negated comparison so that minus infinity and the floor itself both give an
    // empty bar.
    if (!(db > kFloorDb)) return 0.0;
    // The cap keeps levels over full scale inside the bar: 2.0 linear is about +6 dB and still
    // draws exactly the full height.
    return std::min(1.0, (db - kFloorDb) / -kFloorDb);
}

// A meter as a screen reader reads it: a progress bar whose value is the
// peak in dBFS on the meter's scale, and whose description says it in words.
// Both are the last level published (a few times a second), so the two agree.
class LevelMeterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    // The meter is announced with the ProgressBar role; the value interface below supplies its
    // number and range.
    explicit LevelMeterAccessible(LevelMeter* meter)
        : QAccessibleWidget(meter, QAccessible::ProgressBar) {}
    // The value interface is this same object, so a tool that asks for a value reaches
    // currentValue and the range below.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    // The Value text is the same string as the number in the description, for example "-6.0", or
    // "-inf" for silence.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return meter()->value_text();
        return QAccessibleWidget::text(t);
    }
    // Uses the published figure, not the live peak, so the number a tool reads always matches the
    // last description, which is throttled.
    QVariant currentValue() const override { return meter()->published_dbfs(); }
    // The meter is read-only: a tool's attempt to set its value is ignored.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 0.0; }
    QVariant minimumValue() const override { return kFloorDb; }
    QVariant minimumStepSize() const override { return 0.1; }

  private:
    // widget() is the LevelMeter passed to the constructor, so this cast holds.
    LevelMeter* meter() const { return static_cast<LevelMeter*>(widget()); }
};

// Qt asks each installed factory for every object. This one answers only for the key
// "qz::LevelMeter" and an object that casts to LevelMeter; the nullptr it returns otherwise leaves
// every other widget to Qt's other factories and defaults.
QAccessibleInterface* meter_accessible(const QString& key, QObject* object) {
    if (key == QLatin1String("qz::LevelMeter")) {
        if (auto* meter = qobject_cast<LevelMeter*>(object)) {
            return new LevelMeterAccessible(meter);
        }
    }
    return nullptr;
}

}  // namespace

LevelMeter::LevelMeter(int output, QWidget* parent) : QWidget(parent) {
    // A function-local static is initialised once per process, so the first meter installs the
    // factory and later meters never install it again.
    static const bool installed = [] {
        QAccessible::installFactory(meter_accessible);
        return true;
    }();
    (void)installed;
    // output is 1-based here (build passes k + 1), which gives the names level1 to level8.
    setObjectName(QStringLiteral("level%1").arg(output));
    setAccessibleName(QStringLiteral("Level %1").arg(output));
    // Holds until the first publish in show_level replaces it.
    setAccessibleDescription(QStringLiteral("peak -inf dBFS"));
    setMinimumSize(16, 110);
}

// Called once per tick with the newest Level. It keeps the level, moves the hold marker and clip
// lamp, repaints, and at most a few times a second tells assistive technology.
void LevelMeter::show_level(OutputMeters::Level level, std::chrono::steady_clock::time_point now) {
    level_ = level;
    // The hold line rises at once to any peak that is as loud or louder, and falls to the current
    // peak only after kHold with no such peak. For example, a 0.8 followed by quieter peaks stays
    // at 0.8 until kHold has passed since the 0.8.
    if (level.peak >= hold_ || now - hold_since_ > kHold) {
        hold_ = level.peak;
        hold_since_ = now;
    }
    // A sample at full scale: the marker stays lit for the hold time.
    if (level.peak >= 1.0f) {
        // clip_since_ is renewed by every full-scale sample, so the lamp's hold time counts from
        // the last clip, not the first.
        clip_ = true;
        clip_since_ = now;
    } else if (clip_ && now - clip_since_ > kHold) {
        clip_ = false;
    }
    update();
    // Drawn each tick, told to assistive technology a few times a second
    // at most, and only when the told value changes.
    if (now - published_at_ >= kPublishEvery) {
        const QString text = value_text();
        if (text != published_text_) {
            published_text_ = text;
            published_at_ = now;
            const double db = peak_dbfs();
            // Clamped to the scale: a peak of minus infinity or -75 dB is published as -60, the
            // minimumValue given to screen readers.
            published_dbfs_ = std::isfinite(db) ? std::max(db, kFloorDb) : kFloorDb;
            setAccessibleDescription(QStringLiteral("peak %1 dBFS").arg(text));
            // The description is always kept current; the value-change event is built only when
            // some client is listening.
            if (QAccessible::isActive()) {
                QAccessibleValueChangeEvent event(this, published_dbfs_);
                QAccessible::updateAccessibility(&event);
            }
        }
    }
}

// The dBFS of the last Level's peak, minus infinity for silence.
double LevelMeter::peak_dbfs() const { return to_db(level_.peak); }

// One decimal place: a peak of 0.5 gives "-6.0".
QString LevelMeter::value_text() const {
    const double db = peak_dbfs();
    if (!std::isfinite(db)) return QStringLiteral("-inf");
    return QString::number(db, 'f', 1);
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Shrunk by one pixel so the right and bottom edges fall inside the widget.
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.fillRect(r, QColor(0x20, 0x20, 0x28));
    const int clip_h = 6;
    // The bar sits 2 px in from the sides and bottom, with the 6 px clip lamp and a 3 px gap above
    // it.
    const QRect bar = r.adjusted(2, clip_h + 3, -2, -2);
    // Pixel row of a level's top. With a bar 90 px high, 0.5 linear (about 0.90 of the scale) tops
    // out 81 px above the bar's bottom.
    auto top_of = [&](double linear) {
        return bar.bottom() - static_cast<int>(std::lround(scale_of(linear) * bar.height()));
    };
    // Peak behind, RMS in front.
    const int peak_top = top_of(level_.peak);
    p.fillRect(QRect(QPoint(bar.left(), peak_top), bar.bottomRight()), QColor(0x3c, 0xb3, 0x71));
    // RMS is the square root of the mean square, floored at zero before sqrt. The bar is drawn 3
    // px narrower on each side, so the wider peak bar stays visible around it.
    const int rms_top = top_of(std::sqrt(std::max(0.0f, level_.mean_square)));
    p.fillRect(QRect(QPoint(bar.left() + 3, rms_top), QPoint(bar.right() - 3, bar.bottom())),
               QColor(0x1e, 0x6b, 0x3f));
    // No line until some peak above zero has been held.
    if (hold_ > 0.0f) {
        p.setPen(QColor(0xf5, 0xd0, 0x42));
        const int y = top_of(hold_);
        p.drawLine(bar.left(), y, bar.right(), y);
    }
    // The lamp is bright red while clip_ holds and dim red otherwise, so it always marks its
    // place.
    p.fillRect(QRect(r.left() + 2, r.top() + 2, r.width() - 3, clip_h),
               clip_ ? QColor(0xe0, 0x30, 0x30) : QColor(0x50, 0x30, 0x30));
}

// ---------------------------------------------------------------------------
// The picture of the layout

namespace {

// Where a speaker of a position stands in the picture, as fractions of the
// width and height.
QPointF place_of(SpeakerPosition p) {
    // Front speakers go on the top row and rear ones on the bottom row, each at 0.2 and 0.8 of the
    // width; side speakers go at mid-height on the edges. Every other position is placed at the
    // centre, the listener's spot.
    switch (p) {
        case SpeakerPosition::FrontLeft:
            return {0.2, 0.0};
        case SpeakerPosition::FrontRight:
            return {0.8, 0.0};
        case SpeakerPosition::RearLeft:
            return {0.2, 1.0};
        case SpeakerPosition::RearRight:
            return {0.8, 1.0};
        case SpeakerPosition::SideLeft:
            return {0.0, 0.5};
        case SpeakerPosition::SideRight:
            return {1.0, 0.5};
        default:
            return {0.5, 0.5};
    }
}

// Draws the layout's routes around a listener and gives screen readers one child per speaker. The
// class has no Q_OBJECT, so its factory below finds it by object name instead of by class name.
class SpeakerPicture : public QWidget {
  public:
    SpeakerPicture(bool dark, QWidget* parent);
    // Deletes the registered speaker interfaces so that none outlive the picture.
    ~SpeakerPicture() override { forget_speakers(); }
    // The old speaker interfaces are dropped because index i may now be a different speaker.
    // ObjectReorder tells screen readers to fetch the children again.
    void set_routes(std::vector<ChannelRoute> routes) {
        routes_ = std::move(routes);
        forget_speakers();
        update();
        describe();
        if (QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::ObjectReorder);
            QAccessible::updateAccessibility(&event);
        }
    }
    // Called on every tick. The early return limits the repaint and the description rebuild to
    // real changes of the sounding output; -1 means none sounds.
    void set_lit(int output) {
        if (output == lit_) return;
        lit_ = output;
        update();
        describe();
    }
    int lit() const { return lit_; }

    // The speakers as a screen reader reads them: one child each, named by
    // its place, saying its channel and output.
    int speaker_count() const { return static_cast<int>(routes_.size()); }
    QString speaker_name(int i) const {
        // Named by the place the channel is meant for, not by the output it reaches.
        return QString::fromLatin1(position_name(intended_position(routes_[i].channel)));
    }
    // Worked example: channel 0 routed to output 2 while output 2 sounds gives "channel 1 on
    // output 3, sounding". A channel that is unheard or has no output gives "channel 1, absent".
    QString speaker_text(int i) const {
        const ChannelRoute& r = routes_[i];
        QString text = QStringLiteral("channel %1").arg(r.channel + 1);
        if (!r.heard || r.output < 0) return text + QStringLiteral(", absent");
        text += QStringLiteral(" on output %1").arg(r.output + 1);
        if (r.output == lit_) text += QStringLiteral(", sounding");
        return text;
    }
    QRectF speaker_rect(int i) const {
        const QSizeF box(92, 38);
        // Inside the widget whatever its size: the boxes' centres span the
        // room less half a box at each edge.
        const QPointF at = place_of(intended_position(routes_[i].channel));
        // Worked example at 360 x 250: a front-left box has cx = 46 + 0.2 * 268 = 99.6 and cy = 19
        // + 0 * 212 = 19, so it spans x from 53.6 to 145.6 and y from 0 to 38.
        const double cx = box.width() / 2 + at.x() * (width() - box.width());
        const double cy = box.height() / 2 + at.y() * (height() - box.height());
        return {cx - box.width() / 2, cy - box.height() / 2, box.width(), box.height()};
    }
    QAccessibleInterface* speaker_accessible(int i);

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = dark_ ? Qt::white : Qt::black;
        const QPointF centre(width() / 2.0, height() / 2.0);
        p.setPen(ink);
        // The listener is a circle at the centre, labelled underneath.
        p.drawEllipse(centre, 14, 14);
        p.drawText(QRectF(centre.x() - 40, centre.y() + 16, 80, 18), Qt::AlignCenter, "listener");
        for (int i = 0; i < speaker_count(); ++i) {
            const ChannelRoute& r = routes_[i];
            const QRectF rect = speaker_rect(i);
            // A speaker is lit only when it is heard and its output is the one sounding.
            const bool lit = r.heard && r.output == lit_;
            // Unheard speakers are drawn as a dashed grey outline with no fill; heard ones are
            // filled yellow when lit and blue otherwise.
            if (!r.heard) {
                p.setPen(QPen(QColor(0x90, 0x90, 0x90), 1, Qt::DashLine));
                p.setBrush(Qt::NoBrush);
            } else {
                p.setPen(QPen(ink, 1));
                p.setBrush(lit ? QColor(0xf5, 0xd0, 0x42) : QColor(0x27, 0x7f, 0xbc));
            }
            p.drawRoundedRect(rect, 6, 6);
            // Text is grey for an absent speaker, black on the yellow fill and white on the blue.
            p.setPen(!r.heard ? QColor(0x90, 0x90, 0x90) : lit ? Qt::black : Qt::white);
            const QString output =
                r.output < 0 ? QStringLiteral("-") : QStringLiteral("%1").arg(r.output + 1);
            const QString text = QStringLiteral("ch %1 \u2192 out %2\n%3")
                                     .arg(r.channel + 1)
                                     .arg(output)
                                     .arg(r.heard ? speaker_name(i) : QStringLiteral("absent"));
            p.drawText(rect, Qt::AlignCenter, text);
        }
    }

  private:
    // What the picture shows, for a screen reader: each speaker, its
    // output, and which one sounds, one line each.
    void describe() {
        // The description is set only when it changes, so repeated calls raise no new change for
        // screen readers.
        QStringList lines;
        for (int i = 0; i < speaker_count(); ++i) {
            lines << speaker_name(i) + QStringLiteral(": ") + speaker_text(i);
        }
        const QString text = lines.join('\n');
        if (text != accessibleDescription()) setAccessibleDescription(text);
    }
    // The speakers' accessible objects live in Qt's registry; they are made
    // again when the layout changes.
    void forget_speakers() {
        // An id of zero is a slot that was sized in speaker_accessible but never registered.
        for (QAccessible::Id id : speaker_ids_) {
            if (id) QAccessible::deleteAccessibleInterface(id);
        }
        speaker_ids_.clear();
    }

    // Chooses white ink instead of black for the lines and the listener label.
    bool dark_;
    std::vector<ChannelRoute> routes_;
    // Runs parallel to routes_ once any child has been asked for; 0 marks a speaker whose
    // interface has not been made yet.
    std::vector<QAccessible::Id> speaker_ids_;
    int lit_ = -1;
};

// One speaker of the picture: not a widget of its own, so its accessible
// object answers from the picture.
class SpeakerAccessible : public QAccessibleInterface {
  public:
    // picture_ is a QPointer, so once the picture is deleted isValid turns false and every query
    // answers empty.
    SpeakerAccessible(SpeakerPicture* picture, int index) : picture_(picture), index_(index) {}
    // Also false for an index past the current route count.
    bool isValid() const override { return picture_ && index_ < picture_->speaker_count(); }
    // A speaker has no QObject of its own; everything it answers comes from the picture.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        // The speaker's window is the native window of the picture's top-level widget.
        return picture_ ? picture_->window()->windowHandle() : nullptr;
    }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        // The parent is the picture's own interface, which the picture factory below supplies.
        return picture_ ? QAccessible::queryAccessibleInterface(picture_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name) return picture_->speaker_name(index_);
        if (t == QAccessible::Description) return picture_->speaker_text(index_);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    // Qt expects screen coordinates, so the picture-local box is mapped to global coordinates and
    // keeps its size.
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect local = picture_->speaker_rect(index_).toRect();
        return QRect(picture_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override {
        QAccessible::State st;
        // Hidden exactly when the picture is gone or not visible.
        st.invisible = !picture_ || !picture_->isVisible();
        return st;
    }

  private:
    QPointer<SpeakerPicture> picture_;
    int index_;
};

// Makes each speaker's interface on first request and keeps its id, so every later call returns
// the same pointer. Once registered, the interface belongs to Qt's registry and is freed only
// through forget_speakers.
QAccessibleInterface* SpeakerPicture::speaker_accessible(int i) {
    if (i < 0 || i >= speaker_count()) return nullptr;
    // Sizes the id list again after set_routes has cleared it, or when the route count differs.
    if (speaker_ids_.size() != routes_.size()) speaker_ids_.assign(routes_.size(), 0);
    if (!speaker_ids_[i]) {
        speaker_ids_[i] = QAccessible::registerAccessibleInterface(new SpeakerAccessible(this, i));
    }
    return QAccessible::accessibleInterface(speaker_ids_[i]);
}

// The picture reads as a Graphic whose children are its speakers, counted by route.
class SpeakerPictureAccessible : public QAccessibleWidget {
  public:
    explicit SpeakerPictureAccessible(SpeakerPicture* picture)
        : QAccessibleWidget(picture, QAccessible::Graphic) {}
    int childCount() const override { return picture()->speaker_count(); }
    QAccessibleInterface* child(int i) const override { return picture()->speaker_accessible(i); }
    // Found by pointer identity; asking for each child in turn can register interfaces up to the
    // match.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i) {
            if (picture()->speaker_accessible(i) == child) return i;
        }
        return -1;
    }
    // Turns a screen point into picture coordinates and returns the first speaker whose box holds
    // it. Positions placed at the centre can overlap, and then the earlier route wins.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = picture()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < childCount(); ++i) {
            if (picture()->speaker_rect(i).contains(local)) return picture()->speaker_accessible(i);
        }
        return nullptr;
    }

  private:
    SpeakerPicture* picture() const { return static_cast<SpeakerPicture*>(widget()); }
};

// Matches the object name set in SpeakerPicture's constructor, then confirms the type with
// dynamic_cast; a widget with that name but of another type gets nullptr.
QAccessibleInterface* picture_accessible(const QString&, QObject* object) {
    if (object && object->objectName() == QLatin1String("speakerpicture")) {
        if (auto* picture = dynamic_cast<SpeakerPicture*>(object)) {
            return new SpeakerPictureAccessible(picture);
        }
    }
    return nullptr;
}

SpeakerPicture::SpeakerPicture(bool dark, QWidget* parent) : QWidget(parent), dark_(dark) {
    // Installed once per process, as the meter's factory is.
    static const bool installed = [] {
        QAccessible::installFactory(picture_accessible);
        return true;
    }();
    (void)installed;
    setObjectName("speakerpicture");
    setAccessibleName("Speaker layout");
    // Together these give the 360 x 250 room used in speaker_rect's worked example.
    setMinimumWidth(360);
    setFixedHeight(250);
}

// ---------------------------------------------------------------------------
// The window

constexpr int kMaxButtons = 8;
// The speaker counts offered by both the layout menu and the map-count menu; each item carries its
// count as data, so index 2 is 6.0.
constexpr int kLayouts[] = {2, 4, 6};

// What the routing view depends on; the view is rebuilt when it changes.
struct RoutingKey {
    std::string path;
    std::uint64_t channels = 0;
    std::uint64_t bitdepth = 0;
    int layout = 0;
    EngineKind engine = EngineKind::Streaming;
    bool chanmapper2 = false;
    std::optional<std::vector<int>> map;
    double volume = 1.0;
    int device = -2;
    bool fold_down = true;
    std::uint64_t rate = 0;
    bool operator==(const RoutingKey&) const = default;
};

// A separate top-level window owned by the main window. It is deleted when closed
// (WA_DeleteOnClose), and the destructor stops the level watching.
class SpeakersWindow : public QWidget {
  public:
    SpeakersWindow(AppContext& ctx, QWidget* main_window)
        : QWidget(main_window, Qt::Window), ctx_(ctx), main_(main_window), check_(ctx) {
        setObjectName("speakerswindow");
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle("Speakers");
        colour_secondary_window(this, ctx.ombrelvar);
        const QPixmap icon(QString::fromStdString(resource_path("QolmZarnoico2.png")));
        if (!icon.isNull()) setWindowIcon(QIcon(icon));
        close_on_escape(this);
        // build comes first because the calls after it write into its widgets. The device answer
        // arrives later through show_device, so this first refresh runs with no device known.
        build();
        choose_on_item_action_soon(this);
        list_device();
        load_editor();
        refresh_routing(true);
        // Opens at a size that shows every part (the routing rows unsquashed).
        resize(sizeHint().expandedTo(minimumSizeHint()));
        // Calibration is kept a moment after the last change, not at each
        // step of a box.
        keep_timer_.setSingleShot(true);
        // Every change restarts this single-shot timer in calibration_changed, so keep_calibration
        // runs once, 300 ms after the last change.
        keep_timer_.setInterval(300);
        connect(&keep_timer_, &QTimer::timeout, this, [this] { keep_calibration(ctx_); });
        // Started and stopped by showEvent and hideEvent, not here.
        timer_.setInterval(33);  // about 30 Hz, while shown (see showEvent)
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        // Looked up by object name in the main window; if no such button is found, the window is
        // never told about a Save.
        if (auto* save = main_->findChild<QPushButton*>("buttonsubmitchannel")) {
            // After Save's own handler (connected first): show what is now in
            // force.
            connect(save, &QPushButton::clicked, this, [this] {
                // The same three steps as at construction, so the window shows the settings Save
                // has just put in force.
                list_device();
                load_editor();
                refresh_routing(true);
            });
        }
    }

    // watch ignores a call that changes nothing, so this only switches measuring off when a hide
    // event has not already done so.
    ~SpeakersWindow() override { watch(false); }

  protected:
    void closeEvent(QCloseEvent* event) override {
        // Ends any test, and if a calibration keep is still pending it runs now, before the window
        // is deleted, so the last edits are kept.
        check_.stop();
        if (keep_timer_.isActive()) {
            keep_timer_.stop();
            keep_calibration(ctx_);
        }
        QWidget::closeEvent(event);
    }
    // The meters are measured and looked at only while they can be seen:
    // hidden or minimised, the window neither wakes nor costs the audio
    // side its level sums.
    void showEvent(QShowEvent* event) override {
        // Switches measuring on and starts ticking; hideEvent undoes both in the reverse order.
        watch(true);
        timer_.start();
        QWidget::showEvent(event);
    }
    void hideEvent(QHideEvent* event) override {
        timer_.stop();
        watch(false);
        QWidget::hideEvent(event);
    }

  private:
    // Text is white when ombrelvar is 1, the same test that draws the speaker picture with white
    // ink.
    QLabel* plain(const QString& text, const char* name = nullptr, bool bold = false) {
        QLabel* label = make_plain_label(this, name, text, bold);
        if (ctx_.ombrelvar == 1) label->setStyleSheet("color: #ffffff;");
        return label;
    }

    // The accessible name is the button's own text.
    QPushButton* button(const QString& text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setAccessibleName(text);
        return b;
    }

    void build() {
        auto* top = new QVBoxLayout(this);
        device_label_ = plain("", "speakersdevice");
        top->addWidget(device_label_);

        // Guided test.
        top->addWidget(plain("Speaker test", nullptr, true));
        auto* layout_row = new QHBoxLayout;
        QLabel* layout_label = plain("Layout:");
        layout_row->addWidget(layout_label);
        layout_menu_ = new QComboBox(this);
        layout_label->setBuddy(layout_menu_);
        layout_menu_->setObjectName("speakerslayout");
        layout_menu_->setAccessibleName("Layout");
        for (int n : kLayouts) layout_menu_->addItem(QStringLiteral("%1.0").arg(n), n);
        // Selected before the signal is connected, so building fires no refresh of its own.
        layout_menu_->setCurrentIndex(2);
        connect(layout_menu_, &QComboBox::currentIndexChanged, this,
                [this] { refresh_routing(true); });
        layout_row->addWidget(layout_menu_);
        layout_row->addStretch(1);
        top->addLayout(layout_row);
        picture_ = new SpeakerPicture(ctx_.ombrelvar == 1, this);
        top->addWidget(picture_);
        // Each output's test button, with its calibration under it.
        auto* buttons = new QGridLayout;
        for (int k = 0; k < kMaxButtons; ++k) {
            const QString name = QStringLiteral("Output %1").arg(k + 1);
            auto* b = new QPushButton(name, this);
            b->setObjectName(QStringLiteral("output%1").arg(k + 1));
            b->setAccessibleName(name);
            // A plain push button, so that a screen reader's Press plays as a
            // click does; the sounding one is lit by its colour instead.
            b->setProperty("lit", false);
            // k is the 0-based output index that output_clicked receives.
            connect(b, &QPushButton::clicked, this, [this, k] { output_clicked(k); });
            buttons->addWidget(b, 0, k);
            output_buttons_.push_back(b);
            add_calibration(buttons, k);
        }
        top->addLayout(buttons);
        auto* walk_row = new QHBoxLayout;
        QPushButton* walk = button("Walk round", "walkround");
        connect(walk, &QPushButton::clicked, this, [this] { walk_round(); });
        walk_row->addWidget(walk);
        QPushButton* stop = button("Stop", "speakersstop");
        connect(stop, &QPushButton::clicked, this, [this] { check_.stop(); });
        walk_row->addWidget(stop);
        // Fewer outputs than the file's channels: fold its pairs onto them.
        auto* fold = new QCheckBox("Fold down", this);
        fold->setObjectName("folddown");
        fold->setAccessibleName("Fold down");
        fold->setChecked(ctx_.output.fold_down.load());
        // The choice takes effect at once in the shared output settings and is shown in the
        // routing immediately.
        connect(fold, &QCheckBox::toggled, this, [this](bool on) {
            ctx_.output.fold_down = on;
            refresh_routing(true);
        });
        walk_row->addWidget(fold);
        // Bypasses the trims and distances without losing them.
        auto* calibration = new QCheckBox("Calibration on/off", this);
        calibration->setObjectName("calibrationon");
        calibration->setAccessibleName("Calibration on/off");
        calibration->setChecked(ctx_.output.calibration.on());
        connect(calibration, &QCheckBox::toggled, this, [this](bool on) {
            // Turning calibration on or off goes through calibration_changed, so the delays, the
            // routing and the kept file follow it.
            ctx_.output.calibration.set_on(on);
            calibration_changed();
        });
        walk_row->addWidget(calibration);
        walk_row->addStretch(1);
        top->addLayout(walk_row);
        absent_label_ = plain("", "speakersabsent");
        absent_label_->setWordWrap(true);
        top->addWidget(absent_label_);
        failure_label_ = plain("", "speakersfailure");
        failure_label_->setWordWrap(true);
        // Red text marks a test that failed to play.
        failure_label_->setStyleSheet("color: #e03030;");
        top->addWidget(failure_label_);

        // Levels.
        top->addWidget(plain("Levels", nullptr, true));
        auto* meters = new QGridLayout;
        for (int k = 0; k < kMaxButtons; ++k) {
            auto* m = new LevelMeter(k + 1, this);
            meters->addWidget(m, 0, k, Qt::AlignHCenter);
            meters->addWidget(plain(QString::number(k + 1)), 1, k, Qt::AlignHCenter);
            meters_.push_back(m);
            // The number label was added inline, so it is fetched back from the grid to be shown
            // or hidden with its meter.
            meter_numbers_.push_back(static_cast<QLabel*>(meters->itemAtPosition(1, k)->widget()));
        }
        top->addLayout(meters);

        // Routing.
        top->addWidget(plain("Routing", nullptr, true));
        summary_label_ = plain("", "routingsummary");
        top->addWidget(summary_label_);
        routing_label_ = plain("", "routingview");
        // The name stays fixed; refresh_routing copies the rows into the description.
        routing_label_->setAccessibleName("Routing");  // its rows are its description
        top->addWidget(routing_label_);
        headroom_label_ = plain("", "calibrationheadroom");
        top->addWidget(headroom_label_);
        badge_ = plain("bit-exact", "bitexactbadge", true);
        // Shown only when refresh_routing finds playback unaltered.
        badge_->setStyleSheet(
            "color: #ffffff; background-color: #2e8b57; border-radius: 4px; padding: 2px 6px;");
        top->addWidget(badge_, 0, Qt::AlignLeft);

        // Free channel map.
        top->addWidget(plain("Channel map", nullptr, true));
        auto* editor = new QGridLayout;
        QLabel* map_for = plain("Map for:");
        editor->addWidget(map_for, 0, 0);
        map_count_ = new QComboBox(this);
        map_for->setBuddy(map_count_);
        map_count_->setObjectName("mapcount");
        map_count_->setAccessibleName("Map for");
        for (int n : kLayouts) map_count_->addItem(QStringLiteral("%1.0").arg(n), n);
        // The default is 6.0, the same as the layout menu.
        map_count_->setCurrentIndex(2);
        // Changing the count reloads the menus from the saved map for that count.
        connect(map_count_, &QComboBox::currentIndexChanged, this, [this] { load_editor(); });
        editor->addWidget(map_count_, 0, 1, 1, 2);
        // Six channel menus in three rows of two pairs: channel k goes in row 1 + k / 2 and
        // columns (k % 2) * 2 and the one after it. For example k = 3 lands in row 2, columns 2
        // and 3.
        for (int k = 0; k < 6; ++k) {
            const QString name = QStringLiteral("Channel %1 output").arg(k + 1);
            QLabel* label = plain(QStringLiteral("Channel %1 \u2192 output").arg(k + 1));
            auto* menu = new QComboBox(this);
            menu->setObjectName(QStringLiteral("mapchannel%1").arg(k + 1));
            menu->setAccessibleName(name);
            label->setBuddy(menu);
            // A menu's index is the 0-based output: item "1" is index 0.
            for (int o = 1; o <= kMaxMapOutput; ++o) menu->addItem(QString::number(o));
            editor->addWidget(label, 1 + k / 2, (k % 2) * 2);
            editor->addWidget(menu, 1 + k / 2, (k % 2) * 2 + 1);
            map_labels_.push_back(label);
            map_menus_.push_back(menu);
        }
        top->addLayout(editor);
        auto* apply_row = new QHBoxLayout;
        QPushButton* apply = button("Apply", "mapapply");
        connect(apply, &QPushButton::clicked, this, [this] { apply_map(); });
        apply_row->addWidget(apply);
        editor_label_ = plain("", "mapstatus");
        apply_row->addWidget(editor_label_, 1);
        top->addLayout(apply_row);

        auto* close = button("Close window", "speakersclose");
        close->setProperty("class", "outlined");
        // Closing goes through closeEvent, which stops the test and keeps pending calibration.
        connect(close, &QPushButton::clicked, this, &QWidget::close);
        top->addWidget(close, 0, Qt::AlignRight);
    }

    // Trim, distance and the delay they give, in column k under output k's
    // button.
    void add_calibration(QGridLayout* grid, int k) {
        auto* trim = new QDoubleSpinBox(this);
        trim->setObjectName(QStringLiteral("trim%1").arg(k + 1));
        trim->setAccessibleName(QStringLiteral("Trim %1").arg(k + 1));
        // The limits are held in half decibels and the box shows decibels, hence the halving.
        trim->setRange(kTrimLowHalfDb / 2.0, kTrimHighHalfDb / 2.0);
        trim->setSingleStep(0.5);
        trim->setDecimals(1);
        trim->setSuffix(" dB");
        trim->setToolTip(QStringLiteral("Trim of output %1").arg(k + 1));
        auto* distance = new QDoubleSpinBox(this);
        distance->setObjectName(QStringLiteral("distance%1").arg(k + 1));
        distance->setAccessibleName(QStringLiteral("Distance %1").arg(k + 1));
        // The limit is held in centimetres and the box shows metres.
        distance->setRange(0.0, kDistanceHighCm / 100.0);
        distance->setSingleStep(0.01);
        distance->setDecimals(2);
        distance->setSuffix(" m");
        distance->setToolTip(
            QStringLiteral("Distance of output %1 to the listening place").arg(k + 1));
        QLabel* delay = plain("", nullptr);
        delay->setObjectName(QStringLiteral("delay%1").arg(k + 1));
        for (QDoubleSpinBox* box : {trim, distance}) {
            // Half steps of a trim are kept whole, so 0.25 typed becomes 0.5.
            connect(box, &QDoubleSpinBox::valueChanged, this, [this] { calibration_edited(); });
        }
        // Column k holds the button in row 0, the trim in row 1, the distance in row 2 and the
        // delay in row 3.
        grid->addWidget(trim, 1, k);
        grid->addWidget(distance, 2, k);
        grid->addWidget(delay, 3, k, Qt::AlignHCenter);
        trims_.push_back(trim);
        distances_.push_back(distance);
        delays_.push_back(delay);
    }

    // The boxes show the kept calibration of the device listed now.
    void load_calibration() {
        // The blockers stop these setValue calls from firing calibration_edited, which would write
        // the values back and restart the keep timer for a mere load.
        const DeviceCalibration c = ctx_.output.calibration.get(device_.name);
        for (int k = 0; k < kMaxButtons; ++k) {
            const auto i = static_cast<std::size_t>(k);
            const QSignalBlocker quiet_trim(trims_[i]);
            const QSignalBlocker quiet_distance(distances_[i]);
            // Stored half decibels become dB and centimetres become metres.
            trims_[i]->setValue(c.trim(k) / 2.0);
            distances_[i]->setValue(c.distance(k) / 100.0);
        }
        show_delays();
    }

    // A box changed: the device's calibration is what the boxes say, in
    // force at once (a playback follows it) and kept shortly after.
    void calibration_edited() {
        // With no listed device the edits have no device to belong to, so they are dropped.
        if (!device_known_) return;
        DeviceCalibration c = ctx_.output.calibration.get(device_.name);
        // Only the device's outputs, at most 8, are read from the boxes.
        const int outputs = std::clamp(device_.channels, 0, kMaxButtons);
        // The vectors grow to the output count but never shrink, so values for outputs past this
        // device's count stay as kept.
        c.trim_half_db.resize(static_cast<std::size_t>(
                                  std::max<int>(outputs, static_cast<int>(c.trim_half_db.size()))),
                              0);
        c.distance_cm.resize(static_cast<std::size_t>(
                                 std::max<int>(outputs, static_cast<int>(c.distance_cm.size()))),
                             0);
        for (int k = 0; k < outputs; ++k) {
            const auto i = static_cast<std::size_t>(k);
            // lround rounds half away from zero: 1.5 dB becomes 3 half-decibels and 1.23 m becomes
            // 123 cm.
            c.trim_half_db[i] = static_cast<int>(std::lround(trims_[i]->value() * 2.0));
            c.distance_cm[i] = static_cast<int>(std::lround(distances_[i]->value() * 100.0));
        }
        // Nothing but zeros is no calibration: the file keeps no entry.
        const bool zeros =
            std::all_of(c.trim_half_db.begin(), c.trim_half_db.end(),
                        [](int v) { return v == 0; }) &&
            std::all_of(c.distance_cm.begin(), c.distance_cm.end(), [](int v) { return v == 0; });
        ctx_.output.calibration.set(device_.name, zeros ? DeviceCalibration{} : c);
        calibration_changed();
    }

    // Shared by box edits and the on/off box: refreshes the delays and the routing, then restarts
    // the keep timer.
    void calibration_changed() {
        show_delays();
        refresh_routing(true);
        keep_timer_.start();
    }

    // The rate delays are counted at: the open file's, else CD's.
    int delay_rate() const {
        const std::uint64_t rate = ctx_.file.snapshot().samplerate00;
        // A rate outside 1 to 1,000,000 Hz, including no file open, falls back to 44100.
        return rate > 0 && rate <= 1000000 ? static_cast<int>(rate) : 44100;
    }

    // Shows the three boxes only for the device's outputs, at most 8. Each delay is shown in
    // milliseconds and frames, and is 0 while calibration is off. For example 441 frames at 44100
    // Hz reads "10.00 ms".
    void show_delays() {
        const DeviceCalibration c = ctx_.output.calibration.get(device_.name);
        const bool on = ctx_.output.calibration.on();
        const int rate = delay_rate();
        const int outputs = std::clamp(device_.channels, 0, kMaxButtons);
        for (int k = 0; k < kMaxButtons; ++k) {
            const auto i = static_cast<std::size_t>(k);
            const bool present = k < outputs;
            trims_[i]->setVisible(present);
            distances_[i]->setVisible(present);
            delays_[i]->setVisible(present);
            if (!present) continue;
            const int frames = on ? delay_frames(c, k, device_.channels, rate) : 0;
            delays_[i]->setText(QStringLiteral("%1 ms\n%2 frames")
                                    .arg(1000.0 * frames / rate, 0, 'f', 2)
                                    .arg(frames));
        }
    }

    // The item data: 2, 4 or 6.
    int layout_channels() const { return layout_menu_->currentData().toInt(); }

    // The current output device as the back end lists it now. A sound
    // server that does not answer holds a listing up to its time limit, so
    // it runs on a worker and the window says that the answer is awaited;
    // only the answer to the latest listing is shown.
    void list_device() {
        // The choice as it stands at listing, so that tick can tell when it moves.
        listed_choice_ = ctx_.output.devicechoice.load();
        listed_default_ = ctx_.output.default_device.load();
        device_label_->setText("Device: listing...");
        // Each listing takes a new number; show_device is reached only for the number that is
        // still the latest.
        const unsigned asked = ++listings_;
        // The window is captured as a QPointer, so the answer can tell whether the window still
        // exists.
        start_worker([&ctx = ctx_, self = QPointer<SpeakersWindow>(this), asked] {
            OutputInfo device;
            std::string failure;
            try {
                AudioBackend& backend = backend_in_use(ctx.output, ctx.mode);
                const std::vector<OutputInfo> all = backend.outputs();
                int index = current_output(ctx.output);
                // A negative current output means the back end's default is used.
                if (index < 0) index = backend.default_output();
                // An index outside the listing becomes the failure text with a 1-based number; for
                // example an index of -1 reads "there is no output number 0".
                if (index < 0 || static_cast<std::size_t>(index) >= all.size()) {
                    throw std::runtime_error("there is no output number " +
                                             std::to_string(index + 1));
                }
                device = all[static_cast<std::size_t>(index)];
            } catch (const std::exception& e) {
                failure = e.what();
            }
            // The answer is posted through QtUiBridge and dropped if the window is gone or a newer
            // listing has started.
            QtUiBridge::post([self, asked, device, failure] {
                if (self && asked == self->listings_) self->show_device(device, failure);
            });
        });
    }

    void show_device(const OutputInfo& device, const std::string& failure) {
        // Known only when there is no failure text; on failure the device falls back to a default
        // OutputInfo, so nothing from an earlier listing lingers.
        device_known_ = failure.empty();
        device_ = device_known_ ? device : OutputInfo{};
        if (device_known_) {
            device_label_->setText(QStringLiteral("Device: %1 (%2 outputs)")
                                       .arg(QString::fromStdString(device_.name))
                                       .arg(device_.channels));
        } else {
            device_label_->setText(
                QStringLiteral("No output device: %1").arg(QString::fromStdString(failure)));
        }
        load_calibration();
        refresh_routing(true);
        // The outputs and routing rows come with the listing: the window
        // grows to show them whole (and keeps any size the user gave it).
        resize(size().expandedTo(sizeHint()));
    }

    // The device's output count, clamped to the 0 to 8 buttons.
    int outputs_in_use() const { return std::clamp(device_.channels, 0, kMaxButtons); }

    RoutingKey routing_key() const {
        RoutingKey key;
        const OpenFileRecord record = ctx_.file.snapshot();
        key.path = record.filename0;
        key.channels = record.numchan00;
        key.bitdepth = record.bitdepth00;
        key.layout = layout_channels();
        // A nonzero buffervar means the Prebuffered engine; zero means Streaming.
        key.engine =
            ctx_.controls.buffervar.load() != 0 ? EngineKind::Prebuffered : EngineKind::Streaming;
        key.chanmapper2 = ctx_.output.chanmapper2.load();
        key.map = routing_map_in_force(ctx_.output, ctx_.mode, key.engine, key.layout);
        key.volume = ctx_.playback.volumevar.load();
        key.device = current_output(ctx_.output);
        key.fold_down = ctx_.output.fold_down.load();
        key.rate = record.samplerate00;
        return key;
    }

    // The routing view and the picture, from the values in force now. The
    // picture shows the layout; the view the open file (or, with none open,
    // a file of the layout's channel count).
    void refresh_routing(bool force) {
        RoutingKey key = routing_key();
        if (!force && key == shown_) return;
        // When a newly opened file has 2, 4 or 6 channels, the layout menu follows it. Its index
        // change calls this again with force, and because shown_.path already matches, that call
        // goes straight to building the view and cannot loop.
        if (key.path != shown_.path &&
            (key.channels == 2 || key.channels == 4 || key.channels == 6)) {
            // A file was opened: the picture follows its channel count.
            const int index = layout_menu_->findData(static_cast<int>(key.channels));
            if (index >= 0 && index != layout_menu_->currentIndex()) {
                shown_.path = key.path;
                layout_menu_->setCurrentIndex(index);  // refreshes again
                return;
            }
        }
        shown_ = key;
        // The raw device count, not clamped to the buttons, so routes past output 8 are still
        // described.
        const int outputs = device_.channels;
        const std::vector<ChannelRoute> layout_routes =
            staged_routes(key.map, key.layout, outputs, device_.positions, key.fold_down);
        picture_->set_routes(layout_routes);

        summary_label_->setText(
            QString::fromStdString(routing_summary(ctx_.mode, key.engine, key.chanmapper2)));
        const bool file_open = !key.path.empty();
        // With no file open the text view describes a file of the layout's channel count.
        const int channels = file_open ? static_cast<int>(key.channels) : key.layout;
        // Only a count that plays has routes to show: any other is named and
        // refused, never walked channel by channel.
        const std::optional<std::vector<int>> map =
            qolm::playable_channels(key.channels) || !file_open
                ? routing_map_in_force(ctx_.output, ctx_.mode, key.engine, channels)
                : std::nullopt;
        QStringList lines;
        lines << (file_open ? QStringLiteral("Open file: %1 channels").arg(channels)
                            : QStringLiteral("No file open: a %1-channel file").arg(channels));
        bool levels_kept = true;
        if (!map) {
            lines << QStringLiteral("A file of %1 channels is not played").arg(channels);
        } else {
            for (const ChannelRoute& r :
                 staged_routes(map, channels, outputs, device_.positions, key.fold_down)) {
                lines << QString::fromStdString(route_text(r, outputs));
                // Any route whose fold gain differs from 1 changes the levels, which withholds the
                // bit-exact badge.
                if (r.fold_gain != 1.0) levels_kept = false;
            }
        }
        routing_label_->setText(lines.join('\n'));
        if (routing_label_->accessibleDescription() != routing_label_->text()) {
            routing_label_->setAccessibleDescription(routing_label_->text());
        }
        // Calibration in force changes the samples; its headroom is what a
        // raised trim takes off every output.
        const DeviceCalibration calibration = ctx_.output.calibration.get(device_.name);
        // Calibration counts only when it is switched on and differs from neutral.
        const bool calibrated = ctx_.output.calibration.on() && !calibration.neutral();
        const double headroom = calibrated ? headroom_db(calibration) : 0.0;
        headroom_label_->setText(
            !calibrated      ? QStringLiteral("Calibration: none in force")
            : headroom > 0.0 ? QStringLiteral("Calibration headroom: -%1 dB on every output")
                                   .arg(headroom, 0, 'f', 1)
                             : QStringLiteral("Calibration headroom: none"));
        // The delays depend on the file's rate, so they are shown again only when it changes.
        if (key.rate != shown_rate_) {
            shown_rate_ = key.rate;
            show_delays();
        }
        // The badge needs an open, played file with unchanged levels, no calibration, and
        // bit_exact true for its volume and bit depth.
        badge_->setVisible(file_open && map && levels_kept && !calibrated &&
                           bit_exact(key.volume, static_cast<unsigned>(key.bitdepth)));

        // Buttons: one per output of the device (up to 8), and absent ones
        // for outputs the layout needs that the device does not have.
        // What the layout asks of the device, before any fold-down: outputs
        // it lacks are absent even when their channels are folded elsewhere.
        const std::vector<ChannelRoute> asked =
            key.fold_down ? staged_routes(key.map, key.layout, outputs, device_.positions, false)
                          : layout_routes;
        // Worked example: a 6.0 layout that needs output indices up to 5 gives needed = 6. With a
        // 2-output device, 6 buttons show, only the first 2 are enabled, and outputs 3 to 6 carry
        // the tooltip "absent".
        int needed = key.layout;
        for (const ChannelRoute& r : asked) needed = std::max(needed, r.output + 1);
        const int present = outputs_in_use();
        const int shown = std::min(kMaxButtons, std::max(present, needed));
        for (int k = 0; k < kMaxButtons; ++k) {
            QPushButton* b = output_buttons_[static_cast<std::size_t>(k)];
            b->setVisible(k < shown);
            b->setEnabled(k < present);
            b->setToolTip(k < present ? QString() : QStringLiteral("absent"));
            // Meters and their numbers appear only for outputs that exist.
            meters_[static_cast<std::size_t>(k)]->setVisible(k < present);
            meter_numbers_[static_cast<std::size_t>(k)]->setVisible(k < present);
        }
        if (!device_known_) {
            absent_label_->setText("No outputs can be tested.");
        } else {
            absent_label_->setText(QString::fromStdString(
                absent_outputs_text(outputs, absent_outputs(asked, outputs))));
        }
    }

    void output_clicked(int k) {
        // A second click stops the test: either this output is sounding, or the test still runs
        // after this button was the last one clicked (for example before it has begun to sound).
        if (check_.sounding() == k || (check_.running() && lit_button_ == k)) {
            check_.stop();  // a second click
        } else {
            check_.start({k}, outputs_in_use());
        }
        // Remembered so that a second click can be recognised even before the output sounds.
        lit_button_ = k;
    }

    // The button of the output that sounds is lit: coloured as its speaker
    // in the picture, and described so.
    void show_lit(QPushButton* b, bool lit) {
        // Runs for every button on each tick; the early return leaves the style and description
        // untouched unless the state changes.
        if (b->property("lit").toBool() == lit) return;
        b->setProperty("lit", lit);
        b->setStyleSheet(lit ? QStringLiteral("background-color: #f5d042; color: #000000;")
                             : QString());
        b->setAccessibleDescription(lit ? QStringLiteral("sounding") : QString());
    }

    void walk_round() {
        std::vector<int> all;
        // Every output of the device, at most 8, in order from the first.
        for (int k = 0; k < outputs_in_use(); ++k) all.push_back(k);
        // No single button owns the walk, so only the output that is sounding stops it when
        // clicked.
        lit_button_ = -1;
        check_.start(std::move(all), outputs_in_use());
    }

    // Turns level measuring on or off in both the playback meters and the test's meters together,
    // and ignores a repeat of the current state.
    void watch(bool on) {
        if (on == watching_) return;
        watching_ = on;
        ctx_.playback.meters.watch_levels(on);
        check_.meters().watch_levels(on);
    }

    // Levels, the lit speaker and the guided test's state, about 30 times a
    // second; the routing when what it depends on has changed.
    void tick() {
        const int sounding = check_.sounding();
        const bool checking = check_.running() || sounding >= 0;
        const OutputMeters* source = nullptr;
        // While a test runs its meters take precedence; otherwise playback's meters are used when
        // currentplay is 1, and with neither the meters get default Levels.
        if (checking) {
            source = &check_.meters();
        } else if (ctx_.playback.currentplay.load() == 1) {
            source = &ctx_.playback.meters;
        }
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k < meters_.size(); ++k) {
            OutputMeters::Level level;
            // Outputs beyond the source's count get a default Level.
            if (source && k < source->outputs()) level = source->level(k);
            meters_[k]->show_level(level, now);
        }
        picture_->set_lit(sounding);
        for (int k = 0; k < kMaxButtons; ++k) {
            show_lit(output_buttons_[static_cast<std::size_t>(k)], k == sounding);
        }
        const std::string failure = check_.take_failure();
        // The failure text is cleared only while a test runs, so a failure stays visible after the
        // test ends until the next one starts.
        if (!failure.empty()) {
            failure_label_->setText(
                QStringLiteral("The test could not play: %1").arg(QString::fromStdString(failure)));
        } else if (checking) {
            failure_label_->setText("");
        }
        // Another device chosen: a guided test still sounding on the old one
        // tells nothing about the new one, so it ends now, not when its walk
        // would have.
        if (ctx_.output.devicechoice.load() != listed_choice_ ||
            ctx_.output.default_device.load() != listed_default_) {
            if (checking) check_.stop();
            list_device();
            refresh_routing(true);
        } else if (++ticks_ % 10 == 0) {
            refresh_routing(false);
        }
    }

    int map_channels() const { return map_count_->currentData().toInt(); }

    // The editor shows the saved map of its channel count.
    void load_editor() {
        const int channels = map_channels();
        const std::vector<int> map =
            channel_map_for(ctx_.output, channels).value_or(std::vector<int>{});
        for (int k = 0; k < 6; ++k) {
            const bool used = k < channels;
            map_labels_[static_cast<std::size_t>(k)]->setVisible(used);
            QComboBox* menu = map_menus_[static_cast<std::size_t>(k)];
            menu->setVisible(used);
            // The saved entry is the menu index, which is the output index. Without a saved map,
            // the menus keep their current choices.
            if (used && static_cast<std::size_t>(k) < map.size())
                menu->setCurrentIndex(map[static_cast<std::size_t>(k)]);
        }
    }

    // Apply: the map goes into the Settings tab's menu of its channel count
    // (shown there as "custom" when it is none of the entries), then Save
    // puts it in force as it does any menu choice.
    void apply_map() {
        const int channels = map_channels();
        std::vector<int> map;
        for (int k = 0; k < channels; ++k) {
            const int output = map_menus_[static_cast<std::size_t>(k)]->currentIndex();
            // Each channel needs its own output: the map {0, 1, 1} stops at channel 3 with "Output
            // 2 is chosen twice".
            if (std::find(map.begin(), map.end(), output) != map.end()) {
                editor_label_->setText(QStringLiteral("Output %1 is chosen twice: each channel "
                                                      "needs an output of its own.")
                                           .arg(output + 1));
                return;
            }
            map.push_back(output);
        }
        const std::string text = map_menu_text(map);
        // The 2-, 4- and 6-channel maps go to option0, option1 and option3 respectively; any other
        // count is treated as 6.
        const char* menu_name = channels == 2 ? "option0" : channels == 4 ? "option1" : "option3";
        std::string& value = channels == 2   ? ctx_.controls.variablechannel1
                             : channels == 4 ? ctx_.controls.variablechannel
                                             : ctx_.controls.variablechannel3;
        // When the Settings menu exists the map is shown there; otherwise the controls string is
        // written directly.
        if (auto* menu = main_->findChild<QComboBox*>(menu_name)) {
            show_map_in_menu(menu, text);
        } else {
            value = text;
        }
        auto* save = main_->findChild<QPushButton*>("buttonsubmitchannel");
        if (!save) {
            editor_label_->setText("The Settings tab's Save button is missing.");
            return;
        }
        // The click runs Save's own handler, then this window's handler from the constructor,
        // which lists the device and refreshes the editor and the routing.
        save->click();
        editor_label_->setText(QStringLiteral("Applied %1 for %2.0 channels")
                                   .arg(QString::fromStdString(text))
                                   .arg(channels));
    }

    AppContext& ctx_;
    QWidget* main_;
    // The guided test: it sounds outputs and has meters of its own.
    SpeakerCheck check_;
    QTimer timer_;
    QTimer keep_timer_;
    std::uint64_t shown_rate_ = 0;
    OutputInfo device_;
    bool device_known_ = false;
    // The number of the latest listing; answers carrying an older number are dropped.
    unsigned listings_ = 0;
    int listed_choice_ = 0;
    int listed_default_ = 0;
    // The key of the view now shown; refresh_routing(false) skips the rebuild while it still
    // matches.
    RoutingKey shown_;
    // The last output button clicked, or -1 after Walk round.
    int lit_button_ = -1;
    unsigned ticks_ = 0;
    bool watching_ = false;  // the meters' levels are measured for this window

    QLabel* device_label_ = nullptr;
    QComboBox* layout_menu_ = nullptr;
    SpeakerPicture* picture_ = nullptr;
    std::vector<QPushButton*> output_buttons_;
    QLabel* absent_label_ = nullptr;
    QLabel* failure_label_ = nullptr;
    std::vector<LevelMeter*> meters_;
    std::vector<QLabel*> meter_numbers_;
    QLabel* summary_label_ = nullptr;
    QLabel* routing_label_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* headroom_label_ = nullptr;
    std::vector<QDoubleSpinBox*> trims_;
    std::vector<QDoubleSpinBox*> distances_;
    std::vector<QLabel*> delays_;
    QComboBox* map_count_ = nullptr;
    std::vector<QLabel*> map_labels_;
    std::vector<QComboBox*> map_menus_;
    QLabel* editor_label_ = nullptr;
};

}  // namespace

// Every call makes and shows a new window owned by main_window.
QWidget* open_speakers_window(AppContext& ctx, QWidget* main_window) {
    auto* window = new SpeakersWindow(ctx, main_window);
    window->show();
    return window;
}

void connect_speakers_window(AppContext& ctx, MainWindow& window) {
    // Both buttons open the window. Each connection uses its button as context, so it ends with
    // the button, and each click opens another window.
    for (const char* name : {"buttonspeakers", "buttonspeakersplayer"}) {
        if (auto* b = window.root->findChild<QPushButton*>(name)) {
            QObject::connect(b, &QPushButton::clicked, b,
                             [&ctx, root = window.root] { open_speakers_window(ctx, root); });
        }
    }
}

}  // namespace qz
