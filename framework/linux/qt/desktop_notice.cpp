// The desktop's notification when a sweep in a window ends: org.freedesktop.Notifications on the
// session bus. The program ends right after it, so the call is bounded: where no bus or no
// service answers, nothing is shown and nothing waits longer than kNoticeMs.

#include "framework/linux/qt/local_socket.h"
#include "framework/linux/qt/qt_window.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

// The exchange itself, bounded call by call; connecting is not (see below).
void notify(const QString &address, const std::string &summaryText, const std::string &folderPath)
{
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

// How long the session bus may take to answer a greeting.
constexpr int kBusAnswerMs = 1000;

// The socket of the first entry of a D-Bus address ("unix:path=/run/user/1000/bus,guid=..."),
// its escapes undone; abstract sockets start with a NUL byte. Empty when there is none.
std::string socketOf(const QString &address)
{
    const QString entry = address.section(QLatin1Char(';'), 0, 0);
    for (const QString &pair : entry.mid(entry.indexOf(QLatin1Char(':')) + 1).split(QLatin1Char(','))) {
        const bool abstract = pair.startsWith(QLatin1String("abstract="));
        if (!abstract && !pair.startsWith(QLatin1String("path=")))
            continue;
        const QByteArray value =
            QByteArray::fromPercentEncoding(pair.section(QLatin1Char('='), 1).toLatin1());
        return (abstract ? std::string(1, '\0') : std::string()) + value.toStdString();
    }
    return {};
}

// Whether whoever listens on the bus's socket answers a greeting (the first step of D-Bus's
// authentication) within kBusAnswerMs. A socket that cannot be reached counts as answering:
// libdbus finds that out at once by itself.
bool busAnswers(const std::string &socketPath)
{
    if (socketPath.empty())
        return true;
    const LocalSocket bus(socketPath);
    if (bus.failure() != LocalSocket::Failure::None)
        return true;
    const int fd = bus.fd();
    std::string uid = std::to_string(::geteuid());
    std::string hex;
    for (const char digit : uid) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(digit));
        hex += pair;
    }
    const std::string greeting = std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
    if (::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(greeting.size()))
        return true;
    pollfd watched{fd, POLLIN, 0};
    // Any answer at all (OK, REJECTED, or the connection closed) is a live bus.
    return ::poll(&watched, 1, kBusAnswerMs) != 0;
}

} // namespace

void avoidMuteSessionBus()
{
    const QString address = sessionBusAddress();
    if (address.isEmpty() || busAnswers(socketOf(address)))
        return;
    // Never unset: libdbus would then start a bus of its own (autolaunch).
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", 1);
}

void sendDesktopNotice(const std::string &summary, const std::string &folder)
{
    const QString address = sessionBusAddress();
    if (address.isEmpty())
        return;
    // libdbus connects and says Hello with no bound of its own: a bus socket that accepts and
    // never answers held a test for over a minute. So the exchange runs on a thread of its own
    // and is waited for kNoticeMs at most; one still stuck is left behind, and the process,
    // which ends right after the notice, ends under it.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    try {
        std::thread([address, summary, folder, finished] {
            notify(address, summary, folder);
            finished->set_value();
        }).detach();
    } catch (const std::system_error &) {
        return; // no thread to spare: no notice, rather than an error box after the reports
    }
    done.wait_for(std::chrono::milliseconds(kNoticeMs + 50));
}

} // namespace framework
