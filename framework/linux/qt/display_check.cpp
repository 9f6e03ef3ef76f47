// Whether the display that the environment names will have us, asked before QApplication
// exists: Qt 6 ends the process in abort() when no platform it tries can start (no X server at
// DISPLAY, a server that refuses us for want of its cookie, a WAYLAND_DISPLAY with no compositor
// or without Qt's Wayland plugin, a QT_QPA_PLATFORM that names no plugin, or one such as eglfs
// that aborts without its device). Each platform Qt would try is checked here the way Qt would
// open it; Qt is then told to try only those that passed, and offscreen last, so that one that
// fails in Qt's hands all the same still ends in a run without a window instead of an abort.

#include "framework/linux/qt/local_socket.h"
#include "framework/linux/qt/qt_window.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace framework {
namespace {

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Text from a server or the environment, safe to print on one terminal line.
std::string printable(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (char &c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            c = ' ';
    }
    return text;
}

// ---- Platform plugins ------------------------------------------------------------------------

// Whether a platform plugin with this key lies where Qt looks for one: the folder that
// QT_QPA_PLATFORM_PLUGIN_PATH names, then "platforms" in each library path. Only the plugins'
// metadata is read; nothing is loaded.
bool havePlatformPlugin(const QString &key)
{
    QStringList folders;
    if (const QString extra = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !extra.isEmpty())
        folders << extra;
    for (const QString &path : QCoreApplication::libraryPaths())
        folders << path + QStringLiteral("/platforms");
    for (const QString &folder : folders) {
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Readable);
        for (const QFileInfo &file : files) {
            if (!QLibrary::isLibrary(file.fileName()))
                continue;
            const QJsonArray keys = QPluginLoader(file.absoluteFilePath())
                                        .metaData()
                                        .value(QStringLiteral("MetaData"))
                                        .toObject()
                                        .value(QStringLiteral("Keys"))
                                        .toArray();
            for (const QJsonValue &candidate : keys) {
                if (candidate.toString().compare(key, Qt::CaseInsensitive) == 0)
                    return true;
            }
        }
    }
    return false;
}

// ---- X11 -------------------------------------------------------------------------------------

// An X server is asked as Qt's xcb platform asks it: xcb_connect with DISPLAY and the cookie
// that XAUTHORITY (or ~/.Xauthority) holds. A server that refuses gives its reason, which libxcb
// writes to standard error itself; it is taken from there for the program's one line. Only the
// main thread runs yet, so borrowing descriptor 2 disturbs nobody.
std::string xcbProblem()
{
    const std::string display = environment("DISPLAY");
    if (display.empty())
        return "DISPLAY names no X display";
    int pipeEnds[2];
    const bool capture = ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) == 0;
    int savedError = -1;
    if (capture) {
        savedError = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        ::dup2(pipeEnds[1], STDERR_FILENO);
    }
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screen);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    std::string said;
    if (capture) {
        if (savedError >= 0) {
            ::dup2(savedError, STDERR_FILENO);
            ::close(savedError);
        } else {
            ::close(STDERR_FILENO);
        }
        ::close(pipeEnds[1]);
        char buffer[512];
        ssize_t got;
        while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
            said.append(buffer, static_cast<size_t>(got));
        ::close(pipeEnds[0]);
    }
    if (error == 0)
        return {};
    said = printable(said);
    if (said.empty()) {
        switch (error) {
        case XCB_CONN_CLOSED_PARSE_ERR:
            said = "not a display name";
            break;
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            said = "no such screen";
            break;
        default:
            said = "no X server answers";
            break;
        }
    }
    return "X display " + printable(display) + ": " + said;
}

// ---- Wayland ---------------------------------------------------------------------------------

// How long a compositor may take to answer one request. One that listens but never answers
// would hold Qt's start for ever.
constexpr int kCompositorAnswerMs = 1000;

// The compositor is asked as Qt's Wayland platform would find it (WAYLAND_DISPLAY in
// XDG_RUNTIME_DIR, "wayland-0" by default, or an absolute path), and must answer a
// wl_display.sync with its wl_callback.done: a socket file that nobody serves, or that someone
// who speaks no Wayland serves, does not count.
std::string waylandProblem()
{
    std::string name = environment("WAYLAND_DISPLAY");
    if (name.empty())
        name = "wayland-0";
    std::string path = name;
    if (name.front() != '/') {
        const std::string runtime = environment("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return "Wayland display " + printable(name) + ": XDG_RUNTIME_DIR is not set";
        path = runtime + "/" + name;
    }
    const std::string what = "Wayland display " + printable(name) + ": ";
    const LocalSocket compositor(path);
    switch (compositor.failure()) {
    case LocalSocket::Failure::PathTooLong:
        return what + "path too long";
    case LocalSocket::Failure::NoSocket:
        return what + std::strerror(compositor.error());
    case LocalSocket::Failure::NotConnected:
        return what + "no compositor (" + std::strerror(compositor.error()) + ")";
    case LocalSocket::Failure::None:
        break;
    }
    const int fd = compositor.fd();

    // wl_display (object 1), request 0 "sync", new callback object 2. The wire is in the host's
    // byte order, each message a header of object id and size << 16 | opcode.
    constexpr uint32_t kDisplay = 1, kCallback = 2, kSync = 0, kDone = 0;
    const uint32_t sync[3] = {kDisplay, (12u << 16) | kSync, kCallback};
    if (::send(fd, sync, sizeof sync, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof sync))
        return what + "no compositor answers";
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kCompositorAnswerMs);
    std::string received;
    for (;;) {
        // Every whole message so far: the callback's "done" is the answer.
        while (received.size() >= 8) {
            uint32_t header[2];
            std::memcpy(header, received.data(), sizeof header);
            const size_t size = header[1] >> 16;
            if (size < 8)
                return what + "the compositor speaks no Wayland";
            if (header[0] == kCallback && (header[1] & 0xffff) == kDone)
                return {};
            if (received.size() < size)
                break;
            received.erase(0, size);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd watched{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&watched, 1, static_cast<int>(left)) <= 0)
            return what + "the compositor does not answer";
        char buffer[256];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return what + "the compositor closed the connection";
        received.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace

DisplayChoice chooseDisplay()
{
    // The platforms to try, in order: QT_QPA_PLATFORM's list when set ("name:options;..."), else
    // Wayland where the session is one, then X11.
    QStringList candidates;
    if (const QString named = qEnvironmentVariable("QT_QPA_PLATFORM"); !named.isEmpty()) {
        candidates = named.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    } else {
        if (!environment("WAYLAND_DISPLAY").empty() || environment("XDG_SESSION_TYPE") == "wayland")
            candidates << QStringLiteral("wayland");
        if (!environment("DISPLAY").empty())
            candidates << QStringLiteral("xcb");
    }
    DisplayChoice choice;
    QStringList usable;
    std::string problems;
    for (const QString &candidate : candidates) {
        const QString plugin = candidate.section(QLatin1Char(':'), 0, 0);
        // The display first: with none, a missing plugin would not matter. Other platforms
        // (eglfs, linuxfb, vnc...) are refused: some end Qt in abort() where their device is
        // missing, before anything could ask, and none is a desktop's.
        std::string problem;
        const bool showsNothing =
            plugin == QLatin1String("offscreen") || plugin == QLatin1String("minimal");
        if (plugin == QLatin1String("xcb"))
            problem = xcbProblem();
        else if (plugin.startsWith(QLatin1String("wayland")))
            problem = waylandProblem();
        else if (!showsNothing)
            problem = "Qt's platform \"" + printable(plugin.toStdString()) +
                      "\" is not one of xcb, wayland, offscreen, minimal";
        if (problem.empty() && !havePlatformPlugin(plugin))
            problem = "Qt has no platform plugin \"" + printable(plugin.toStdString()) + "\"";
        if (problem.empty()) {
            usable << candidate;
            choice.offscreenChosen = choice.offscreenChosen || showsNothing;
        } else {
            problems += (problems.empty() ? "" : "; ") + problem;
        }
    }
    if (usable.isEmpty()) {
        choice.problem = problems.empty() ? "no display named" : problems;
        return choice;
    }
    if (!choice.offscreenChosen && havePlatformPlugin(QStringLiteral("offscreen")))
        usable << QStringLiteral("offscreen");
    choice.platforms = usable.join(QLatin1Char(';')).toStdString();
    return choice;
}

} // namespace framework
