// DOS packed date and time from a host modification time, in local time.
#pragma once

#include <cstdint>
#include <ctime>

namespace trovix {

struct DosDateTime {
  std::uint16_t date = 0;  // (year - 1980) << 9 | month << 5 | day
  std::uint16_t time = 0;  // hours << 11 | minutes << 5 | seconds / 2
};

// Packs the local time of `t`, clamped to the DOS range: before 1980 gives 1 January 1980
// 00:00:00, after 2107 gives 31 December 2107 23:59:58.
DosDateTime PackDosDateTime(std::time_t t);

// Packs broken-down local fields (year as in 1994, month 1 to 12), clamped the same way.
DosDateTime PackDosFields(int year, int month, int day, int hour, int minute, int second);

}  // namespace trovix
