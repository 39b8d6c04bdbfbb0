#include "app/mpris_qt.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QCryptographicHash>
#include <QDBusAbstractAdaptor>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "app/actions_qt.h"
#include "app/file_drop_qt.h"
#include "base/console.h"
#include "base/context.h"
#include "format/open_qolm.h"
#include "format/regular_file.h"
#include "playback/playback_control.h"
#include "playback/queue_actions.h"
#include "playback/transport.h"

namespace qz {
namespace {

constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr double kMicro = 1e6;

QString qs(const std::string& text) { return QString::fromStdString(text); }

qlonglong to_us(double seconds) { return static_cast<qlonglong>(std::llround(seconds * kMicro)); }

// The leading number of a tag text ("7", "07/12"), or -1 when it has none.
int leading_number(const std::string& text) {
    int n = 0, digits = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || digits == 9) break;
        n = n * 10 + (c - '0');
        ++digits;
    }
    return digits == 0 ? -1 : n;
}

// The volume menu's entry nearest to `volume` (0..1): the menu has steps of
// a fifth.
std::string nearest_volume_entry(double volume) {
    const long step = std::lround(std::clamp(volume, 0.0, 1.0) * 5.0);
    return std::to_string(step * 20) + "%";
}

// " (the bus's own words)", or nothing when the bus gave none.
QString bus_words(const QDBusConnection& bus) {
    const QString m = bus.lastError().message();
    return m.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m);
}

}  // namespace

// org.mpris.MediaPlayer2: who the player is and what it offers.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktop_entry)
    Q_PROPERTY(bool CanQuit READ yes)
    Q_PROPERTY(bool CanRaise READ yes)
    Q_PROPERTY(bool HasTrackList READ no)
    Q_PROPERTY(QStringList SupportedUriSchemes READ uri_schemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ mime_types)

  public:
    explicit MprisRootAdaptor(Mpris* owner) : QDBusAbstractAdaptor(owner), owner_(owner) {}

    QString identity() const { return QStringLiteral("qolm zarno"); }
    QString desktop_entry() const { return QStringLiteral("qolm-zarno"); }
    bool yes() const { return true; }
    bool no() const { return false; }
    QStringList uri_schemes() const { return {QStringLiteral("file")}; }
    QStringList mime_types() const { return {QStringLiteral("audio/x-qolm")}; }

  public slots:
    void Raise() { owner_->raise(); }
    void Quit() { owner_->quit(); }

  private:
    Mpris* owner_;
};

// org.mpris.MediaPlayer2.Player: the transport, the open track and the volume.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playback_status)
    Q_PROPERTY(double Rate READ rate WRITE set_rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE set_volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ can_go_next)
    Q_PROPERTY(bool CanGoPrevious READ can_go_previous)
    Q_PROPERTY(QString LoopStatus READ loop_status WRITE set_loop_status)
    Q_PROPERTY(bool Shuffle READ shuffle WRITE set_shuffle)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ yes)
    Q_PROPERTY(bool CanControl READ yes)

  public:
    MprisPlayerAdaptor(Mpris* owner, QDBusConnection* bus)
        : QDBusAbstractAdaptor(owner), owner_(owner), bus_(bus) {}

    QString playback_status() const { return owner_->playback_status(); }
    QVariantMap metadata() const { return owner_->metadata(); }
    qlonglong position() const { return owner_->position_us(); }
    double volume() const { return owner_->volume(); }
    void set_volume(double v) { owner_->set_volume(v); }
    // The Player plays at its own speed only; a client may still write the
    // rate, and that changes nothing, except a rate of 0, which the media
    // controls' rules make a Pause.
    double rate() const { return 1.0; }
    void set_rate(double r) {
        if (r == 0.0) owner_->pause();
    }
    bool yes() const { return true; }
    bool no() const { return false; }
    bool can_go_next() const { return owner_->can_go_next(); }
    bool can_go_previous() const { return owner_->can_go_previous(); }
    QString loop_status() const { return owner_->loop_status(); }
    void set_loop_status(const QString& s) { owner_->set_loop_status(s); }
    bool shuffle() const { return owner_->shuffle(); }
    void set_shuffle(bool on) { owner_->set_shuffle(on); }

  public slots:
    void Next() { owner_->next(); }
    void Previous() { owner_->previous(); }
    void Pause() { owner_->pause(); }
    void PlayPause() { owner_->play_pause(); }
    void Stop() { owner_->stop(); }
    void Play() { owner_->play(); }
    void Seek(qlonglong Offset) { owner_->seek(Offset); }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
        owner_->set_position(TrackId.path(), Position);
    }
    void OpenUri(const QString& Uri, const QDBusMessage& message) {
        QString why;
        if (owner_->open_uri(Uri, &why)) return;
        message.setDelayedReply(true);
        bus_->send(message.createErrorReply(QDBusError::InvalidArgs, why));
    }

  signals:
    void Seeked(qlonglong Position);

  private:
    Mpris* owner_;
    QDBusConnection* bus_;
};

MprisActions default_mpris_actions(AppContext& ctx, QWidget* root) {
    MprisActions a;
    a.play = [&ctx] { request_play(ctx); };
    a.stop = [&ctx] { request_stop(ctx); };
    // A file the desktop opens plays at once (the old playback stops first).
    // A file that cannot be opened is told in a box after the reply: a media
    // controller does not wait on the user.
    a.open = [&ctx, root](const std::string& path) {
        if (const auto refused = open_from_outside(ctx, path)) {
            QTimer::singleShot(0, root,
                               [&ctx, text = *refused] { ctx.ui->show_message("Error", text); });
            return;
        }
        play_when_stopped(ctx, path);
    };
    a.raise = [root] {
        if (!root) return;
        root->setWindowState(root->windowState() & ~Qt::WindowMinimized);
        root->show();
        root->raise();
        root->activateWindow();
    };
    a.quit = [root] {
        if (root) root->close();
    };
    return a;
}

Mpris::Mpris(AppContext& ctx, QWidget* root, MprisActions actions)
    : ctx_(ctx), root_(root), actions_(std::move(actions)) {
    new MprisRootAdaptor(this);
    player_ = new MprisPlayerAdaptor(this, &bus_);
}

Mpris::~Mpris() {
    if (!registered_) return;
    // No change told from here on reaches this object.
    ctx_.playback.notice.forget(listening_[0]);
    ctx_.file.notice.forget(listening_[1]);
    ctx_.queue.notice.forget(listening_[2]);
    bus_.unregisterService(QString::fromLatin1(kMprisService));
    bus_.unregisterObject(QString::fromLatin1(kMprisPath));
}

bool Mpris::start(QDBusConnection bus, QString* why) {
    bus_ = bus;
    const QString path = QString::fromLatin1(kMprisPath);
    const QString service = QString::fromLatin1(kMprisService);
    if (!bus_.isConnected()) {
        *why = QStringLiteral("no D-Bus session bus") + bus_words(bus_);
        return false;
    }
    // A message larger than what libdbus lets a connection hold unread stops
    // it reading until that message is freed; the message is freed here, on
    // the window's thread, and libdbus then asks Qt to read again from this
    // thread, which Qt refuses ("Socket notifiers cannot be enabled or
    // disabled from another thread"): the bus would be deaf for good after
    // one huge call. The bus daemon bounds every message already, so the
    // connection holds whatever it delivers.
    if (auto* connection = static_cast<DBusConnection*>(bus_.internalPointer())) {
        dbus_connection_set_max_received_size(connection, std::numeric_limits<long>::max());
    }
    if (!bus_.registerObject(path, this)) {
        *why = QStringLiteral("cannot export %1").arg(path) + bus_words(bus_);
        return false;
    }
    if (!bus_.registerService(service)) {
        *why = QStringLiteral("the bus name %1 is taken").arg(service) + bus_words(bus_);
        bus_.unregisterObject(path);
        return false;
    }
    registered_ = true;
    // What the bus hears first is the state now; each change told from here
    // on is announced.
    const auto listener = [this] { poll_soon(); };
    listening_ = {ctx_.playback.notice.listen(listener), ctx_.file.notice.listen(listener),
                  ctx_.queue.notice.listen(listener)};
    last_status_ = playback_status();
    last_queue_ = queue_properties();
    metadata_changes_ = ctx_.file.changes.load(std::memory_order_acquire);
    last_metadata_ = metadata();
    last_volume_ = volume();
    return true;
}

void Mpris::poll_soon() { poll_later_.request(); }

QString Mpris::playback_status() const {
    switch (transport_state(ctx_)) {
        case TransportState::Playing:
            return QStringLiteral("Playing");
        case TransportState::Paused:
            return QStringLiteral("Paused");
        case TransportState::Stopped:
            break;
    }
    return QStringLiteral("Stopped");
}

QString Mpris::track_id() const {
    const std::string path = ctx_.file.snapshot().filename0;
    if (path.empty()) return QString::fromLatin1(kNoTrack);
    // An object path allows only [A-Za-z0-9_] in its elements, so the id is
    // a digest of the path rather than the path itself.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(path), QCryptographicHash::Sha1);
    return QStringLiteral("/org/qolm_zarno/track/t") + QString::fromLatin1(digest.toHex().left(16));
}

QVariantMap Mpris::metadata() const {
    const OpenFileRecord r = ctx_.file.snapshot();
    QVariantMap m;
    if (r.filename0.empty()) return m;
    m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(track_id())));
    if (r.samplerate00 > 0) {
        const auto us = static_cast<qlonglong>(track_frames(ctx_) * 1000000ULL / r.samplerate00);
        m.insert(QStringLiteral("mpris:length"), us);
    }
    m.insert(QStringLiteral("xesam:url"),
             QUrl::fromLocalFile(QFileInfo(qs(r.filename0)).absoluteFilePath())
                 .toString(QUrl::FullyEncoded));
    if (!r.trackname.empty()) m.insert(QStringLiteral("xesam:title"), qs(r.trackname));
    if (!r.artistname.empty())
        m.insert(QStringLiteral("xesam:artist"), QStringList{qs(r.artistname)});
    if (!r.albumname.empty()) m.insert(QStringLiteral("xesam:album"), qs(r.albumname));
    if (const int n = leading_number(r.tracknum); n >= 0)
        m.insert(QStringLiteral("xesam:trackNumber"), n);
    // The tag holds a year; clients read a full ISO 8601 date-time, so the
    // year stands as its first moment.
    if (const int year = leading_number(r.yearnum);
        year >= 0 && year <= 9999 && std::to_string(year).size() == r.yearnum.size()) {
        m.insert(QStringLiteral("xesam:contentCreated"),
                 QStringLiteral("%1-01-01T00:00:00Z").arg(year, 4, 10, QLatin1Char('0')));
    }
    return m;
}

qlonglong Mpris::position_us() const { return to_us(position_seconds(ctx_)); }

double Mpris::volume() const { return ctx_.playback.volumevar.load(); }

void Mpris::play() {
    switch (transport_state(ctx_)) {
        case TransportState::Stopped:
            // With no file open there is nothing to play.
            if (!ctx_.file.snapshot().filename0.empty()) actions_.play();
            break;
        case TransportState::Paused:
            pausetime(ctx_, 0);
            break;
        case TransportState::Playing:
            break;
    }
}

void Mpris::pause() {
    if (transport_state(ctx_) == TransportState::Playing) pausetime(ctx_, 1);
}

void Mpris::play_pause() {
    if (transport_state(ctx_) == TransportState::Playing) {
        pausetime(ctx_, 1);
    } else {
        play();
    }
}

void Mpris::stop() { actions_.stop(); }

bool Mpris::can_go_next() const { return ctx_.queue.peek_next().has_value(); }
bool Mpris::can_go_previous() const { return !ctx_.queue.empty(); }
void Mpris::next() { queue_next(ctx_); }
void Mpris::previous() { queue_previous(ctx_); }
QString Mpris::loop_status() const {
    return QString::fromLatin1(loop_mode_name(ctx_.queue.loop()));
}
void Mpris::set_loop_status(const QString& status) {
    if (const auto mode = parse_loop_mode(status.toStdString())) ctx_.queue.set_loop(*mode);
}
QVariantMap Mpris::queue_properties() const {
    return {{QStringLiteral("CanGoNext"), can_go_next()},
            {QStringLiteral("CanGoPrevious"), can_go_previous()},
            {QStringLiteral("LoopStatus"), loop_status()},
            {QStringLiteral("Shuffle"), shuffle()}};
}
bool Mpris::shuffle() const { return ctx_.queue.shuffle(); }
void Mpris::set_shuffle(bool on) { ctx_.queue.set_shuffle(on); }

void Mpris::announce_seek(double seconds) {
    const double end = track_seconds(ctx_);
    emit player_->Seeked(to_us(std::clamp(seconds, 0.0, std::max(0.0, end))));
}

void Mpris::seek(qlonglong offset_us) {
    if (transport_state(ctx_) == TransportState::Stopped) return;
    const double target = position_seconds(ctx_) + static_cast<double>(offset_us) / kMicro;
    seekqolm(ctx_, target);
    announce_seek(target);
}

void Mpris::set_position(const QString& id, qlonglong position) {
    // A position for another track, before the start or past the end is stale
    // or wrong: the call is ignored.
    if (transport_state(ctx_) == TransportState::Stopped || id != track_id()) return;
    const double seconds = static_cast<double>(position) / kMicro;
    if (position < 0 || seconds > track_seconds(ctx_)) return;
    seekqolm(ctx_, seconds);
    announce_seek(seconds);
}

bool Mpris::open_uri(const QString& uri, QString* why) {
    // Refused before it is parsed, and not repeated in the reply: a URI of
    // megabytes would hold the window up and flood the bus on its way back.
    if (uri.size() > kLongestUri) {
        *why = QStringLiteral("the URI is too long (%1 characters; at most %2)")
                   .arg(uri.size())
                   .arg(kLongestUri);
        return false;
    }
    std::string reason;
    const std::optional<std::string> path = local_file_path(QUrl(uri), &reason);
    if (!path) {
        *why = qs(reason);
        return false;
    }
    const QString shown = QFile::decodeName(QByteArray::fromStdString(*path));
    // The user hears of a file that cannot be opened too, after the reply.
    const auto refuse = [&](const QString& text) {
        *why = text;
        const std::string file = shown.toStdString();
        const std::string own = open_refusal(*path).value_or(text.toStdString());
        QTimer::singleShot(0, this, [this, box = refusal_message(file, own)] {
            ctx_.ui->show_message("Error", box);
        });
        return false;
    };
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
        const int err = errno;
        return refuse(
            err == ENOENT
                ? QStringLiteral("no such file: %1").arg(shown)
                : QStringLiteral("cannot open %1: %2").arg(shown, qs(std::strerror(err))));
    }
    // A folder, a FIFO or a device is named as what it is.
    if (!S_ISREG(st.st_mode)) {
        return refuse(qs(not_regular_message(shown.toStdString(), file_kind(st.st_mode))));
    }
    actions_.open(*path);
    poll();
    return true;
}

void Mpris::set_volume(double v) {
    if (std::isnan(v)) return;
    const std::string entry = nearest_volume_entry(v);
    volumechange(ctx_, entry);
    // The menu shows the new step; in the program its change also runs
    // volumechange, which sets the same value again.
    auto* menu = root_ ? root_->findChild<QComboBox*>(QStringLiteral("volumemenu")) : nullptr;
    if (menu) {
        menu->setCurrentText(qs(entry));
    } else {
        ctx_.controls.varvolume = entry;
    }
    poll();
}

void Mpris::raise() { actions_.raise(); }

void Mpris::quit() {
    // Later, so that the caller gets its reply before the process ends. The
    // reply leaves through the bus's own thread: a round trip to the bus
    // after it (messages keep their order) makes sure it is out.
    QTimer::singleShot(0, this, [this] {
        if (registered_) {
            bus_.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                     QStringLiteral("/org/freedesktop/DBus"),
                                                     QStringLiteral("org.freedesktop.DBus.Peer"),
                                                     QStringLiteral("Ping")),
                      QDBus::Block, 1000);
        }
        actions_.quit();
    });
}

void Mpris::poll() {
    if (!registered_) return;
    QVariantMap changed;
    if (const QString s = playback_status(); s != last_status_) {
        last_status_ = s;
        changed.insert(QStringLiteral("PlaybackStatus"), s);
    }
    // The metadata is built again only after the open file has changed: it
    // takes the file's size from the disk, a digest and a URL, which five
    // times a second cost the window more CPU than the clock it redraws.
    if (const auto changes = ctx_.file.changes.load(std::memory_order_acquire);
        changes != metadata_changes_) {
        metadata_changes_ = changes;
        if (QVariantMap m = metadata(); m != last_metadata_) {
            last_metadata_ = m;
            changed.insert(QStringLiteral("Metadata"), m);
        }
    }
    {
        const QVariantMap queue = queue_properties();
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (last_queue_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
        }
        last_queue_ = queue;
    }
    if (const double v = volume(); v != last_volume_) {
        last_volume_ = v;
        changed.insert(QStringLiteral("Volume"), v);
    }
    if (changed.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kMprisPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(kMprisPlayerInterface) << changed << QStringList();
    bus_.send(signal);
}

std::unique_ptr<Mpris> start_mpris(AppContext& ctx, QWidget* root, QDBusConnection bus) {
    auto mpris = std::make_unique<Mpris>(ctx, root, default_mpris_actions(ctx, root));
    QString why;
    if (!mpris->start(bus, &why)) {
        console_line("MPRIS not available: " + why.toStdString());
        return nullptr;
    }
    return mpris;
}

}  // namespace qz

#include "mpris_qt.moc"
