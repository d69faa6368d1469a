// DOS date and time packing from host modification times: fields, clamps, and the cached
// local-time conversion agreeing with the C library in zones with daylight saving time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "platform/dos/DosTime.h"

namespace trovix {
namespace {

void SetZone(const char* zone) {
  ::setenv("TZ", zone, 1);
  ::tzset();
}

class DosTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { SetZone("UTC"); }
  void TearDown() override { SetZone("UTC"); }
};

constexpr std::uint16_t Date(int year, int month, int day) {
  return std::uint16_t(((year - 1980) << 9) | (month << 5) | day);
}
constexpr std::uint16_t Time(int hour, int minute, int second) {
  return std::uint16_t((hour << 11) | (minute << 5) | (second / 2));
}

struct PackCase {
  std::time_t utc;
  std::uint16_t date;
  std::uint16_t time;
};

TEST_F(DosTimeTest, PacksUtcTimesAndClampsToTheDosRange) {
  const std::uint16_t first = Date(1980, 1, 1);
  const std::uint16_t lastDate = Date(2107, 12, 31);
  const std::uint16_t lastTime = Time(23, 59, 58);
  const PackCase cases[] = {
      {763049108, Date(1994, 3, 7), Time(14, 5, 8)},
      {763049109, Date(1994, 3, 7), Time(14, 5, 8)},  // odd seconds round down
      {951782400, Date(2000, 2, 29), Time(0, 0, 0)},  // leap day
      {315532800, first, 0},                          // the first DOS second
      {315532799, first, 0},                          // the second before it
      {0, first, 0},
      {-86400 * 365, first, 0},
      {std::numeric_limits<std::time_t>::min(), first, 0},
      {4354819199, lastDate, Time(23, 59, 59)},  // the last DOS second, 2107-12-31 23:59:59
      {4354819200, lastDate, lastTime},          // 2108-01-01
      {std::numeric_limits<std::time_t>::max(), lastDate, lastTime},
      {std::time_t(1) << 60, lastDate, lastTime},
  };
  for (const PackCase& c : cases) {
    const DosDateTime packed = PackDosDateTime(c.utc);
    EXPECT_EQ(packed.date, c.date) << c.utc;
    EXPECT_EQ(packed.time, c.time) << c.utc;
  }
}

TEST_F(DosTimeTest, FieldsClampByYear) {
  EXPECT_EQ(PackDosFields(1979, 12, 31, 23, 59, 59).date, Date(1980, 1, 1));
  EXPECT_EQ(PackDosFields(1979, 12, 31, 23, 59, 59).time, 0);
  EXPECT_EQ(PackDosFields(2108, 1, 1, 0, 0, 0).date, Date(2107, 12, 31));
  EXPECT_EQ(PackDosFields(2108, 1, 1, 0, 0, 0).time, Time(23, 59, 58));
  EXPECT_EQ(PackDosFields(2107, 12, 31, 23, 59, 59).time, Time(23, 59, 59));
}

// What the C library says, packed.
DosDateTime Reference(std::time_t t) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  return PackDosFields(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec);
}

TEST_F(DosTimeTest, AgreesWithTheCLibraryAcrossTransitions) {
  // Daylight saving by an hour, by half an hour, a quarter-hour offset, a southern zone, a
  // zone that changed its standard offset, and one counting leap seconds.
  const char* zones[] = {"Europe/Berlin",      "America/New_York",  "Australia/Lord_Howe",
                         "Asia/Kathmandu",     "America/Sao_Paulo", "Pacific/Apia",
                         "right/Europe/London"};
  std::string missing;
  for (const char* zone : zones) {
    if (::access((std::string("/usr/share/zoneinfo/") + zone).c_str(), R_OK) != 0) {
      missing += std::string(" ") + zone;
    }
  }
  // Without its file a zone reads as UTC in both conversions, which would prove nothing.
  if (!missing.empty()) GTEST_SKIP() << "zone data not installed (tzdata):" << missing;
  for (const char* zone : zones) {
    SetZone(zone);
    // Times spread over the whole range, stepping 7 h 1 min 1 s so that every time of day
    // is met, plus every minute around each change of offset found on the way.
    int mismatches = 0;
    std::time_t previousOffsetProbe = 315532800 - 86400;
    long previousOffset = 0;
    bool havePrevious = false;
    for (std::time_t t = 315532800 - 86400; t < 4354819200 + 86400; t += 25261) {
      const DosDateTime got = PackDosDateTime(t);
      const DosDateTime want = Reference(t);
      if (got.date != want.date || got.time != want.time) ++mismatches;
      std::tm local{};
      localtime_r(&t, &local);
      if (havePrevious && local.tm_gmtoff != previousOffset) {
        for (std::time_t u = previousOffsetProbe; u <= t; u += 60) {
          const DosDateTime g = PackDosDateTime(u);
          const DosDateTime w = Reference(u);
          if (g.date != w.date || g.time != w.time) ++mismatches;
        }
      }
      previousOffset = local.tm_gmtoff;
      previousOffsetProbe = t;
      havePrevious = true;
    }
    EXPECT_EQ(mismatches, 0) << zone;
  }
}

TEST_F(DosTimeTest, FollowsAChangeOfZone) {
  for (const char* zone : {"Asia/Tokyo", "America/Los_Angeles"}) {
    if (::access((std::string("/usr/share/zoneinfo/") + zone).c_str(), R_OK) != 0) {
      GTEST_SKIP() << "zone data not installed (tzdata): " << zone;
    }
  }
  const std::time_t t = 763049108;  // 1994-03-07 14:05:08 UTC
  EXPECT_EQ(PackDosDateTime(t).time, Time(14, 5, 8));
  SetZone("Asia/Tokyo");
  EXPECT_EQ(PackDosDateTime(t).time, Time(23, 5, 8));
  SetZone("America/Los_Angeles");
  EXPECT_EQ(PackDosDateTime(t).date, Date(1994, 3, 7));
  EXPECT_EQ(PackDosDateTime(t).time, Time(6, 5, 8));
}

}  // namespace
}  // namespace trovix
