#include "app/speakers_window_qt.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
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
#include "output/routing.h"
#include "output/settings_save.h"
#include "output/speaker_check.h"
#include "widgets/menu_items_qt.h"
#include "widgets/secondary_window_qt.h"

namespace qz {

// ---------------------------------------------------------------------------
// Level meter

namespace {

constexpr double kFloorDb = -60.0;

double to_db(double linear) {
    return linear > 0.0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

// Height fraction of a level on the meter's scale (kFloorDb to 0 dBFS).
double scale_of(double linear) {
    const double db = to_db(linear);
    if (!(db > kFloorDb)) return 0.0;
    return std::min(1.0, (db - kFloorDb) / -kFloorDb);
}

// A meter as a screen reader reads it: a progress bar whose value is the
// peak in dBFS on the meter's scale, and whose description says it in words.
// Both are the last level published (a few times a second), so the two agree.
class LevelMeterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit LevelMeterAccessible(LevelMeter* meter)
        : QAccessibleWidget(meter, QAccessible::ProgressBar) {}
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return meter()->value_text();
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return meter()->published_dbfs(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 0.0; }
    QVariant minimumValue() const override { return kFloorDb; }
    QVariant minimumStepSize() const override { return 0.1; }

  private:
    LevelMeter* meter() const { return static_cast<LevelMeter*>(widget()); }
};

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
    static const bool installed = [] {
        QAccessible::installFactory(meter_accessible);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("level%1").arg(output));
    setAccessibleName(QStringLiteral("Level %1").arg(output));
    setAccessibleDescription(QStringLiteral("peak -inf dBFS"));
    setMinimumSize(16, 110);
}

void LevelMeter::show_level(OutputMeters::Level level, std::chrono::steady_clock::time_point now) {
    level_ = level;
    if (level.peak >= hold_ || now - hold_since_ > kHold) {
        hold_ = level.peak;
        hold_since_ = now;
    }
    // A sample at full scale: the marker stays lit for the hold time.
    if (level.peak >= 1.0f) {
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
            published_dbfs_ = std::isfinite(db) ? std::max(db, kFloorDb) : kFloorDb;
            setAccessibleDescription(QStringLiteral("peak %1 dBFS").arg(text));
            if (QAccessible::isActive()) {
                QAccessibleValueChangeEvent event(this, published_dbfs_);
                QAccessible::updateAccessibility(&event);
            }
        }
    }
}

double LevelMeter::peak_dbfs() const { return to_db(level_.peak); }

QString LevelMeter::value_text() const {
    const double db = peak_dbfs();
    if (!std::isfinite(db)) return QStringLiteral("-inf");
    return QString::number(db, 'f', 1);
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.fillRect(r, QColor(0x20, 0x20, 0x28));
    const int clip_h = 6;
    const QRect bar = r.adjusted(2, clip_h + 3, -2, -2);
    auto top_of = [&](double linear) {
        return bar.bottom() - static_cast<int>(std::lround(scale_of(linear) * bar.height()));
    };
    // Peak behind, RMS in front.
    const int peak_top = top_of(level_.peak);
    p.fillRect(QRect(QPoint(bar.left(), peak_top), bar.bottomRight()), QColor(0x3c, 0xb3, 0x71));
    const int rms_top = top_of(std::sqrt(std::max(0.0f, level_.mean_square)));
    p.fillRect(QRect(QPoint(bar.left() + 3, rms_top), QPoint(bar.right() - 3, bar.bottom())),
               QColor(0x1e, 0x6b, 0x3f));
    if (hold_ > 0.0f) {
        p.setPen(QColor(0xf5, 0xd0, 0x42));
        const int y = top_of(hold_);
        p.drawLine(bar.left(), y, bar.right(), y);
    }
    p.fillRect(QRect(r.left() + 2, r.top() + 2, r.width() - 3, clip_h),
               clip_ ? QColor(0xe0, 0x30, 0x30) : QColor(0x50, 0x30, 0x30));
}

// ---------------------------------------------------------------------------
// The picture of the layout

namespace {

// Where a speaker of a position stands in the picture, as fractions of the
// width and height.
QPointF place_of(SpeakerPosition p) {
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

class SpeakerPicture : public QWidget {
  public:
    SpeakerPicture(bool dark, QWidget* parent) : QWidget(parent), dark_(dark) {
        setObjectName("speakerpicture");
        setAccessibleName("Speaker layout");
        setMinimumWidth(360);
        setFixedHeight(250);
    }
    void set_routes(std::vector<ChannelRoute> routes) {
        routes_ = std::move(routes);
        update();
        describe();
    }
    void set_lit(int output) {
        if (output == lit_) return;
        lit_ = output;
        update();
        describe();
    }
    int lit() const { return lit_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = dark_ ? Qt::white : Qt::black;
        const QPointF centre(width() / 2.0, height() / 2.0);
        p.setPen(ink);
        p.drawEllipse(centre, 14, 14);
        p.drawText(QRectF(centre.x() - 40, centre.y() + 16, 80, 18), Qt::AlignCenter, "listener");
        const QSizeF box(92, 38);
        for (const ChannelRoute& r : routes_) {
            // Inside the widget whatever its size: the boxes' centres span
            // the room less half a box at each edge.
            const QPointF at = place_of(intended_position(r.channel));
            const double cx = box.width() / 2 + at.x() * (width() - box.width());
            const double cy = box.height() / 2 + at.y() * (height() - box.height());
            const QRectF rect(cx - box.width() / 2, cy - box.height() / 2, box.width(),
                              box.height());
            const bool lit = r.heard && r.output == lit_;
            if (!r.heard) {
                p.setPen(QPen(QColor(0x90, 0x90, 0x90), 1, Qt::DashLine));
                p.setBrush(Qt::NoBrush);
            } else {
                p.setPen(QPen(ink, 1));
                p.setBrush(lit ? QColor(0xf5, 0xd0, 0x42) : QColor(0x27, 0x7f, 0xbc));
            }
            p.drawRoundedRect(rect, 6, 6);
            p.setPen(!r.heard ? QColor(0x90, 0x90, 0x90) : lit ? Qt::black : Qt::white);
            const QString output =
                r.output < 0 ? QStringLiteral("-") : QStringLiteral("%1").arg(r.output + 1);
            const QString text =
                QStringLiteral("ch %1 \u2192 out %2\n%3")
                    .arg(r.channel + 1)
                    .arg(output)
                    .arg(r.heard ? QString::fromLatin1(position_name(intended_position(r.channel)))
                                 : QStringLiteral("absent"));
            p.drawText(rect, Qt::AlignCenter, text);
        }
    }

  private:
    // What the picture shows, for a screen reader: each speaker, its
    // output, and which one sounds, one line each.
    void describe() {
        QStringList lines;
        for (const ChannelRoute& r : routes_) {
            const QString speaker =
                QString::fromLatin1(position_name(intended_position(r.channel)));
            QString line = QStringLiteral("%1: channel %2").arg(speaker).arg(r.channel + 1);
            if (!r.heard || r.output < 0) {
                line += QStringLiteral(", absent");
            } else {
                line += QStringLiteral(" on output %1").arg(r.output + 1);
                if (r.output == lit_) line += QStringLiteral(", sounding");
            }
            lines << line;
        }
        const QString text = lines.join('\n');
        if (text != accessibleDescription()) setAccessibleDescription(text);
    }

    bool dark_;
    std::vector<ChannelRoute> routes_;
    int lit_ = -1;
};

// ---------------------------------------------------------------------------
// The window

constexpr int kMaxButtons = 8;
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
    bool operator==(const RoutingKey&) const = default;
};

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
        build();
        choose_on_item_action_within(this);
        list_device();
        load_editor();
        refresh_routing(true);
        // Opens at a size that shows every part (the routing rows unsquashed).
        resize(sizeHint().expandedTo(minimumSizeHint()));
        timer_.setInterval(33);  // about 30 Hz
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start();
        if (auto* save = main_->findChild<QPushButton*>("buttonsubmitchannel")) {
            // After Save's own handler (connected first): show what is now in
            // force.
            connect(save, &QPushButton::clicked, this, [this] {
                list_device();
                load_editor();
                refresh_routing(true);
            });
        }
    }

  protected:
    void closeEvent(QCloseEvent* event) override {
        check_.stop();
        QWidget::closeEvent(event);
    }

  private:
    QLabel* plain(const QString& text, const char* name = nullptr, bool bold = false) {
        QLabel* label = make_plain_label(this, name, text, bold);
        if (ctx_.ombrelvar == 1) label->setStyleSheet("color: #ffffff;");
        return label;
    }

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
        layout_menu_->setCurrentIndex(2);
        connect(layout_menu_, &QComboBox::currentIndexChanged, this,
                [this] { refresh_routing(true); });
        layout_row->addWidget(layout_menu_);
        layout_row->addStretch(1);
        top->addLayout(layout_row);
        picture_ = new SpeakerPicture(ctx_.ombrelvar == 1, this);
        top->addWidget(picture_);
        auto* buttons = new QHBoxLayout;
        for (int k = 0; k < kMaxButtons; ++k) {
            const QString name = QStringLiteral("Output %1").arg(k + 1);
            auto* b = new QPushButton(name, this);
            b->setObjectName(QStringLiteral("output%1").arg(k + 1));
            b->setAccessibleName(name);
            // A plain push button, so that a screen reader's Press plays as a
            // click does; the sounding one is lit by its colour instead.
            b->setProperty("lit", false);
            connect(b, &QPushButton::clicked, this, [this, k] { output_clicked(k); });
            buttons->addWidget(b);
            output_buttons_.push_back(b);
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
        connect(fold, &QCheckBox::toggled, this, [this](bool on) {
            ctx_.output.fold_down = on;
            refresh_routing(true);
        });
        walk_row->addWidget(fold);
        walk_row->addStretch(1);
        top->addLayout(walk_row);
        absent_label_ = plain("", "speakersabsent");
        absent_label_->setWordWrap(true);
        top->addWidget(absent_label_);
        failure_label_ = plain("", "speakersfailure");
        failure_label_->setWordWrap(true);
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
            meter_numbers_.push_back(static_cast<QLabel*>(meters->itemAtPosition(1, k)->widget()));
        }
        top->addLayout(meters);

        // Routing.
        top->addWidget(plain("Routing", nullptr, true));
        summary_label_ = plain("", "routingsummary");
        top->addWidget(summary_label_);
        routing_label_ = plain("", "routingview");
        routing_label_->setAccessibleName("Routing");  // its rows are its description
        top->addWidget(routing_label_);
        badge_ = plain("bit-exact", "bitexactbadge", true);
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
        map_count_->setCurrentIndex(2);
        connect(map_count_, &QComboBox::currentIndexChanged, this, [this] { load_editor(); });
        editor->addWidget(map_count_, 0, 1, 1, 2);
        for (int k = 0; k < 6; ++k) {
            const QString name = QStringLiteral("Channel %1 output").arg(k + 1);
            QLabel* label = plain(QStringLiteral("Channel %1 \u2192 output").arg(k + 1));
            auto* menu = new QComboBox(this);
            menu->setObjectName(QStringLiteral("mapchannel%1").arg(k + 1));
            menu->setAccessibleName(name);
            label->setBuddy(menu);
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
        connect(close, &QPushButton::clicked, this, &QWidget::close);
        top->addWidget(close, 0, Qt::AlignRight);
    }

    int layout_channels() const { return layout_menu_->currentData().toInt(); }

    // The current output device as the back end lists it now. A sound
    // server that does not answer holds a listing up to its time limit, so
    // it runs on a worker and the window says that the answer is awaited;
    // only the answer to the latest listing is shown.
    void list_device() {
        listed_choice_ = ctx_.output.devicechoice.load();
        listed_default_ = ctx_.output.default_device.load();
        device_label_->setText("Device: listing...");
        const unsigned asked = ++listings_;
        start_worker([&ctx = ctx_, self = QPointer<SpeakersWindow>(this), asked] {
            OutputInfo device;
            std::string failure;
            try {
                AudioBackend& backend = backend_in_use(ctx.output, ctx.mode);
                const std::vector<OutputInfo> all = backend.outputs();
                int index = current_output(ctx.output);
                if (index < 0) index = backend.default_output();
                if (index < 0 || static_cast<std::size_t>(index) >= all.size()) {
                    throw std::runtime_error("there is no output number " +
                                             std::to_string(index + 1));
                }
                device = all[static_cast<std::size_t>(index)];
            } catch (const std::exception& e) {
                failure = e.what();
            }
            QtUiBridge::post([self, asked, device, failure] {
                if (self && asked == self->listings_) self->show_device(device, failure);
            });
        });
    }

    void show_device(const OutputInfo& device, const std::string& failure) {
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
        refresh_routing(true);
    }

    int outputs_in_use() const { return std::clamp(device_.channels, 0, kMaxButtons); }

    RoutingKey routing_key() const {
        RoutingKey key;
        const OpenFileRecord record = ctx_.file.snapshot();
        key.path = record.filename0;
        key.channels = record.numchan00;
        key.bitdepth = record.bitdepth00;
        key.layout = layout_channels();
        key.engine =
            ctx_.controls.buffervar.load() != 0 ? EngineKind::Prebuffered : EngineKind::Streaming;
        key.chanmapper2 = ctx_.output.chanmapper2.load();
        key.map = routing_map_in_force(ctx_.output, ctx_.mode, key.engine, key.layout);
        key.volume = ctx_.playback.volumevar.load();
        key.device = current_output(ctx_.output);
        key.fold_down = ctx_.output.fold_down.load();
        return key;
    }

    // The routing view and the picture, from the values in force now. The
    // picture shows the layout; the view the open file (or, with none open,
    // a file of the layout's channel count).
    void refresh_routing(bool force) {
        RoutingKey key = routing_key();
        if (!force && key == shown_) return;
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
        const int outputs = device_.channels;
        const std::vector<ChannelRoute> layout_routes =
            staged_routes(key.map, key.layout, outputs, device_.positions, key.fold_down);
        picture_->set_routes(layout_routes);

        summary_label_->setText(
            QString::fromStdString(routing_summary(ctx_.mode, key.engine, key.chanmapper2)));
        const bool file_open = !key.path.empty();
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
                if (r.fold_gain != 1.0) levels_kept = false;
            }
        }
        routing_label_->setText(lines.join('\n'));
        if (routing_label_->accessibleDescription() != routing_label_->text()) {
            routing_label_->setAccessibleDescription(routing_label_->text());
        }
        badge_->setVisible(file_open && map && levels_kept &&
                           bit_exact(key.volume, static_cast<unsigned>(key.bitdepth)));

        // Buttons: one per output of the device (up to 8), and absent ones
        // for outputs the layout needs that the device does not have.
        // What the layout asks of the device, before any fold-down: outputs
        // it lacks are absent even when their channels are folded elsewhere.
        const std::vector<ChannelRoute> asked =
            key.fold_down ? staged_routes(key.map, key.layout, outputs, device_.positions, false)
                          : layout_routes;
        int needed = key.layout;
        for (const ChannelRoute& r : asked) needed = std::max(needed, r.output + 1);
        const int present = outputs_in_use();
        const int shown = std::min(kMaxButtons, std::max(present, needed));
        for (int k = 0; k < kMaxButtons; ++k) {
            QPushButton* b = output_buttons_[static_cast<std::size_t>(k)];
            b->setVisible(k < shown);
            b->setEnabled(k < present);
            b->setToolTip(k < present ? QString() : QStringLiteral("absent"));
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
        if (check_.sounding() == k || (check_.running() && lit_button_ == k)) {
            check_.stop();  // a second click
        } else {
            check_.start({k}, outputs_in_use());
        }
        lit_button_ = k;
    }

    // The button of the output that sounds is lit: coloured as its speaker
    // in the picture, and described so.
    void show_lit(QPushButton* b, bool lit) {
        if (b->property("lit").toBool() == lit) return;
        b->setProperty("lit", lit);
        b->setStyleSheet(lit ? QStringLiteral("background-color: #f5d042; color: #000000;")
                             : QString());
        b->setAccessibleDescription(lit ? QStringLiteral("sounding") : QString());
    }

    void walk_round() {
        std::vector<int> all;
        for (int k = 0; k < outputs_in_use(); ++k) all.push_back(k);
        lit_button_ = -1;
        check_.start(std::move(all), outputs_in_use());
    }

    // Levels, the lit speaker and the guided test's state, about 30 times a
    // second; the routing when what it depends on has changed.
    void tick() {
        const int sounding = check_.sounding();
        const bool checking = check_.running() || sounding >= 0;
        const OutputMeters* source = nullptr;
        if (checking) {
            source = &check_.meters();
        } else if (ctx_.playback.currentplay.load() == 1) {
            source = &ctx_.playback.meters;
        }
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k < meters_.size(); ++k) {
            OutputMeters::Level level;
            if (source && k < source->outputs()) level = source->level(k);
            meters_[k]->show_level(level, now);
        }
        picture_->set_lit(sounding);
        for (int k = 0; k < kMaxButtons; ++k) {
            show_lit(output_buttons_[static_cast<std::size_t>(k)], k == sounding);
        }
        const std::string failure = check_.take_failure();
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
            if (std::find(map.begin(), map.end(), output) != map.end()) {
                editor_label_->setText(QStringLiteral("Output %1 is chosen twice: each channel "
                                                      "needs an output of its own.")
                                           .arg(output + 1));
                return;
            }
            map.push_back(output);
        }
        const std::string text = map_menu_text(map);
        const char* menu_name = channels == 2 ? "option0" : channels == 4 ? "option1" : "option3";
        std::string& value = channels == 2   ? ctx_.controls.variablechannel1
                             : channels == 4 ? ctx_.controls.variablechannel
                                             : ctx_.controls.variablechannel3;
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
        save->click();
        editor_label_->setText(QStringLiteral("Applied %1 for %2.0 channels")
                                   .arg(QString::fromStdString(text))
                                   .arg(channels));
    }

    AppContext& ctx_;
    QWidget* main_;
    SpeakerCheck check_;
    QTimer timer_;
    OutputInfo device_;
    bool device_known_ = false;
    unsigned listings_ = 0;
    int listed_choice_ = 0;
    int listed_default_ = 0;
    RoutingKey shown_;
    int lit_button_ = -1;
    unsigned ticks_ = 0;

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
    QComboBox* map_count_ = nullptr;
    std::vector<QLabel*> map_labels_;
    std::vector<QComboBox*> map_menus_;
    QLabel* editor_label_ = nullptr;
};

}  // namespace

QWidget* open_speakers_window(AppContext& ctx, QWidget* main_window) {
    auto* window = new SpeakersWindow(ctx, main_window);
    window->show();
    return window;
}

void connect_speakers_window(AppContext& ctx, MainWindow& window) {
    for (const char* name : {"buttonspeakers", "buttonspeakersplayer"}) {
        if (auto* b = window.root->findChild<QPushButton*>(name)) {
            QObject::connect(b, &QPushButton::clicked, b,
                             [&ctx, root = window.root] { open_speakers_window(ctx, root); });
        }
    }
}

}  // namespace qz
