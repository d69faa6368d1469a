// DOS packed date and time.
#include "DosTime.h"

namespace trovix {

DosDateTime PackDosFields(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return {std::uint16_t((0 << 9) | (1 << 5) | 1), 0};
  // Seven bits hold the year, so 2107 (1980 + 127) is the last that fits; later times become
  // 2107-12-31 23:59:58.
  if (year > 2107) {
    return {std::uint16_t((127 << 9) | (12 << 5) | 31),
            std::uint16_t((23 << 11) | (59 << 5) | (58 / 2))};
  }
  DosDateTime packed;
  packed.date = std::uint16_t(((year - 1980) << 9) | (month << 5) | day);
  // Five bits hold the seconds in steps of two: 59 is stored as 29, which reads back as 58.
  packed.time = std::uint16_t((hour << 11) | (minute << 5) | (second / 2));
  return packed;
}

DosDateTime PackDosDateTime(std::time_t t) {
  std::tm local{};
  // 1970 lies below the packable range, so a failed conversion ends as 1980-01-01 00:00.
  if (localtime_r(&t, &local) == nullptr) return PackDosFields(1970, 1, 1, 0, 0, 0);
  return PackDosFields(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec);
}

}  // namespace trovix
