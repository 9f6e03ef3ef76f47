// The parts of the framework that are the same on every platform: the text writer's buffering and
// the error box's text. Each platform's own files build the rest.

#include "framework/forms.h"
#include "framework/sysutils.h"

#include <cstring>

std::string ErrorBoxText(const std::string &message)
{
    // Compared as bytes: "!" and ")" sort before "." and get no dot; letters and digits do.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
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
