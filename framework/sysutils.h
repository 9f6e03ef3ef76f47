#pragma once
// Command line, files and folders, the way this platform has them.

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char PathDelim = '/';

// Parameters as the program sees them: ParamStr(0) is the executable, 1..ParamCount() follow,
// as MapArguments leaves them.
void SetCommandLine(int argc, char **argv);
int ParamCount();
std::string ParamStr(int index);
// The shell has split the line already: empty arguments ("") are skipped, the rest keep their
// text (a quoted argument keeps its spacing).
std::vector<std::string> MapArguments(const std::vector<std::string> &arguments);

// Full path of the running executable (/proc/self/exe).
std::string ExecutablePath();
// The folder part of a path: everything before the last PathDelim, except that the root keeps
// it ("/Varkesh" gives "/"); "" when there is none.
std::string ExtractFileDir(const std::string &path);
bool DirectoryExists(const std::string &path);

// A folder opened once, when its name is read. Files made in it later (TTextFile) are made
// relative to this handle, not by name: renaming the folder, or putting a symbolic link in place
// of it or of any folder above it, cannot send them elsewhere. (fs.protected_symlinks guards only
// the last component of a name.) Move-only; the descriptor closes with it.
class TFolder {
public:
    TFolder() = default; // no folder: using it fails with ENOENT
    ~TFolder();
    TFolder(TFolder &&other) noexcept;
    TFolder &operator=(TFolder &&other) noexcept;
    TFolder(const TFolder &) = delete;
    TFolder &operator=(const TFolder &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // The errno of the open that failed; 0 when open.
    int error() const { return m_error; }
    // Where the folder is now, absolute ("/" for the root); for one that could not be opened,
    // the path it was asked for.
    std::string fullPath() const;
    // The absolute path of a name in the folder.
    std::string fullPathOf(const std::string &name) const;
    // A second handle on the same folder; not open (EMFILE, say) when none can be had.
    TFolder duplicate() const;
    int descriptor() const { return m_fd; }

private:
    friend TFolder openFolder(const std::string &path);
    friend TFolder openFolderAt(const TFolder &folder, const std::string &name);
    int m_fd = -1;
    int m_error = ENOENT;
    std::string m_path; // as opened, for fullPath where /proc is missing
};

// The folder in which path + PathDelim + a name lies: "" is the root, as ApplicationFolder gives
// it; a symbolic link to a folder is that folder. Testing that it is a folder and opening it are
// one step. A file, a missing path or one that may not be searched gives a TFolder that is not
// open, with the errno (ENOTDIR, ENOENT, EACCES).
TFolder openFolder(const std::string &path);
// The same for a name inside an open folder.
TFolder openFolderAt(const TFolder &folder, const std::string &name);

// A text file written through a 128-byte buffer, with an I/O check after each operation: each
// failure raises EInOutError with the texts "File not found", "File access denied", "Too many
// open files", "Disk full", or "I/O error %d". Rewrite writes to a new file beside the target;
// Close moves it over the target's name once it is complete, so a failure never damages an
// earlier file (a failed or abandoned file is removed). All of it works relative to the folder's
// handle. A target that is a symbolic link is replaced, not followed; an existing read-only
// target gives "File access denied". A file that replaces an earlier one keeps its permission
// bits, and its owner and group as far as the process may set them, as a rewrite in place would.
class TTextFile {
public:
    TTextFile() = default;
    ~TTextFile();
    TTextFile(const TTextFile &) = delete;
    TTextFile &operator=(const TTextFile &) = delete;

    // The file `name` in `folder`; a name with PathDelim in it lies in a folder below.
    void Rewrite(const TFolder &folder, const std::string &name);
    // The same by path: its folder is opened now.
    void Rewrite(const std::string &path);
    void Write(std::string_view text);
    void WriteLn(std::string_view text); // text and CR LF
    void Close();

private:
    void rewriteIn(TFolder folder, const std::string &name);
    void requireOpen() const; // raises the I/O error of a file that is not open
    void flushBuffer();
    [[noreturn]] void fail(int errorCode);
    void abandon() noexcept; // closes and removes the unfinished new file
    TFolder m_folder; // where the target and the new file lie
    std::string m_target; // names in m_folder
    std::string m_temporary;
    int m_fd = -1;
    char m_buffer[128];
    size_t m_used = 0;
};

// The message that an I/O error number gets.
std::string InOutErrorText(int errorCode);

// Makes room for `needed` descriptors beyond those open now, raising the soft limit on open
// files as far as the hard limit allows. False when even the hard limit leaves less room;
// `limit` is the limit in force afterwards.
bool ReserveOpenFiles(unsigned long needed, unsigned long &limit);
