#pragma once
// The two reports as lines of text: what a sweep's results table says, in each format. Pure
// functions of the results; writing the lines is the window's (WriteResults).

#include "app/Varkesh_f.h"

#include <string>
#include <vector>

// One line of a report, without its line end, and the host it tells of.
struct TReportLine {
    int host = 0;
    std::string text;
};

// The full report: one line for every host, "<prefix><N>:<TAB><time><TAB><name>", where the time
// is -1 and the name "???" for a host that did not answer. prefix ends in ".".
std::vector<TReportLine> fullReport(const std::string &prefix, const TPingObject &table);
// The short report: "<prefix><N>:<TAB><name>" for each host that answered, no other line.
std::vector<TReportLine> shortReport(const std::string &prefix, const TPingObject &table);
