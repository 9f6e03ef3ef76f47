#pragma once
// Splitting a whole command line into parameters, as the program reads them on a system that
// hands it the line unsplit. No system headers: the Linux tests compile it too.

#include <string>
#include <string_view>
#include <vector>

// Parameters 1..count of `line` (one byte string in the ANSI code page):
// 1. the first token is the program's name and is skipped;
// 2. characters 1 to 32 separate parameters, a run of them is one separator;
// 3. a double quote opens a stretch that runs to the next double quote or to the end; blanks in
//    it belong to the parameter, the quotes are dropped, and stretches that touch join;
// 4. a pair of double quotes where a parameter would begin is skipped, with the separators
//    after it;
// 5. the count is the number of parameters before the first empty one.
// A NUL ends the line.
std::vector<std::string> splitCommandLine(std::string_view line);
