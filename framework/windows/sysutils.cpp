#include "framework/sysutils.h"

#include "framework/sysutils_native.h"
#include "framework/windows/command_line_split.h"
#include "framework/windows/native.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <utility>

const char PathDelim = '\\';
const int framework::kFileNotOpen = ERROR_INVALID_HANDLE;

const int framework::kFileNotFound = ERROR_FILE_NOT_FOUND;

void framework::closeFolderHandle(std::intptr_t handle) noexcept
{
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

namespace {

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
    std::string name = folder;
    if (name.back() != '\\' && name.back() != '/' && name.back() != ':')
        name += '\\';
    return name + framework::temporaryName(GetCurrentProcessId(), "~tv", 6, ".tmp");
}

} // namespace

void setCommandLine(int, char **)
{
    // The C run time split the line by rules of its own (backslashes before quotes, "" inside
    // quotes); the program's rules start again from the whole line.
    framework::setCommandLineText(GetCommandLineA());
}

void framework::setCommandLineText(std::string_view line)
{
    // The system always names the executable: ParamStr(0) needs no stand-in.
    setParameters({}, splitCommandLine(line));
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

// ---- Folder ----------------------------------------------------------------------------------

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
    if (handle == INVALID_HANDLE_VALUE)
        return TFolder(-1, static_cast<int>(GetLastError()), path);
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)
        || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        return TFolder(-1, ERROR_DIRECTORY, path);
    }
    return TFolder(reinterpret_cast<std::intptr_t>(handle), 0, path);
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

std::string SysErrorMessage(int errorCode)
{
    return framework::systemMessage(static_cast<DWORD>(errorCode));
}

namespace {

// The new file, by path beside the target.
class WindowsNewFile final : public framework::NewFile {
public:
    WindowsNewFile(std::string target, std::string temporary, HANDLE file)
        : m_target(std::move(target)), m_temporary(std::move(temporary)), m_file(file)
    {
    }
    WindowsNewFile(const WindowsNewFile &) = delete;
    WindowsNewFile &operator=(const WindowsNewFile &) = delete;

    ~WindowsNewFile() override
    {
        if (m_file != nullptr)
            CloseHandle(m_file);
        if (!m_temporary.empty())
            DeleteFileA(m_temporary.c_str());
    }

    int write(const char *data, size_t size) override
    {
        DWORD written = 0;
        if (!WriteFile(m_file, data, static_cast<DWORD>(size), &written, nullptr))
            return static_cast<int>(GetLastError());
        return written == size ? 0 : static_cast<int>(ERROR_DISK_FULL);
    }

    int replaceTarget() override
    {
        // Written through before the new file takes the target's name: the whole point of it
        // is that it replaces the old one only when it is known to be complete.
        if (!FlushFileBuffers(m_file))
            return static_cast<int>(GetLastError());
        if (!CloseHandle(std::exchange(m_file, nullptr)))
            return static_cast<int>(GetLastError());
        if (!MoveFileExA(m_temporary.c_str(), m_target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return static_cast<int>(GetLastError());
        m_temporary.clear();
        return 0;
    }

private:
    std::string m_target;
    std::string m_temporary;
    HANDLE m_file; // null once closed
};

} // namespace

std::unique_ptr<framework::NewFile> framework::createNewFile(const TFolder &folder,
                                                             const std::string &name)
{
    const std::string path = folder.path() + "\\" + name;

    // The new file only replaces the target at Close, so the target's own protection is checked
    // now: opening a read-only file or a folder for writing gives "access denied".
    const DWORD existing = GetFileAttributesA(path.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES
        && (existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        raiseInOutError(ERROR_ACCESS_DENIED);

    const std::string temporaryFolder = folderForTemporary(path);
    for (int attempt = 0;; ++attempt) {
        std::string candidate = temporaryCandidate(temporaryFolder);
        // Others may read the report while it is written, as they may read the target.
        HANDLE file = CreateFileA(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return std::make_unique<WindowsNewFile>(path, std::move(candidate), file);
        const DWORD error = GetLastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt >= 100)
            raiseInOutError(static_cast<int>(error));
    }
}

bool reserveOpenFiles(unsigned long needed, unsigned long &limit)
{
    limit = needed;
    return true;
}

std::string restrictLibrarySearch()
{
    // Looked up rather than imported: without the call the program would not even start, and
    // this way it says why.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI *)(DWORD);
    const auto restrict = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (restrict == nullptr)
        return "This Windows cannot restrict where a program loads its libraries from "
               "(SetDefaultDllDirectories is missing): install update KB2533623.";
    if (!restrict(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return "Cannot restrict where this program loads its libraries from: "
               + SysErrorMessage(static_cast<int>(GetLastError())) + ".";
    return {};
}
