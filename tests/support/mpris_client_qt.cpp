/*
 * Calls the program's MPRIS service from a separate named session-bus connection and waits for
 * each reply by spinning the event loop.
 */
#include "support/mpris_client_qt.h"

#include <QCoreApplication>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>

#include "app/mpris_qt.h"

namespace qz::test {

QDBusConnection mpris_client() {
    // Static, so every call reuses the one client connection.
    static QDBusConnection c =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("mpris-client"));
    return c;
}

QDBusMessage mpris_call(const QString& iface, const QString& method, const QVariantList& args) {
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QString::fromLatin1(kMprisService), QString::fromLatin1(kMprisPath), iface, method);
    msg.setArguments(args);
    // The D-Bus call times out after 5000 ms.
    QDBusPendingCall pending = mpris_client().asyncCall(msg, 5000);
    QElapsedTimer t;
    t.start();
    // Events keep being processed while waiting, for at most 6000 ms, past the call's own timeout.
    while (!pending.isFinished() && t.elapsed() < 6000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return pending.reply();
}

QVariant mpris_get(const QString& iface, const QString& name) {
    const QDBusMessage reply = mpris_call(QStringLiteral("org.freedesktop.DBus.Properties"),
                                          QStringLiteral("Get"), {iface, name});
    // An error or an unfinished reply gives an empty QVariant.
    if (reply.type() != QDBusMessage::ReplyMessage) return {};
    // Properties.Get wraps its value in a D-Bus variant, which is unwrapped here.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

}  // namespace qz::test
