// The fault sweep of one reader entry: every failing operation of each kind
// gives a status allowed for that kind and no image, and every read that
// succeeds, with or without a fault on the way, gives exactly the image of a
// read without faults.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "core/image_record.h"
#include "q9win.h"

namespace q9test {

// One call of a reader entry (path or handle and offset bound in by the caller).
using ReaderCall = std::function<HGLOBAL(q9::ImageRecord *staging, RGBQUAD *palette, uint32_t *status)>;

// Fault kind -> the statuses a failure of that kind may be reported as.  Every
// kind listed must fire at least once.
using FaultStatuses = std::map<int, std::set<uint32_t>>;

// The statuses of a failed allocation, lock, open and seek as most readers
// report them; a reader adds its failed-read statuses.
FaultStatuses CommonReadStatuses(std::set<uint32_t> readStatuses);

void SweepReaderFaults(const ReaderCall &read, const FaultStatuses &statuses);

}  // namespace q9test
