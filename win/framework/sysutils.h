#pragma once
// Command line, files and folders, the way Windows has them.

#include <string>
#include <string_view>
#include <vector>

inline constexpr char PathDelim = '\\';

// Parameters as the program sees them: ParamStr(0) is the executable, 1..ParamCount() follow.
// Windows hands the program one unsplit line: argc and argv are ignored, the line of
// GetCommandLineA is split by SplitCommandLine's rules.
void SetCommandLine(int argc, char **argv);
// The same from a given line (tests).
void SetCommandLineText(std::string_view line);
int ParamCount();
std::string ParamStr(int index);
// Parameters already split by other rules: empty ones are skipped, the rest keep their text.
std::vector<std::string> MapArguments(const std::vector<std::string> &arguments);

// Full path of the running executable (GetModuleFileNameA, at most 260 characters).
std::string ExecutablePath();
// The folder part of a path: everything up to the last "\" or ":"; that backslash is dropped
// unless it follows a drive colon or another backslash ("C:\Tools\scan.exe" gives "C:\Tools",
// "C:\scan.exe" gives "C:\", "C:scan.exe" gives "C:"); "" when there is none.
std::string ExtractFileDir(const std::string &path);
// GetFileAttributesA with the directory attribute; a relative path is taken relative to the
// current directory, and "D:" names that drive's current directory.
bool DirectoryExists(const std::string &path);

// A folder opened once, when its name is read, and held open without FILE_SHARE_DELETE: while
// it is held nobody can rename or remove it, so no other folder (or junction) can take its
// name and receive the files made in it later. Windows has no openat, so the files are still
// made by path (path + "\" + name). Move-only; the handle closes with it.
class TFolder {
public:
    TFolder() = default; // no folder
    ~TFolder();
    TFolder(TFolder &&other) noexcept;
    TFolder &operator=(TFolder &&other) noexcept;
    TFolder(const TFolder &) = delete;
    TFolder &operator=(const TFolder &) = delete;

    bool isOpen() const { return m_handle != nullptr; }
    // The system's error code of the open that failed; 0 when open.
    unsigned long error() const { return m_error; }
    // The path as given, which path + "\" + name joins to.
    const std::string &path() const { return m_path; }
    // The folder as an absolute path, and a name in it.
    std::string fullPath() const;
    std::string fullPathOf(const std::string &name) const;

private:
    friend TFolder openFolder(const std::string &path);
    void *m_handle = nullptr; // the folder's HANDLE
    unsigned long m_error = 2; // ERROR_FILE_NOT_FOUND
    std::string m_path;
};

// The folder in which path + "\" + a name lies ("C:" gives "C:\", as that join does).
// Testing that it is a folder and opening it are one step: a file or a missing path gives a
// TFolder that is not open.
TFolder openFolder(const std::string &path);

// A text file written through a 128-byte buffer, with an I/O check after each operation: each
// failure raises EInOutError carrying the system's error code (GetLastError), with the texts
// 2 "File not found", 3 "Invalid filename", 4 "Too many open files", 5 "File access denied",
// 100 "Read beyond end of file", 101 "Disk full", 106 "Invalid numeric input", else
// "I/O error %d". Rewrite writes to a new file beside the target; Close moves it over the
// target's name (MoveFileExA, replacing) once it is complete, so a failure never damages an
// earlier file (a failed or abandoned file is removed). An existing read-only target gives
// code 5.
class TTextFile {
public:
    TTextFile() = default;
    ~TTextFile();
    TTextFile(const TTextFile &) = delete;
    TTextFile &operator=(const TTextFile &) = delete;

    // The file `name` in `folder`: path + "\" + name. A folder that is not open is not
    // guarded; the path then fails, or not, as it would by itself.
    void Rewrite(const TFolder &folder, const std::string &name);
    void Rewrite(const std::string &path);
    void Write(std::string_view text);
    void WriteLn(std::string_view text); // text and CR LF
    void Close();

private:
    void requireOpen() const; // raises the I/O error of a file that is not open
    void flushBuffer();
    [[noreturn]] void fail(unsigned long errorCode);
    void abandon() noexcept; // closes and removes the unfinished new file
    std::string m_target;
    std::string m_temporary;
    void *m_file = nullptr; // the new file's HANDLE; null when none is open
    char m_buffer[128];
    size_t m_used = 0;
};

// The message that an I/O error code gets.
std::string InOutErrorText(int errorCode);

// Windows sets no per-process limit on open handles that a sweep could reach: always true,
// `limit` then holds the needed count.
bool ReserveOpenFiles(unsigned long needed, unsigned long &limit);
