#include "framework/sysutils.h"

#include "framework/classes.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_commandLineMutex;
std::vector<std::string> g_parameters; // [0] is the executable as the shell named it

[[noreturn]] void raiseInOutError(int errorCode)
{
    throw EInOutError(errorCode, InOutErrorText(errorCode));
}

// The folder part used to place the temporary file: "." for a bare file name.
std::string folderForTemporary(const std::string &path)
{
    const size_t slash = path.rfind(PathDelim);
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// A name in the target's folder that nobody else uses; fixed length, so a target whose name is
// near the file system's limit still gets a temporary file.
std::string temporaryCandidate(const std::string &folder)
{
    static std::atomic<unsigned> counter{0};
    const auto now = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    unsigned long long mix = now ^ (static_cast<unsigned long long>(getpid()) << 32) ^
                             (static_cast<unsigned long long>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = folder + (folder.back() == PathDelim ? "" : "/") + ".trelvano-";
    for (int i = 0; i < 8; ++i) {
        name += kAlphabet[mix % 36];
        mix /= 36;
        mix ^= mix << 13;
    }
    return name;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

std::vector<std::string> MapArguments(const std::vector<std::string> &arguments)
{
    std::vector<std::string> mapped;
    mapped.reserve(arguments.size());
    for (const std::string &argument : arguments) {
        // An empty argument is what is left of a pair of quotes: it yields no parameter.
        if (!argument.empty())
            mapped.push_back(argument);
    }
    return mapped;
}

void SetCommandLine(int argc, char **argv)
{
    std::vector<std::string> parameters;
    for (int i = 1; i < argc; ++i)
        parameters.emplace_back(argv[i] ? argv[i] : "");
    parameters = MapArguments(parameters);
    parameters.insert(parameters.begin(), argc > 0 && argv[0] ? argv[0] : "");
    std::lock_guard lock(g_commandLineMutex);
    g_parameters = std::move(parameters);
}

int ParamCount()
{
    std::lock_guard lock(g_commandLineMutex);
    return g_parameters.empty() ? 0 : static_cast<int>(g_parameters.size()) - 1;
}

std::string ParamStr(int index)
{
    if (index == 0) {
        // The executable's full path, as the system knows it, not as the shell spelled it.
        std::string path = ExecutablePath();
        if (!path.empty())
            return path;
    }
    std::lock_guard lock(g_commandLineMutex);
    if (index < 0 || static_cast<size_t>(index) >= g_parameters.size())
        return {};
    return g_parameters[static_cast<size_t>(index)];
}

std::string ExecutablePath()
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string ExtractFileDir(const std::string &path)
{
    const size_t slash = path.rfind(PathDelim);
    if (slash == std::string::npos)
        return {};
    // The root keeps its delimiter: "/Varkesh" is in "/", not in "".
    return slash == 0 ? std::string(1, PathDelim) : path.substr(0, slash);
}

bool DirectoryExists(const std::string &path)
{
    if (path.empty())
        return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string InOutErrorText(int errorCode)
{
    switch (errorCode) {
    case ENOENT:
        return "File not found";
    case EACCES:
    case EPERM:
    case EROFS:
        return "File access denied";
    case EMFILE:
    case ENFILE:
        return "Too many open files";
    case ENOSPC:
    case EDQUOT:
        return "Disk full";
    default:
        return "I/O error " + std::to_string(errorCode);
    }
}

TTextFile::~TTextFile()
{
    abandon();
}

void TTextFile::abandon() noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
    m_temporary.clear();
    m_target.clear();
    m_used = 0;
}

void TTextFile::fail(int errorCode)
{
    // The earlier file under the target's name stays as it was: only our own new file goes.
    abandon();
    raiseInOutError(errorCode);
}

void TTextFile::Rewrite(const std::string &path)
{
    if (m_fd >= 0)
        Close();
    if (path.empty())
        raiseInOutError(ENOENT);

    // The new file only replaces the target at Close, so the target's own protection has to be
    // checked now. Its permission bits are checked as well as access(): root passes access()
    // on a file that nobody may write. A symbolic link is replaced, so what it points to
    // does not matter.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode))
            raiseInOutError(EISDIR);
        if ((existing.st_mode & 0222) == 0)
            raiseInOutError(EACCES);
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            raiseInOutError(errno);
    }

    const std::string folder = folderForTemporary(path);
    for (int attempt = 0;; ++attempt) {
        std::string candidate = temporaryCandidate(folder);
        // 0666 and the umask, like any file the user creates.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_temporary = std::move(candidate);
            break;
        }
        if (errno != EEXIST || attempt >= 100)
            raiseInOutError(errno);
    }
    m_target = path;
    m_used = 0;
}

void TTextFile::requireOpen() const
{
    if (m_fd < 0)
        raiseInOutError(EBADF);
}

void TTextFile::flushBuffer()
{
    if (m_used == 0)
        return;
    if (!writeAll(m_fd, m_buffer, m_used))
        fail(errno);
    m_used = 0;
}

void TTextFile::Close()
{
    if (m_fd < 0)
        raiseInOutError(EBADF);
    flushBuffer();
    // fsync before the rename: on network and some local file systems a full disk or quota is
    // only reported when the data is written out, and the whole point of the new file is that
    // it replaces the old one only when it is known to be complete. EINVAL: a file system that
    // keeps nothing to sync.
    if (::fsync(m_fd) != 0 && errno != EINVAL)
        fail(errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        fail(errno);
    // rename replaces the name itself: a symbolic link there is replaced, not followed.
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        fail(errno);
    m_temporary.clear();
    m_target.clear();
    m_used = 0;
}

bool ReserveOpenFiles(unsigned long needed, unsigned long &limit)
{
    // Descriptors inherited from the parent count against the same limit.
    unsigned long open = 0;
    if (DIR *folder = ::opendir("/proc/self/fd")) {
        while (const dirent *entry = ::readdir(folder))
            open += entry->d_name[0] != '.';
        ::closedir(folder);
        open -= open > 0; // the listing's own descriptor
    }
    rlimit current{};
    if (::getrlimit(RLIMIT_NOFILE, &current) != 0) {
        limit = 0;
        return true; // nothing known, nothing to refuse
    }
    const rlim_t wanted = open + needed;
    if (current.rlim_cur != RLIM_INFINITY && current.rlim_cur < wanted) {
        rlimit raised = current;
        raised.rlim_cur = current.rlim_max == RLIM_INFINITY || current.rlim_max > wanted
                              ? wanted
                              : current.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            current = raised;
    }
    limit = current.rlim_cur == RLIM_INFINITY ? ~0ul : static_cast<unsigned long>(current.rlim_cur);
    return current.rlim_cur == RLIM_INFINITY || current.rlim_cur >= wanted;
}
