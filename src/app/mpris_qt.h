#pragma once
// The desktop's media controls: MPRIS 2 on the D-Bus session bus, so that
// media keys, panels and tools like playerctl can see and steer the Player.
// Everything here runs on the UI thread: the bus delivers calls there, and
// changes of the state are announced from there (each change is told through
// the state's ChangeNotice, from whatever thread made it, and the look that
// follows is posted to the UI thread), so the actions may be the UI thread's
// own (pausetime, volumechange, openqolm). Nothing is looked at on a timer;
// Position is read when asked for.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "widgets/coalesced_call_qt.h"

class QWidget;

namespace qz {

struct AppContext;
class MprisRootAdaptor;
class MprisPlayerAdaptor;

inline constexpr const char* kMprisService = "org.mpris.MediaPlayer2.qolm_zarno";
inline constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kMprisRootInterface = "org.mpris.MediaPlayer2";
inline constexpr const char* kMprisPlayerInterface = "org.mpris.MediaPlayer2.Player";

// What a call from the bus starts. Play and Stop start workers and Quit ends
// the process, so tests replace them; the defaults are the program's own.
struct MprisActions {
    std::function<void()> play;                    // the Play button in its Idle state
    std::function<void()> stop;                    // the Stop button
    std::function<void(const std::string&)> open;  // "Open .qolm file" with a chosen path
    std::function<void()> raise;                   // brings the main window to the front
    std::function<void()> quit;                    // as closing the main window
};
MprisActions default_mpris_actions(AppContext& ctx, QWidget* root);

class Mpris : public QObject {
    Q_OBJECT
  public:
    // `root` holds the volume menu that a volume set from the bus changes.
    Mpris(AppContext& ctx, QWidget* root, MprisActions actions);
    ~Mpris() override;

    // Exports the object and takes the bus name; on failure returns false,
    // leaves nothing registered and says why in `why`.
    bool start(QDBusConnection bus, QString* why);

    // The properties as the bus reads them.
    QString playback_status() const;
    QVariantMap metadata() const;
    qlonglong position_us() const;
    double volume() const;
    // The track id of the open file, or the "no track" path.
    QString track_id() const;

    // The Player interface's calls.
    void play();
    void pause();
    void play_pause();
    void stop();
    void seek(qlonglong offset_us);
    void set_position(const QString& track_id, qlonglong position_us);
    // False with the reason when `uri` is no local file.
    bool open_uri(const QString& uri, QString* why);
    void set_volume(double volume);
    void raise();
    void quit();
    // The play queue: Next, Previous, LoopStatus and Shuffle.
    bool can_go_next() const;
    bool can_go_previous() const;
    void next();
    void previous();
    QString loop_status() const;
    void set_loop_status(const QString& status);
    bool shuffle() const;
    void set_shuffle(bool on);

    // Compares the state with what the bus last heard and announces changes.
    void poll();
    // Calls poll() soon on the UI thread, once for any number of calls made
    // before it runs; from any thread.
    void poll_soon();

  private:
    void announce_seek(double seconds);
    QVariantMap queue_properties() const;

    AppContext& ctx_;
    QWidget* root_;
    MprisActions actions_;
    QDBusConnection bus_{QString()};
    bool registered_ = false;
    MprisPlayerAdaptor* player_ = nullptr;
    CoalescedCall poll_later_{this, [this] { poll(); }};
    // Its listeners' keys: the playback's, the open file's and the queue's.
    std::array<std::size_t, 3> listening_{};
    QString last_status_;
    QVariantMap last_metadata_;
    std::uint64_t metadata_changes_ = 0;  // the open file's change count for it
    double last_volume_ = -1.0;
    QVariantMap last_queue_;  // CanGoNext, CanGoPrevious, LoopStatus, Shuffle
};

// Start-up: MPRIS on `bus` with the program's own actions. When that is not
// possible the program runs on without it, and one console line says why.
std::unique_ptr<Mpris> start_mpris(AppContext& ctx, QWidget* root,
                                   QDBusConnection bus = QDBusConnection::sessionBus());

}  // namespace qz
