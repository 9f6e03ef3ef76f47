// The desktop's notification when a sweep in a window ends: org.freedesktop.Notifications on the
// session bus. The program ends right after it, so the call is bounded: where no bus or no
// service answers, nothing is shown and nothing waits longer than kNoticeMs.

#include "framework/linux/qt/qt_window.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <sys/stat.h>

namespace framework {
namespace {

// Both calls together: a running service answers within milliseconds; one that the bus must
// first start may not make it, and the notification is then lost rather than the user kept.
constexpr int kNoticeMs = 500;

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kConnectionName = QStringLiteral("trelvano-notice");

// The session bus, by its socket only. DBUS_SESSION_BUS_ADDRESS may also name ways to start a
// bus ("autolaunch:", "unixexec:"): a notification must start nothing. Without the variable,
// the session's socket in XDG_RUNTIME_DIR, where a systemd user session keeps it.
QString sessionBusAddress()
{
    QStringList sockets;
    const QString named = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    for (const QString &entry : named.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (entry.startsWith(QLatin1String("unix:")) &&
            (entry.contains(QLatin1String("path=")) || entry.contains(QLatin1String("abstract="))))
            sockets << entry;
    }
    if (!sockets.isEmpty() || !named.isEmpty())
        return sockets.join(QLatin1Char(';'));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    const QString bus = runtime + QStringLiteral("/bus");
    struct stat status {};
    if (::stat(QFile::encodeName(bus).constData(), &status) != 0 || !S_ISSOCK(status.st_mode))
        return {};
    // D-Bus addresses escape every byte but a few; the folder is the user's own.
    return QStringLiteral("unix:path=") +
           QString::fromLatin1(QUrl::toPercentEncoding(bus, "/-_.").constData());
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

void sendDesktopNotice(const std::string &summaryText, const std::string &folderPath)
{
    const QString address = sessionBusAddress();
    if (address.isEmpty())
        return;
    QElapsedTimer clock;
    clock.start();
    const auto left = [&clock] { return std::max(1, kNoticeMs - static_cast<int>(clock.elapsed())); };
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, kConnectionName);
        if (bus.isConnected()) {
            const QDBusMessage capabilities = bus.call(
                QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                               QStringLiteral("GetCapabilities")),
                QDBus::Block, left());
            if (capabilities.type() == QDBusMessage::ReplyMessage) {
                const QStringList offered = capabilities.arguments().value(0).toStringList();
                const QString folder = QString::fromLocal8Bit(folderPath);
                const QString url = QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded);
                // The folder as a link where the server opens links itself: the program is gone
                // by the time anybody clicks, so an action of its own would reach nobody.
                QString body;
                if (offered.contains(QStringLiteral("body-hyperlinks")))
                    body = QStringLiteral("Reports in <a href=\"%1\">%2</a>")
                               .arg(escaped(url), escaped(folder));
                else if (offered.contains(QStringLiteral("body-markup")))
                    body = QStringLiteral("Reports in ") + escaped(folder);
                else
                    body = QStringLiteral("Reports in ") + folder;
                QVariantMap hints;
                hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("trelvano"));
                // KDE's: the files the notification is about, offered to open.
                hints.insert(QStringLiteral("x-kde-urls"), QStringList{url});
                QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                                     QStringLiteral("Notify"));
                notify << QStringLiteral("Trelvano") << 0u << QStringLiteral("trelvano")
                       << QString::fromLocal8Bit(summaryText) << body << QStringList() << hints
                       << -1;
                bus.call(notify, QDBus::Block, left());
            }
        }
    }
    QDBusConnection::disconnectFromBus(kConnectionName);
}

} // namespace framework
