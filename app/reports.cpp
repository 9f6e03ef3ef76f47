/*
 * Builds the lines of both reports from the results table without touching a file; WriteResults
 * hands each list to WriteReport.
 */
#include "app/reports.h"

std::vector<TReportLine> fullReport(const std::string &prefix, const TPingObject &table)
{
    std::vector<TReportLine> lines;
    lines.reserve(kHostCount);
    // Ascending host order matters: WriteReport passes through the lines once beside its host
    // counter and would drop one that came late.
    for (int host = 1; host <= kHostCount; ++host)
        lines.push_back({host, prefix + std::to_string(host) + ":\t" +
                                   std::to_string(table.Times[host]) + "\t" + table.Names[host]});
    return lines;
}

std::vector<TReportLine> shortReport(const std::string &prefix, const TPingObject &table)
{
    std::vector<TReportLine> lines;
    for (int host = 1; host <= kHostCount; ++host) {
        // 0 ms is an answer.
        if (table.Times[host] >= 0)
            lines.push_back({host, prefix + std::to_string(host) + ":\t" + table.Names[host]});
    }
    return lines;
}
