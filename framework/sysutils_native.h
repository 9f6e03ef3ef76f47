#pragma once
// What sysutils.cpp asks of each platform's sysutils.cpp, and what it gives it. No system
// headers: a folder's handle is a number and the new file an interface; only the platform's
// file knows what is behind them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TFolder;

namespace framework {

// The system's error codes of a name that is not there (ENOENT; ERROR_FILE_NOT_FOUND) and of a
// file that is not open (EBADF; ERROR_INVALID_HANDLE).
extern const int kFileNotFound;
extern const int kFileNotOpen;

// Closes an open folder's handle.
void closeFolderHandle(std::intptr_t handle) noexcept;

// Raises EInOutError with the code and its inOutErrorText.
[[noreturn]] void raiseInOutError(int errorCode);

// The parameters the platform has read: ParamStr(0) when the system cannot name the executable
// ("" where it always can), and 1..ParamCount().
void setParameters(std::string program, std::vector<std::string> parameters);

// The platform's new file that TTextFile writes: made beside the target, it takes the target's
// name only in replaceTarget. Destroying it closes it and removes it unless it has replaced the
// target.
class NewFile {
public:
    virtual ~NewFile() = default;
    // The whole of data; 0 or the system's error code.
    virtual int write(const char *data, size_t size) = 0;
    // Written through to the disk, closed and moved over the target's name; 0 or the system's
    // error code.
    virtual int replaceTarget() = 0;
};

// A name for a new file beside its target that nobody else uses: `prefix`, then `letters`
// letters and digits mixed from the clock, the process and a counter, then `suffix`. Of fixed
// length, so that a target whose name is near the limit still gets its new file.
std::string temporaryName(unsigned long long processId, const std::string &prefix, int letters,
                          const std::string &suffix);

// The new file for `name` in `folder`, after the checks on the target that a
// rewrite in place would make. Both raise EInOutError.
std::unique_ptr<NewFile> createNewFile(const TFolder &folder, const std::string &name);

} // namespace framework
