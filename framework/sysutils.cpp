// The parts of the command line and the text writer that are the same on every platform: the
// mapping of split arguments and the writer's buffering. Each platform's sysutils.cpp builds the
// rest.

#include "sysutils.h"

#include <cstring>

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
