#pragma once
// Command line, files and folders, the way this platform has them.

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

// A text file written through a 128-byte buffer, with an I/O check after each operation: each
// failure raises EInOutError with the texts "File not found", "File access denied", "Too many
// open files", "Disk full", or "I/O error %d". Rewrite writes to a new file beside the target;
// Close moves it over the target's name once it is complete, so a failure never damages an
// earlier file (a failed or abandoned file is removed). A target that is a symbolic link is
// replaced, not followed; an existing read-only target gives "File access denied".
class TTextFile {
public:
    TTextFile() = default;
    ~TTextFile();
    TTextFile(const TTextFile &) = delete;
    TTextFile &operator=(const TTextFile &) = delete;

    void Rewrite(const std::string &path);
    void Write(std::string_view text);
    void WriteLn(std::string_view text); // text and CR LF
    void Close();

private:
    void requireOpen() const; // raises the I/O error of a file that is not open
    void flushBuffer();
    [[noreturn]] void fail(int errorCode);
    void abandon() noexcept; // closes and removes the unfinished new file
    std::string m_target;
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
