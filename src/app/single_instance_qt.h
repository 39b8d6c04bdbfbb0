#pragma once
// One program per user: the first launch takes a name of its own on the
// D-Bus session bus; a later launch hands its files to that program and ends,
// so that the desktop's media controls and the remembered queue keep one
// owner. The name follows the state folder where the queue is remembered:
// programs that keep their queues apart (as tests do) stay apart. Without a
// session bus every launch runs on its own, as before.

#include <QByteArrayList>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace qz {

inline constexpr const char* kInstancePath = "/org/qolmzarno/QolmZarno";
inline constexpr const char* kInstanceInterface = "org.qolmzarno.QolmZarno";

// "org.qolmzarno.QolmZarno" followed by ".s" and a digest of the state folder
// (the folder of `queue_file`); the bare name when there is none.
QString instance_service_name(const std::string& queue_file);

// The running program's side: it holds the name and takes the paths that
// later launches hand over, on the UI thread.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.qolmzarno.QolmZarno")
  public:
    using Receiver = std::function<void(const std::vector<std::string>&)>;

    // Takes `service` on `bus` and exports the object; false when another
    // program holds the name or the bus refuses.
    bool claim(QDBusConnection bus, const QString& service);
    // Paths that come before a receiver is set are kept for it.
    void set_receiver(Receiver receiver);

  public slots:
    // A later launch's paths (absolute, in the file system's bytes; none when
    // it was started without files).
    void Open(const QByteArrayList& paths);

  private:
    QDBusConnection bus_{QString()};
    QString service_;
    Receiver receiver_;
    std::vector<std::vector<std::string>> waiting_;
};

// At start-up, before any window: takes the program's name on `bus`, or, when
// a running program holds it, hands `paths` to it. `*handed_over` tells that
// the running program took them and this launch should end. Returns the
// instance when the name is this program's; nothing when it is not (handed
// over, or no bus: the program runs on alone). Relative paths are made
// absolute here, against this launch's working folder. `service` empty: the
// name for the state folder in force.
std::unique_ptr<SingleInstance> claim_or_hand_over(
    const std::vector<std::string>& paths, bool* handed_over,
    QDBusConnection bus = QDBusConnection::sessionBus(), const QString& service = QString());

struct AppContext;

// What the running program does with a later launch's paths: it comes to the
// front; a single file plays at once (as one opened through the media
// controls), several files, folders and playlists are queued.
void take_launch_paths(AppContext& ctx, QWidget* root, const std::vector<std::string>& paths);

}  // namespace qz
