#pragma once
// Root object, events and the run time's errors.

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject *Sender)>;

// The run time's error: its message is what the standard error box shows.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Input/output error of a file operation. ErrorCode is the system's error code of the failed
// call (errno; GetLastError on Windows). FileName is the full path of the file it failed on,
// where there was one: the error box then names it ("cannot write <path>: <message>").
class EInOutError : public Exception {
public:
    EInOutError(int errorCode, const std::string &message, std::string fileName = {})
        : Exception(message), ErrorCode(errorCode), FileName(std::move(fileName)) {}
    int ErrorCode;
    std::string FileName;
};

// The thread facility's errors: "Thread creation error: %s", "Thread Error: %s (%d)".
class EThread : public Exception {
public:
    using Exception::Exception;
};

// "Not enough timers available".
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};
