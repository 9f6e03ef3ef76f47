#include "framework/windows/command_line_split.h"

namespace {

bool isSeparator(char c)
{
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

// Reads one parameter from `at`, after the separators and skipped pairs of quotes in front of
// it; leaves `at` just behind it. An empty result means nothing more was there (or an empty
// parameter, which ends the list just the same).
std::string nextParameter(std::string_view line, size_t &at)
{
    for (;;) {
        while (at < line.size() && isSeparator(line[at]))
            ++at;
        if (at + 1 < line.size() && line[at] == '"' && line[at + 1] == '"')
            at += 2;
        else
            break;
    }
    std::string parameter;
    while (at < line.size() && line[at] != '\0' && !isSeparator(line[at])) {
        if (line[at] != '"') {
            parameter += line[at++];
            continue;
        }
        ++at; // the opening quote
        while (at < line.size() && line[at] != '\0' && line[at] != '"')
            parameter += line[at++];
        if (at < line.size() && line[at] == '"')
            ++at; // the closing quote
    }
    return parameter;
}

} // namespace

std::vector<std::string> splitCommandLine(std::string_view line)
{
    const size_t end = line.find('\0');
    if (end != std::string_view::npos)
        line = line.substr(0, end);
    size_t at = 0;
    (void)nextParameter(line, at); // the program's name
    std::vector<std::string> parameters;
    for (;;) {
        std::string parameter = nextParameter(line, at);
        if (parameter.empty())
            return parameters;
        parameters.push_back(std::move(parameter));
    }
}
