#pragma once
// Command line, files and folders, the way the platform has them. One interface for every
// platform: what differs (the path delimiter, what a folder handle is, how a file is written) is
// each platform's sysutils.cpp; what does not is sysutils.cpp.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class NewFile;
}

// The path delimiter: '/' on Linux, '\\' on Windows.
extern const char PathDelim;

// Parameters as the program sees them: ParamStr(0) is the executable (its full path as the
// system knows it), 1..ParamCount() follow. Linux: the shell has split the line, mapArguments
// leaves the parameters. Windows hands the program one unsplit line: argc and argv are ignored,
// the line of GetCommandLineA is split by splitCommandLine's rules.
void setCommandLine(int argc, char **argv);
int ParamCount();
std::string ParamStr(int index);
// Parameters already split: empty arguments ("") are skipped, the rest keep their text (a
// quoted argument keeps its spacing).
std::vector<std::string> mapArguments(const std::vector<std::string> &arguments);

// Full path of the running executable (/proc/self/exe; GetModuleFileNameA, at most 260
// characters).
std::string executablePath();
// The folder part of a path. Linux: everything before the last PathDelim, except that the root
// keeps it ("/Varkesh" gives "/"). Windows: everything up to the last "\" or ":"; that backslash
// is dropped unless it follows a drive colon or another backslash ("C:\Tools\scan.exe" gives
// "C:\Tools", "C:\scan.exe" gives "C:\", "C:scan.exe" gives "C:"). "" when there is none.
std::string ExtractFileDir(const std::string &path);

// A folder opened once, when its name is read. Move-only; the handle closes with it.
// Linux: files made in it later (TTextFile) are made relative to this handle, not by name:
// renaming the folder, or putting a symbolic link in place of it or of any folder above it,
// cannot send them elsewhere. (fs.protected_symlinks guards only the last component of a name.)
// Windows: held open without FILE_SHARE_DELETE: while it is held nobody can rename or remove it,
// so no other folder (or junction) can take its name and receive the files made in it later.
// Windows has no openat, so the files are still made by path (path + "\" + name).
class TFolder {
public:
    TFolder(); // no folder: using it fails with ENOENT (ERROR_FILE_NOT_FOUND)
    // Takes over an open handle, or keeps the error of an open that failed (handle -1).
    TFolder(std::intptr_t handle, int error, std::string path);
    ~TFolder();
    TFolder(TFolder &&other) noexcept;
    TFolder &operator=(TFolder &&other) noexcept;
    TFolder(const TFolder &) = delete;
    TFolder &operator=(const TFolder &) = delete;

    // Where the folder is now, absolute ("/" for the root); for one that could not be opened,
    // the path it was asked for.
    std::string fullPath() const;
    // The absolute path of a name in the folder.
    std::string fullPathOf(const std::string &name) const;
    bool isOpen() const { return m_handle != -1; }
    // The system's error code of the open that failed (errno; GetLastError); 0 when open.
    int error() const { return m_error; }
    // For the platform's own files: the system's handle (a descriptor; a HANDLE) as a number,
    // -1 when not open, and the path it was opened by, in the platform's form.
    std::intptr_t handle() const { return m_handle; }
    const std::string &path() const { return m_path; }

private:
    std::intptr_t m_handle = -1;
    int m_error;
    std::string m_path;
};

// The folder in which path + PathDelim + a name lies: "" is the root on Linux, as
// ApplicationFolder gives it, "C:" gives "C:\" on Windows, as that join does; a symbolic link
// to a folder is that folder. Testing that it is a folder and opening it are one step. A file, a
// missing path or one that may not be searched gives a TFolder that is not open, with the
// system's error code (ENOTDIR, ENOENT, EACCES).
TFolder openFolder(const std::string &path);

// A text file written through a 128-byte buffer, with an I/O check after each operation: each
// failure raises EInOutError carrying the system's error code (errno; GetLastError), with the
// texts of inOutErrorText and the file's full path as its FileName. Rewrite writes to a new file beside the target; Close moves it over
// the target's name once it is complete, so a failure never damages an earlier file (a failed or
// abandoned file is removed); an existing read-only target gives "File access denied".
// Linux: all of it works relative to the folder's handle. A target that is a symbolic link is
// replaced, not followed. A file that replaces an earlier one keeps its permission bits, and its
// owner and group as far as the process may set them, as a rewrite in place would.
// Windows: MoveFileExA, replacing; a folder that is not open is not guarded, the path then
// fails, or not, as it would by itself.
class TTextFile {
public:
    TTextFile();
    ~TTextFile();
    TTextFile(const TTextFile &) = delete;
    TTextFile &operator=(const TTextFile &) = delete;

    // The file `name` in `folder`; a name with PathDelim in it lies in a folder below.
    void Rewrite(const TFolder &folder, const std::string &name);
    void Write(std::string_view text);
    void WriteLn(std::string_view text); // text and CR LF
    void Close();

private:
    void requireOpen() const; // raises the I/O error of a file that is not open
    void flushBuffer();
    void abandon() noexcept; // closes and removes the unfinished new file
    [[noreturn]] void fail(int errorCode);
    std::unique_ptr<framework::NewFile> m_file; // the platform's new file; null when none is open
    std::string m_fullPath; // of the file being written: every error names it
    char m_buffer[128];
    size_t m_used = 0;
};

// Whether TTextFile could write `name` in `folder` (Rewrite, then Close over an earlier file),
// found out without changing an earlier file of that name: the new file is made beside it with
// the earlier one's owner and permission bits, as Rewrite makes it, and removed again. 0, or the
// system's error code that Rewrite would raise.
int RewriteProblem(const TFolder &folder, const std::string &name);

// The message that an I/O error code gets. Linux: "File not found", "File access denied", "Too
// many open files", "Disk full", or "I/O error %d". Windows: 2 "File not found", 3 "Invalid
// filename", 4 "Too many open files", 5 "File access denied", 100 "Read beyond end of file",
// 101 "Disk full", 106 "Invalid numeric input", else "I/O error %d".
std::string inOutErrorText(int errorCode);

// The system's message for an error number (strerror; FormatMessage, WinSock's numbers
// included), without a final ".".
std::string SysErrorMessage(int errorCode);

// Makes room for `needed` descriptors beyond those open now, raising the soft limit on open
// files as far as the hard limit allows. False when even the hard limit leaves less room;
// `limit` is the limit in force afterwards. Windows sets no per-process limit on open handles
// that a sweep could reach: always true, `limit` then holds the needed count.
bool reserveOpenFiles(unsigned long needed, unsigned long &limit);

// Where the process looks for libraries. Windows: makes the system folder the only place, for
// the program's own loads and for those the system makes on its behalf (SetDefaultDllDirectories),
// so that no library planted in the executable's or the current folder runs; empty on success,
// else why not (a Windows 7 without update KB2533623 lacks the call). Linux: the program loads
// its window module by a path fixed at build time; nothing to do, always empty.
std::string restrictLibrarySearch();
