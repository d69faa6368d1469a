// DOS packed date and time. The local time of a modification time is taken from a small
// per-thread cache of UTC offsets by day: glibc's localtime_r takes a lock and searches the
// zone's transitions on every call, which shows when a walk packs one time per file.
#include "platform/dos/DosTime.h"

#include <array>
#include <limits>
#include <mutex>

namespace trovix {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Outside this span of UTC times every local time is clamped, whatever the zone's offset
// (offsets stay within a day).
constexpr std::int64_t kFirstUnclamped = (DaysFromCivil(1980, 1, 1) - 2) * kSecondsPerDay;
constexpr std::int64_t kLastUnclamped = (DaysFromCivil(2108, 1, 1) + 2) * kSecondsPerDay;

struct Civil {
  std::int64_t year;
  int month;
  int day;
};

Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = int(doy - (153 * mp + 2) / 5 + 1);
  const int m = int(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

DosDateTime PackLocal(const std::tm& local) {
  return PackDosFields(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec);
}

// Local time minus UTC at `t`, in seconds, as localtime_r has it (leap seconds included).
bool OffsetAt(std::time_t t, std::int64_t& offset) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return false;
  const std::int64_t localSeconds =
      DaysFromCivil(std::int64_t(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday) *
          kSecondsPerDay +
      local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  offset = localSeconds - std::int64_t(t);
  return true;
}

// One day of UTC time. `uniform` when the offset is the same at both ends of the day, so
// that it holds all day long; a day with a transition is left to localtime_r.
// Days and offsets of the unclamped span fit 32 bits, which keeps the cache small.
struct Slot {
  std::int32_t day = std::numeric_limits<std::int32_t>::min();
  std::int32_t offset = 0;
  bool uniform = false;
};

// A slot for each day of some eleven years: the files of a tree such as /usr bear a few
// thousand different days, which a smaller cache keeps evicting from one another.
struct OffsetCache {
  std::array<Slot, 4096> slots;
  // What tzset last left; a change of zone empties the cache.
  const char* name0 = nullptr;
  const char* name1 = nullptr;
  long zone = 0;
  int daylight = 0;
  bool zoneRead = false;
};

thread_local OffsetCache cache;

void CheckZone() {
  if (cache.name0 == tzname[0] && cache.name1 == tzname[1] && cache.zone == timezone &&
      cache.daylight == ::daylight) {
    return;
  }
  cache.slots.fill(Slot{});
  cache.name0 = tzname[0];
  cache.name1 = tzname[1];
  cache.zone = timezone;
  cache.daylight = ::daylight;
}

}  // namespace

DosDateTime PackDosFields(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return {std::uint16_t((0 << 9) | (1 << 5) | 1), 0};
  if (year > 2107) {
    return {std::uint16_t((127 << 9) | (12 << 5) | 31),
            std::uint16_t((23 << 11) | (59 << 5) | (58 / 2))};
  }
  DosDateTime packed;
  packed.date = std::uint16_t(((year - 1980) << 9) | (month << 5) | day);
  packed.time = std::uint16_t((hour << 11) | (minute << 5) | (second / 2));
  return packed;
}

DosDateTime PackDosDateTime(std::time_t t) {
  const std::int64_t seconds = std::int64_t(t);
  // Far outside the DOS range localtime_r may fail: clamp on the side the time lies.
  if (seconds < kFirstUnclamped) return PackDosFields(1979, 1, 1, 0, 0, 0);
  if (seconds > kLastUnclamped) return PackDosFields(2108, 1, 1, 0, 0, 0);

  // The first use of localtime_r in a process reads the zone; do that before looking at it,
  // once for all threads: tzset sets the zone up anew at every call.
  if (!cache.zoneRead) {
    static std::once_flag zoneOnce;
    std::call_once(zoneOnce, [] { tzset(); });
    cache.zoneRead = true;
  }
  CheckZone();

  const std::int64_t day = FloorDiv(seconds, kSecondsPerDay);
  Slot& slot = cache.slots[std::size_t(day) % cache.slots.size()];
  if (slot.day != day) {
    std::int64_t first = 0, last = 0;
    slot.day = std::int32_t(day);
    slot.uniform = OffsetAt(std::time_t(day * kSecondsPerDay), first) &&
                   OffsetAt(std::time_t(day * kSecondsPerDay + kSecondsPerDay - 1), last) &&
                   first == last;
    slot.offset = std::int32_t(first);
  }
  if (!slot.uniform) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return PackDosFields(1979, 1, 1, 0, 0, 0);
    return PackLocal(local);
  }

  const std::int64_t local = seconds + slot.offset;
  const std::int64_t localDay = FloorDiv(local, kSecondsPerDay);
  const std::int64_t inDay = local - localDay * kSecondsPerDay;
  const Civil date = CivilFromDays(localDay);
  return PackDosFields(int(date.year), date.month, date.day, int(inDay / 3600),
                       int(inDay / 60 % 60), int(inDay % 60));
}

}  // namespace trovix
