// The parts of the command line and the text writer that are the same on every platform: the
// parameters once read, the mapping of split arguments and the writer with its buffer and I/O
// checks. Each platform's sysutils.cpp reads the command line and makes the new file.

#include "framework/sysutils.h"

#include "framework/classes.h"
#include "framework/sysutils_native.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

std::mutex g_commandLineMutex;
std::string g_program;                // ParamStr(0) when the system cannot name the executable
std::vector<std::string> g_parameters; // 1..ParamCount()

} // namespace

namespace framework {

std::string temporaryName(unsigned long long processId, const std::string &prefix, int letters,
                          const std::string &suffix)
{
    static std::atomic<unsigned> counter{0};
    const auto now = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    unsigned long long mix = now ^ (processId << 32) ^
                             (static_cast<unsigned long long>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = prefix;
    for (int i = 0; i < letters; ++i) {
        name += kAlphabet[mix % 36];
        mix /= 36;
        mix ^= mix << 13;
    }
    return name + suffix;
}

void raiseInOutError(int errorCode)
{
    throw EInOutError(errorCode, inOutErrorText(errorCode));
}

void setParameters(std::string program, std::vector<std::string> parameters)
{
    std::lock_guard lock(g_commandLineMutex);
    g_program = std::move(program);
    g_parameters = std::move(parameters);
}

} // namespace framework

std::vector<std::string> mapArguments(const std::vector<std::string> &arguments)
{
    std::vector<std::string> mapped;
    mapped.reserve(arguments.size());
    for (const std::string &argument : arguments) {
        // An empty argument is what is left of a pair of quotes: it yields no parameter.
        if (!argument.empty())
            mapped.push_back(argument);
    }
    return mapped;
}

int ParamCount()
{
    std::lock_guard lock(g_commandLineMutex);
    return static_cast<int>(g_parameters.size());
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
    if (index == 0)
        return g_program;
    if (index < 0 || static_cast<size_t>(index) > g_parameters.size())
        return {};
    return g_parameters[static_cast<size_t>(index) - 1];
}

// ---- Folder ----------------------------------------------------------------------------------

TFolder::TFolder() : m_error(framework::kFileNotFound) {}

TFolder::TFolder(std::intptr_t handle, int error, std::string path)
    : m_handle(handle), m_error(error), m_path(std::move(path))
{
}

TFolder::~TFolder()
{
    if (isOpen())
        framework::closeFolderHandle(m_handle);
}

TFolder::TFolder(TFolder &&other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)),
      m_error(std::exchange(other.m_error, framework::kFileNotFound)),
      m_path(std::move(other.m_path))
{
}

TFolder &TFolder::operator=(TFolder &&other) noexcept
{
    if (this != &other) {
        if (isOpen())
            framework::closeFolderHandle(m_handle);
        m_handle = std::exchange(other.m_handle, -1);
        m_error = std::exchange(other.m_error, framework::kFileNotFound);
        m_path = std::move(other.m_path);
    }
    return *this;
}

// ---- Text file -------------------------------------------------------------------------------

TTextFile::TTextFile() = default;

TTextFile::~TTextFile()
{
    abandon();
}

void TTextFile::abandon() noexcept
{
    m_file.reset();
    m_used = 0;
}

void TTextFile::fail(int errorCode)
{
    // The earlier file under the target's name stays as it was: only our own new file goes.
    abandon();
    throw EInOutError(errorCode, inOutErrorText(errorCode), m_fullPath);
}

void TTextFile::Rewrite(const TFolder &folder, const std::string &name)
{
    if (m_file)
        Close();
    m_fullPath = folder.fullPathOf(name);
    try {
        m_file = framework::createNewFile(folder, name);
    } catch (EInOutError &error) {
        error.FileName = m_fullPath;
        throw;
    }
    m_used = 0;
}

int RewriteProblem(const TFolder &folder, const std::string &name)
{
    try {
        // Made and, as it goes, removed: the earlier file is never opened.
        framework::createNewFile(folder, name);
        return 0;
    } catch (const EInOutError &error) {
        return error.ErrorCode;
    }
}

void TTextFile::requireOpen() const
{
    if (!m_file)
        framework::raiseInOutError(framework::kFileNotOpen);
}

void TTextFile::Write(std::string_view text)
{
    requireOpen();
    while (!text.empty()) {
        const size_t room = sizeof m_buffer - m_used;
        const size_t chunk = text.size() < room ? text.size() : room;
        std::memcpy(m_buffer + m_used, text.data(), chunk);
        m_used += chunk;
        text.remove_prefix(chunk);
        if (m_used == sizeof m_buffer)
            flushBuffer();
    }
}

void TTextFile::WriteLn(std::string_view text)
{
    Write(text);
    Write("\r\n");
}

void TTextFile::flushBuffer()
{
    if (m_used == 0)
        return;
    if (const int error = m_file->write(m_buffer, m_used))
        fail(error);
    m_used = 0;
}

void TTextFile::Close()
{
    requireOpen();
    flushBuffer();
    if (const int error = m_file->replaceTarget())
        fail(error);
    m_file.reset();
    m_used = 0;
}
