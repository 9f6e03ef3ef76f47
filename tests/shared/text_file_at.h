#pragma once
// The text writer's tests name their files by path: the folder part is opened first, as the
// program opens its output folder, and the file is made in it.

#include "framework/sysutils.h"

#include <string>

inline void rewriteAt(TTextFile &file, const std::string &path)
{
    const size_t delimiter = path.rfind(PathDelim);
    if (delimiter == std::string::npos)
        file.Rewrite(openFolder("."), path);
    else
        file.Rewrite(openFolder(path.substr(0, delimiter)), path.substr(delimiter + 1));
}
