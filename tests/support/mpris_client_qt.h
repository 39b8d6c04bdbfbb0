#pragma once
// A client of the program's MPRIS service on the test's private session bus,
// on a connection of its own, so that every call really goes over the bus.
// The player answers on the calling thread, so each call runs the event loop
// until the reply is in.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace qz::test {

QDBusConnection mpris_client();

// A method call on the player's object; the reply or the error.
QDBusMessage mpris_call(const QString& iface, const QString& method, const QVariantList& args = {});

// A property of `iface`; an invalid QVariant when the call failed.
QVariant mpris_get(const QString& iface, const QString& name);

}  // namespace qz::test
