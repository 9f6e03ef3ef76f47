#include "sysutils.h"

#include "classes.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

std::mutex g_commandLineMutex;
std::vector<std::string> g_parameters; // [0] is the executable as the shell named it

[[noreturn]] void raiseInOutError(int errorCode)
{
    throw EInOutError(errorCode, inOutErrorText(errorCode));
}

// A name in the target's folder that nobody else uses; fixed length, so a target whose name is
// near the file system's limit still gets a temporary file.
std::string temporaryCandidate()
{
    static std::atomic<unsigned> counter{0};
    const auto now = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    unsigned long long mix = now ^ (static_cast<unsigned long long>(getpid()) << 32) ^
                             (static_cast<unsigned long long>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".trelvano-";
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

void setCommandLine(int argc, char **argv)
{
    std::vector<std::string> parameters;
    for (int i = 1; i < argc; ++i)
        parameters.emplace_back(argv[i] ? argv[i] : "");
    parameters = mapArguments(parameters);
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
        std::string path = executablePath();
        if (!path.empty())
            return path;
    }
    std::lock_guard lock(g_commandLineMutex);
    if (index < 0 || static_cast<size_t>(index) >= g_parameters.size())
        return {};
    return g_parameters[static_cast<size_t>(index)];
}

std::string executablePath()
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

std::string inOutErrorText(int errorCode)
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

// ---- Folder ----------------------------------------------------------------------------------

TFolder::~TFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

TFolder::TFolder(TFolder &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_error(std::exchange(other.m_error, ENOENT)),
      m_path(std::move(other.m_path))
{
}

TFolder &TFolder::operator=(TFolder &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_error = std::exchange(other.m_error, ENOENT);
        m_path = std::move(other.m_path);
    }
    return *this;
}

// O_PATH: the handle only names the folder, so a folder that may be searched but not listed
// opens, as stat saw it. O_DIRECTORY makes the open the directory test, and the trailing
// delimiter lets a symbolic link to a folder count as that folder.
TFolder openFolder(const std::string &path)
{
    TFolder folder;
    folder.m_path = path + PathDelim;
    folder.m_fd = ::open(folder.m_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    folder.m_error = folder.m_fd >= 0 ? 0 : errno;
    return folder;
}

TFolder openFolderAt(const TFolder &base, const std::string &name)
{
    TFolder folder;
    if (!base.isOpen()) {
        folder.m_error = base.m_error;
        return folder;
    }
    folder.m_path = base.m_path + name + PathDelim;
    // "./" keeps a name that starts with the delimiter inside the folder, as joining the two
    // paths with a delimiter would.
    folder.m_fd = ::openat(base.m_fd, ("./" + name + PathDelim).c_str(),
                           O_PATH | O_DIRECTORY | O_CLOEXEC);
    folder.m_error = folder.m_fd >= 0 ? 0 : errno;
    return folder;
}

TFolder TFolder::duplicate() const
{
    TFolder copy;
    copy.m_error = m_error;
    if (m_fd < 0)
        return copy;
    copy.m_path = m_path;
    copy.m_fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    copy.m_error = copy.m_fd >= 0 ? 0 : errno;
    return copy;
}

std::string TFolder::fullPath() const
{
    if (m_fd < 0) {
        std::string asked = m_path;
        while (asked.size() > 1 && asked.back() == PathDelim)
            asked.pop_back();
        return asked;
    }
    // The kernel's own name for the handle: where the folder is now, even after a rename.
    std::string path(256, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(m_fd);
    for (;;) {
        const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
        if (length < 0)
            break;
        if (static_cast<size_t>(length) < path.size()) {
            path.resize(static_cast<size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
    // No /proc: the name it was opened by.
    if (char *resolved = ::realpath(m_path.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);
        return path;
    }
    return m_path;
}

std::string TFolder::fullPathOf(const std::string &name) const
{
    std::string path = fullPath();
    if (path.empty() || path.back() != PathDelim)
        path += PathDelim;
    return path + name;
}

// ---- Text file -------------------------------------------------------------------------------

TTextFile::~TTextFile()
{
    abandon();
}

void TTextFile::abandon() noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty() && m_folder.isOpen())
        ::unlinkat(m_folder.descriptor(), m_temporary.c_str(), 0);
    m_temporary.clear();
    m_target.clear();
    m_folder = TFolder();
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
    // The folder part is opened now; the name is then made in it as in any open folder.
    const size_t slash = path.rfind(PathDelim);
    if (slash == std::string::npos)
        Rewrite(openFolder("."), path);
    else
        Rewrite(openFolder(path.substr(0, slash)), path.substr(slash + 1));
}

void TTextFile::Rewrite(const TFolder &folder, const std::string &name)
{
    if (m_fd >= 0)
        Close();
    if (name.empty())
        raiseInOutError(ENOENT);
    const size_t slash = name.rfind(PathDelim);
    if (slash == std::string::npos)
        rewriteIn(folder.duplicate(), name);
    else
        rewriteIn(openFolderAt(folder, name.substr(0, slash)), name.substr(slash + 1));
}

void TTextFile::rewriteIn(TFolder folder, const std::string &name)
{
    if (!folder.isOpen())
        raiseInOutError(folder.error());
    // "dir/": the name is the folder itself.
    if (name.empty())
        raiseInOutError(EISDIR);
    const int at = folder.descriptor();

    // The new file only replaces the target at Close, so the target's own protection has to be
    // checked now. Its permission bits are checked as well as access(): root passes access()
    // on a file that nobody may write. A symbolic link is replaced, so what it points to
    // does not matter.
    struct stat existing {};
    bool replacing = false;
    if (::fstatat(at, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISLNK(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode))
            raiseInOutError(EISDIR);
        if ((existing.st_mode & 0222) == 0)
            raiseInOutError(EACCES);
        if (::faccessat(at, name.c_str(), W_OK, AT_EACCESS) != 0)
            raiseInOutError(errno);
        replacing = S_ISREG(existing.st_mode);
    }

    for (int attempt = 0;; ++attempt) {
        std::string candidate = temporaryCandidate();
        // A new report: 0666 and the umask, like any file the user creates. One that replaces
        // an earlier report starts readable by nobody else: whoever opens it in the moment
        // before it gets the earlier one's bits would keep reading what is written later.
        const int fd = ::openat(at, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                replacing ? 0600 : 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_temporary = std::move(candidate);
            break;
        }
        if (errno != EEXIST || attempt >= 100)
            raiseInOutError(errno);
    }
    m_folder = std::move(folder);
    m_target = name;
    m_used = 0;
    if (!replacing)
        return;

    // As a rewrite in place would have left it: the earlier report's owner and group, where
    // this process may set them (only root may give a file away; a user may choose one of
    // their own groups, EINVAL is an owner this user namespace cannot name), then its
    // permission bits, after the chown, which would clear set-id bits.
    if (::fchown(m_fd, existing.st_uid, existing.st_gid) != 0) {
        if (errno != EPERM && errno != EINVAL)
            fail(errno);
        if (::fchown(m_fd, static_cast<uid_t>(-1), existing.st_gid) != 0 && errno != EPERM &&
            errno != EINVAL)
            fail(errno);
    }
    if (::fchmod(m_fd, existing.st_mode & 0777) != 0)
        fail(errno);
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
    const int at = m_folder.descriptor();
    if (::renameat(at, m_temporary.c_str(), at, m_target.c_str()) != 0)
        fail(errno);
    m_temporary.clear();
    m_target.clear();
    m_folder = TFolder();
    m_used = 0;
}

bool reserveOpenFiles(unsigned long needed, unsigned long &limit)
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
