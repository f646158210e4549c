// The first page of a scan file through the tool's reader, for the drivers
// that read scans (album_run, stage_table); a file that cannot be read is
// reported on standard error and skipped.
#ifndef RA_BENCH_READ_SCAN_H
#define RA_BENCH_READ_SCAN_H

#include <cstdio>
#include <exception>
#include <string>

#include "image_io.h"

namespace bench {

inline bool ReadFirstPage(const std::string& file, ra_tool::ScanPage* page)
{
    try {
        *page = ra_tool::ScanFile(file, ra_tool::ReadOptions{}).readPage(1);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), e.what());
        return false;
    }
}

}  // namespace bench

#endif
