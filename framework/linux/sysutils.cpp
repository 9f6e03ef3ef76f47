#include "framework/sysutils.h"

#include "framework/linux/folder.h"
#include "framework/sysutils_native.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

const char PathDelim = '/';
const int framework::kFileNotOpen = EBADF;

const int framework::kFileNotFound = ENOENT;

void framework::closeFolderHandle(std::intptr_t handle) noexcept
{
    ::close(static_cast<int>(handle));
}

namespace {

using framework::raiseInOutError;

// A name in the target's folder that nobody else uses.
std::string temporaryCandidate()
{
    return framework::temporaryName(static_cast<unsigned long long>(getpid()), ".trelvano-", 8, "");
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
    // argv[0]: the executable as the shell named it, for a system without /proc.
    framework::setParameters(argc > 0 && argv[0] ? argv[0] : "", mapArguments(parameters));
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

std::string SysErrorMessage(int errorCode)
{
    // The GNU strerror_r: the text lies in the buffer or is one of the library's own.
    char buffer[256];
    return ::strerror_r(errorCode, buffer, sizeof buffer);
}

// ---- Folder ----------------------------------------------------------------------------------

namespace {

// The folder's descriptor; -1 when it is not open.
int descriptorOf(const TFolder &folder)
{
    return static_cast<int>(folder.handle());
}

// The folder `path` (with its delimiter), opened by `name` relative to the folder `at`.
TFolder openFolderNamed(int at, std::string path, const std::string &name)
{
    const int fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return TFolder(fd, fd >= 0 ? 0 : errno, std::move(path));
}

} // namespace

// O_PATH: the handle only names the folder, so a folder that may be searched but not listed
// opens, as stat saw it. O_DIRECTORY makes the open the directory test, and the trailing
// delimiter lets a symbolic link to a folder count as that folder.
TFolder openFolder(const std::string &path)
{
    return openFolderNamed(AT_FDCWD, path + PathDelim, path + PathDelim);
}

namespace {

// The same for a name inside an open folder.
TFolder openFolderAt(const TFolder &base, const std::string &name)
{
    if (!base.isOpen())
        return TFolder(-1, base.error(), {});
    // "./" keeps a name that starts with the delimiter inside the folder, as joining the two
    // paths with a delimiter would.
    return openFolderNamed(descriptorOf(base), base.path() + name + PathDelim,
                           "./" + name + PathDelim);
}

} // namespace

TFolder framework::duplicateFolder(const TFolder &folder)
{
    if (!folder.isOpen())
        return TFolder(-1, folder.error(), {});
    const int fd = ::fcntl(descriptorOf(folder), F_DUPFD_CLOEXEC, 0);
    return TFolder(fd, fd >= 0 ? 0 : errno, folder.path());
}

std::string TFolder::fullPath() const
{
    if (!isOpen()) {
        std::string asked = m_path;
        while (asked.size() > 1 && asked.back() == PathDelim)
            asked.pop_back();
        return asked;
    }
    // The kernel's own name for the handle: where the folder is now, even after a rename.
    std::string path(256, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(descriptorOf(*this));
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

namespace {

// The new file, in the target's folder, relative to its handle.
class LinuxNewFile final : public framework::NewFile {
public:
    LinuxNewFile(TFolder folder, std::string target, std::string temporary, int fd)
        : m_folder(std::move(folder)), m_target(std::move(target)),
          m_temporary(std::move(temporary)), m_fd(fd)
    {
    }
    LinuxNewFile(const LinuxNewFile &) = delete;
    LinuxNewFile &operator=(const LinuxNewFile &) = delete;

    ~LinuxNewFile() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_temporary.empty())
            ::unlinkat(descriptorOf(m_folder), m_temporary.c_str(), 0);
    }

    int descriptor() const { return m_fd; }

    int write(const char *data, size_t size) override
    {
        return writeAll(m_fd, data, size) ? 0 : errno;
    }

    int replaceTarget() override
    {
        // fsync before the rename: on network and some local file systems a full disk or quota
        // is only reported when the data is written out, and the whole point of the new file is
        // that it replaces the old one only when it is known to be complete. EINVAL: a file
        // system that keeps nothing to sync.
        if (::fsync(m_fd) != 0 && errno != EINVAL)
            return errno;
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0 && errno != EINTR)
            return errno;
        // rename replaces the name itself: a symbolic link there is replaced, not followed.
        const int at = descriptorOf(m_folder);
        if (::renameat(at, m_temporary.c_str(), at, m_target.c_str()) != 0)
            return errno;
        m_temporary.clear();
        return 0;
    }

private:
    TFolder m_folder; // where the target and the new file lie
    std::string m_target; // names in m_folder
    std::string m_temporary;
    int m_fd;
};

bool haveCapability(int capability)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// Whether this process may rename over the existing name `existing` in the folder `at`: the
// kernel's rule for sticky folders.
bool mayReplaceIn(int at, const struct stat &existing)
{
    struct stat folder {};
    if (::fstat(at, &folder) != 0 || (folder.st_mode & S_ISVTX) == 0)
        return true;
    const uid_t self = ::geteuid();
    return existing.st_uid == self || folder.st_uid == self || haveCapability(CAP_FOWNER);
}

std::unique_ptr<framework::NewFile> createIn(TFolder folder, const std::string &name)
{
    if (!folder.isOpen())
        raiseInOutError(folder.error());
    // "dir/": the name is the folder itself.
    if (name.empty())
        raiseInOutError(EISDIR);
    const int at = descriptorOf(folder);

    // The new file only replaces the target at Close, so the target's own protection has to be
    // checked now. Its permission bits are checked as well as access(): root passes access()
    // on a file that nobody may write. A symbolic link is replaced, so what it points to
    // does not matter.
    struct stat existing {};
    bool replacing = false;
    if (::fstatat(at, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        // In a sticky folder (/tmp) only the name's owner, the folder's owner or CAP_FOWNER may
        // rename over a name: found out at Close, the whole file would be written for nothing.
        if (!mayReplaceIn(at, existing))
            raiseInOutError(EPERM);
        if (!S_ISLNK(existing.st_mode)) {
            if (S_ISDIR(existing.st_mode))
                raiseInOutError(EISDIR);
            if ((existing.st_mode & 0222) == 0)
                raiseInOutError(EACCES);
            if (::faccessat(at, name.c_str(), W_OK, AT_EACCESS) != 0)
                raiseInOutError(errno);
            replacing = S_ISREG(existing.st_mode);
        }
    } else if (errno != ENOENT) {
        // A name too long for the file system, say: the rename would fail the same way.
        raiseInOutError(errno);
    }

    std::unique_ptr<LinuxNewFile> file;
    for (int attempt = 0;; ++attempt) {
        std::string candidate = temporaryCandidate();
        // A new report: 0666 and the umask, like any file the user creates. One that replaces
        // an earlier report starts readable by nobody else: whoever opens it in the moment
        // before it gets the earlier one's bits would keep reading what is written later.
        const int fd = ::openat(at, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                replacing ? 0600 : 0666);
        if (fd >= 0) {
            file = std::make_unique<LinuxNewFile>(std::move(folder), name, std::move(candidate), fd);
            break;
        }
        if (errno != EEXIST || attempt >= 100)
            raiseInOutError(errno);
    }
    if (!replacing)
        return file;

    // As a rewrite in place would have left it: the earlier report's owner and group, where
    // this process may set them (only root may give a file away; a user may choose one of
    // their own groups, EINVAL is an owner this user namespace cannot name), then its
    // permission bits, after the chown, which would clear set-id bits. A failure removes the
    // new file as `file` goes.
    const int fd = file->descriptor();
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        if (errno != EPERM && errno != EINVAL)
            raiseInOutError(errno);
        if (::fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0 && errno != EPERM &&
            errno != EINVAL)
            raiseInOutError(errno);
    }
    if (::fchmod(fd, existing.st_mode & 0777) != 0)
        raiseInOutError(errno);
    return file;
}

} // namespace

std::unique_ptr<framework::NewFile> framework::createNewFile(const TFolder &folder,
                                                             const std::string &name)
{
    if (name.empty())
        raiseInOutError(ENOENT);
    const size_t slash = name.rfind(PathDelim);
    if (slash == std::string::npos)
        return createIn(duplicateFolder(folder), name);
    return createIn(openFolderAt(folder, name.substr(0, slash)), name.substr(slash + 1));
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

std::string restrictLibrarySearch()
{
    return {};
}
