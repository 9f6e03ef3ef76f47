#include "sysutils.h"

#include "classes.h"
#include "windows/command_line_split.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

std::mutex g_commandLineMutex;
std::vector<std::string> g_parameters; // 1..ParamCount(); ParamStr(0) is asked of the system

[[noreturn]] void raiseInOutError(unsigned long errorCode)
{
    throw EInOutError(static_cast<int>(errorCode), inOutErrorText(static_cast<int>(errorCode)));
}

// The folder in which the new file is made, with its delimiter: the target's own ("C:\",
// "C:" for that drive's current directory), "." for a bare file name.
std::string folderForTemporary(const std::string &path)
{
    const size_t delimiter = path.find_last_of("\\/:");
    if (delimiter == std::string::npos)
        return ".";
    return path.substr(0, delimiter + 1);
}

// A name in the target's folder that nobody else uses, no longer than a report's own name, so
// that a target near the path limit still gets its new file.
std::string temporaryCandidate(const std::string &folder)
{
    static std::atomic<unsigned> counter{0};
    unsigned long long mix = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32)
        ^ (static_cast<unsigned long long>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = folder;
    if (name.back() != '\\' && name.back() != '/' && name.back() != ':')
        name += '\\';
    name += "~tv";
    for (int i = 0; i < 6; ++i) {
        name += kAlphabet[mix % 36];
        mix /= 36;
        mix ^= mix << 13;
    }
    return name + ".tmp";
}

} // namespace

void setCommandLine(int, char **)
{
    // The C run time split the line by rules of its own (backslashes before quotes, "" inside
    // quotes); the program's rules start again from the whole line.
    setCommandLineText(GetCommandLineA());
}

void setCommandLineText(std::string_view line)
{
    std::vector<std::string> parameters = splitCommandLine(line);
    std::lock_guard lock(g_commandLineMutex);
    g_parameters = std::move(parameters);
}

int ParamCount()
{
    std::lock_guard lock(g_commandLineMutex);
    return static_cast<int>(g_parameters.size());
}

std::string ParamStr(int index)
{
    if (index == 0)
        return executablePath();
    std::lock_guard lock(g_commandLineMutex);
    if (index < 1 || static_cast<size_t>(index) > g_parameters.size())
        return {};
    return g_parameters[static_cast<size_t>(index) - 1];
}

std::string executablePath()
{
    char buffer[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    if (length == 0 || length >= sizeof buffer)
        return {};
    return std::string(buffer, length);
}

std::string ExtractFileDir(const std::string &path)
{
    const size_t delimiter = path.find_last_of("\\:");
    if (delimiter == std::string::npos)
        return {};
    size_t length = delimiter + 1;
    // The backslash goes unless a drive root or a network name needs it: "C:\" keeps it.
    if (delimiter > 0 && path[delimiter] == '\\' && path[delimiter - 1] != '\\'
        && path[delimiter - 1] != ':')
        length = delimiter;
    return path.substr(0, length);
}

bool DirectoryExists(const std::string &path)
{
    if (path.empty())
        return false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---- Folder ----------------------------------------------------------------------------------

TFolder::~TFolder()
{
    if (m_handle != nullptr)
        CloseHandle(m_handle);
}

TFolder::TFolder(TFolder &&other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)),
      m_error(std::exchange(other.m_error, ERROR_FILE_NOT_FOUND)),
      m_path(std::move(other.m_path))
{
}

TFolder &TFolder::operator=(TFolder &&other) noexcept
{
    if (this != &other) {
        if (m_handle != nullptr)
            CloseHandle(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_error = std::exchange(other.m_error, ERROR_FILE_NOT_FOUND);
        m_path = std::move(other.m_path);
    }
    return *this;
}

namespace {

// The name of the folder that path + "\" + a name lies in: a bare drive "C:" means its root
// there, not its current directory.
std::string folderOfJoin(const std::string &path)
{
    return path.empty() || path.back() == ':' ? path + "\\" : path;
}

// GetFullPathNameA, or the path as it stands when that fails.
std::string fullPathName(const std::string &path)
{
    char buffer[MAX_PATH + 1];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    if (length == 0 || length >= sizeof buffer)
        return path;
    return std::string(buffer, length);
}

} // namespace

TFolder openFolder(const std::string &path)
{
    TFolder folder;
    folder.m_path = path;
    const std::string name = folderOfJoin(path);
    // A folder handle needs FILE_FLAG_BACKUP_SEMANTICS. Sharing read and write but not delete
    // keeps anyone from renaming or removing the folder while it is held; the share mode only
    // counts for a handle with data access, hence FILE_LIST_DIRECTORY.
    HANDLE handle = CreateFileA(name.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        // A folder that may be written but not listed is still a folder, as its attributes
        // say; the handle then cannot guard it.
        handle = CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        folder.m_error = GetLastError();
        return folder;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)
        || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        folder.m_error = ERROR_DIRECTORY;
        CloseHandle(handle);
        return folder;
    }
    folder.m_handle = handle;
    folder.m_error = 0;
    return folder;
}

std::string TFolder::fullPath() const
{
    return fullPathName(folderOfJoin(m_path));
}

std::string TFolder::fullPathOf(const std::string &name) const
{
    return fullPathName(m_path + "\\" + name);
}

std::string inOutErrorText(int errorCode)
{
    switch (errorCode) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(errorCode);
    }
}

TTextFile::~TTextFile()
{
    abandon();
}

void TTextFile::abandon() noexcept
{
    if (m_file != nullptr)
        CloseHandle(m_file);
    m_file = nullptr;
    if (!m_temporary.empty())
        DeleteFileA(m_temporary.c_str());
    m_temporary.clear();
    m_target.clear();
    m_used = 0;
}

void TTextFile::fail(unsigned long errorCode)
{
    // The earlier file under the target's name stays as it was: only our own new file goes.
    abandon();
    raiseInOutError(errorCode);
}

void TTextFile::Rewrite(const TFolder &folder, const std::string &name)
{
    Rewrite(folder.path() + "\\" + name);
}

void TTextFile::Rewrite(const std::string &path)
{
    if (m_file != nullptr)
        Close();
    if (path.empty())
        raiseInOutError(ERROR_FILE_NOT_FOUND);

    // The new file only replaces the target at Close, so the target's own protection is checked
    // now: opening a read-only file or a folder for writing gives "access denied".
    const DWORD existing = GetFileAttributesA(path.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES
        && (existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        raiseInOutError(ERROR_ACCESS_DENIED);

    const std::string folder = folderForTemporary(path);
    for (int attempt = 0;; ++attempt) {
        std::string candidate = temporaryCandidate(folder);
        // Others may read the report while it is written, as they may read the target.
        HANDLE file = CreateFileA(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            m_file = file;
            m_temporary = std::move(candidate);
            break;
        }
        const DWORD error = GetLastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt >= 100)
            raiseInOutError(error);
    }
    m_target = path;
    m_used = 0;
}

void TTextFile::requireOpen() const
{
    if (m_file == nullptr)
        raiseInOutError(ERROR_INVALID_HANDLE);
}

void TTextFile::flushBuffer()
{
    if (m_used == 0)
        return;
    DWORD written = 0;
    if (!WriteFile(m_file, m_buffer, static_cast<DWORD>(m_used), &written, nullptr))
        fail(GetLastError());
    if (written != m_used)
        fail(ERROR_DISK_FULL);
    m_used = 0;
}

void TTextFile::Close()
{
    if (m_file == nullptr)
        raiseInOutError(ERROR_INVALID_HANDLE);
    flushBuffer();
    // Written through before the new file takes the target's name: the whole point of it is
    // that it replaces the old one only when it is known to be complete.
    if (!FlushFileBuffers(m_file))
        fail(GetLastError());
    HANDLE file = m_file;
    m_file = nullptr;
    if (!CloseHandle(file))
        fail(GetLastError());
    if (!MoveFileExA(m_temporary.c_str(), m_target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(GetLastError());
    m_temporary.clear();
    m_target.clear();
    m_used = 0;
}

bool reserveOpenFiles(unsigned long needed, unsigned long &limit)
{
    limit = needed;
    return true;
}
