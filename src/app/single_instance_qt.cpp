#include "app/single_instance_qt.h"

#include <QCryptographicHash>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <filesystem>
#include <system_error>

#include "app/mpris_qt.h"
#include "base/console.h"
#include "base/context.h"
#include "playback/playlist_files.h"
#include "playback/queue_actions.h"
#include "playback/queue_memory.h"

namespace qz {

namespace {

// A running program that does not answer within this time is taken for one
// that hangs: the new launch then runs on its own.
constexpr int kHandOverTimeoutMs = 10000;

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

}  // namespace

QString instance_service_name(const std::string& queue_file) {
    QString name = QString::fromLatin1(kInstanceInterface);
    if (queue_file.empty()) return name;
    const std::string folder = std::filesystem::path(queue_file).parent_path().string();
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(folder), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    // A name's element may not start with a digit.
    return name + QStringLiteral(".s") + QString::fromLatin1(digest);
}

bool SingleInstance::claim(QDBusConnection bus, const QString& service) {
    qDBusRegisterMetaType<QByteArrayList>();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(service, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        return false;
    }
    if (!bus.registerObject(QString::fromLatin1(kInstancePath), this,
                            QDBusConnection::ExportAllSlots)) {
        bus.interface()->unregisterService(service);
        return false;
    }
    bus_ = bus;
    service_ = service;
    return true;
}

void SingleInstance::set_receiver(Receiver receiver) {
    receiver_ = std::move(receiver);
    if (!receiver_) return;
    for (const auto& paths : waiting_) receiver_(paths);
    waiting_.clear();
}

void SingleInstance::Open(const QByteArrayList& paths) {
    std::vector<std::string> taken;
    taken.reserve(static_cast<std::size_t>(paths.size()));
    for (const QByteArray& p : paths) taken.push_back(p.toStdString());
    if (receiver_) {
        receiver_(taken);
    } else {
        waiting_.push_back(std::move(taken));
    }
}

std::unique_ptr<SingleInstance> claim_or_hand_over(const std::vector<std::string>& paths,
                                                   bool* handed_over, QDBusConnection bus,
                                                   const QString& service) {
    *handed_over = false;
    if (!bus.isConnected()) return nullptr;
    const QString name = service.isEmpty() ? instance_service_name(queue_memory_path()) : service;
    auto instance = std::make_unique<SingleInstance>();
    if (instance->claim(bus, name)) return instance;

    QByteArrayList handed;
    for (const std::string& p : paths)
        handed.push_back(QByteArray::fromStdString(absolute_path(p)));
    QDBusMessage call = QDBusMessage::createMethodCall(name, QString::fromLatin1(kInstancePath),
                                                       QString::fromLatin1(kInstanceInterface),
                                                       QStringLiteral("Open"));
    call << QVariant::fromValue(handed);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kHandOverTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        console_line("Handed over to the running qolm zarno");
        *handed_over = true;
        return nullptr;
    }
    // The program that held the name may have just ended (a back-end switch
    // ends the old run as the new one starts): the name is free again.
    if (instance->claim(bus, name)) return instance;
    // It does not answer: this one runs on its own (its media controls may
    // then be missing).
    console_line("The running qolm zarno did not answer (" + reply.errorMessage().toStdString() +
                 "); starting another one");
    return nullptr;
}

void take_launch_paths(AppContext& ctx, QWidget* root, const std::vector<std::string>& paths) {
    const MprisActions actions = default_mpris_actions(ctx, root);
    actions.raise();
    if (paths.empty()) return;
    std::error_code ec;
    const std::string& first = paths.front();
    const bool one_track =
        paths.size() == 1 && !is_playlist_name(first) && !std::filesystem::is_directory(first, ec);
    if (one_track) {
        // As the desktop's media controls open a file: it plays at once, and
        // a file that cannot be opened is told in a box.
        console_line("A new launch opens " + first);
        actions.open(first);
        return;
    }
    const std::size_t added = queue_paths(ctx, paths);
    console_line("A new launch queued " + std::to_string(added) +
                 (added == 1 ? " track" : " tracks"));
}

}  // namespace qz
