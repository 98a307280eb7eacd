/*
 * Puts a manual clock behind the stopwatches, tick counts, Now and Sleep to check them at exact
 * values, and checks the date and time conversions on tables of known results. SetClock chooses
 * the clock those functions read, and null brings back the system clock, as the fixture does after
 * each of its tests. The manual clock keeps a nanosecond count and a date that Advance moves on
 * together, while SetNow sets the date. Dates are numbers of days from 1899-12-30, with the time
 * of day as the fraction.
 */
#include "platform/rtl/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "platform/rtl/Exceptions.h"

using namespace Korvane::Platform;

namespace {

constexpr int64_t kMs = 1'000'000;  // nanoseconds

// Installs a manual clock for the test and the system clock afterwards.
class ManualClock : public ::testing::Test {
 protected:
  // The default date is 2000-01-01. A test may call this again to start elsewhere; that is a new
  // clock, so readings from before and after do not compare.
  void Install(int64_t ANanoseconds, TDateTime ANow = 36526.0) {
    FClock = std::make_shared<TManualClock>(ANanoseconds, ANow);
    SetClock(FClock);
  }
  void SetUp() override { Install(0); }
  void TearDown() override { SetClock(nullptr); }
  std::shared_ptr<TManualClock> FClock;
};

TEST_F(ManualClock, DrivesStopwatches) {
  TStopwatch sw = TStopwatch::StartNew();
  EXPECT_TRUE(sw.IsRunning());
  EXPECT_EQ(0, sw.ElapsedMilliseconds());
  FClock->Advance(1500 * kMs);
  EXPECT_EQ(1500, sw.ElapsedMilliseconds());
  // A stopwatch tick is 100 ns, so 1500 ms are 15,000,000 ticks.
  EXPECT_EQ(15'000'000, sw.ElapsedTicks());
  sw.Stop();
  EXPECT_FALSE(sw.IsRunning());
  FClock->Advance(1000 * kMs);
  EXPECT_EQ(1500, sw.ElapsedMilliseconds());  // stopped: time does not count
  sw.Start();
  // The run adds to the 1500 ms from before the stop: 1750.999999 ms in all, cut to 1750 ms and to
  // 17,509,999 ticks.
  FClock->Advance(250 * kMs + 999'999);
  EXPECT_EQ(1750, sw.ElapsedMilliseconds());  // whole milliseconds
  EXPECT_EQ(17'509'999, sw.ElapsedTicks());
  sw.Restart();
  EXPECT_TRUE(sw.IsRunning());
  EXPECT_EQ(0, sw.ElapsedTicks());
  // 99 ns are not yet a tick, but they are not lost either: one more nanosecond completes the 100.
  FClock->Advance(99);
  EXPECT_EQ(0, sw.ElapsedTicks());
  FClock->Advance(1);
  EXPECT_EQ(1, sw.ElapsedTicks());
  sw.Reset();
  EXPECT_FALSE(sw.IsRunning());
  FClock->Advance(5 * kMs);
  EXPECT_EQ(0, sw.ElapsedMilliseconds());

  TStopwatch idle = TStopwatch::Create();
  EXPECT_FALSE(idle.IsRunning());
  idle.Stop();  // stopping a stopped stopwatch changes nothing
  EXPECT_EQ(0, idle.ElapsedTicks());

  const Int64 before = TStopwatch::GetTimeStamp();
  FClock->Advance(2 * kMs);
  EXPECT_EQ(2 * TStopwatch::Frequency / 1000, TStopwatch::GetTimeStamp() - before);
  EXPECT_EQ(10'000'000, TStopwatch::Frequency);
  EXPECT_TRUE(TStopwatch::IsHighResolution);
}

TEST_F(ManualClock, DrivesTickCountsAndCounters) {
  // The 32-bit count of milliseconds wraps at 2 to the power of 32, so 5 ms before that it reads
  // 0xFFFFFFFB, and 10 ms later it reads 5.
  Install((int64_t{1} << 32) * kMs - 5 * kMs);  // 5 ms before GetTickCount wraps
  EXPECT_EQ(0xFFFFFFFBu, GetTickCount());
  const Cardinal start = GetTickCount();
  FClock->Advance(10 * kMs);
  EXPECT_EQ(5u, GetTickCount());
  EXPECT_EQ(10u, GetTickCount() - start);  // unsigned differences survive the wrap
  EXPECT_EQ((UInt64{1} << 32) + 5, GetTickCount64());

  const Int64 c0 = PerformanceCounter();
  FClock->Advance(3 * kMs);
  EXPECT_EQ(10'000'000, PerformanceFrequency());
  EXPECT_EQ(3 * PerformanceFrequency() / 1000, PerformanceCounter() - c0);

  Sleep(40);  // a manual clock advances instead of waiting
  // 5 ms past the wrap, then 3 from Advance and 40 from Sleep make 48.
  EXPECT_EQ((UInt64{1} << 32) + 48, GetTickCount64());
  // A negative step is refused, so Advance cannot turn the clock back; the next one is refused
  // because the sum would not fit into 64 bits.
  EXPECT_THROW(FClock->Advance(-1), EArgumentOutOfRangeException);
  EXPECT_THROW(FClock->Advance(std::numeric_limits<int64_t>::max()), EArgumentOutOfRangeException);
}

TEST_F(ManualClock, DrivesNow) {
  Install(0, EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 59, 500));
  // 600.999999 ms after 23:59:59.500 it is 00:00:00.100 of the next day, which is March 1, as
  // February 29 was the last of its month. DecodeTime rounds to the nearest millisecond, so
  // reading 100 and not 101 shows that Now gives whole milliseconds.
  FClock->Advance(600 * kMs + 999'999);
  Word y, m, d, h, n, s, ms;
  DecodeDate(Now(), y, m, d);
  DecodeTime(Now(), h, n, s, ms);
  EXPECT_EQ(2024, y);
  EXPECT_EQ(3, m);
  EXPECT_EQ(1, d);
  EXPECT_EQ(0, h);
  EXPECT_EQ(0, n);
  EXPECT_EQ(0, s);
  EXPECT_EQ(100, ms);
  EXPECT_EQ(EncodeDate(2024, 3, 1), Date());
  EXPECT_NEAR(EncodeTime(0, 0, 0, 100), Time(), 1e-9);
  EXPECT_EQ("2024-03-01 00:00:00.100", FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Now()));

  FClock->SetNow(EncodeDate(1999, 12, 31));
  // Taken after SetNow, so the checks below show one Advance moving the date and the nanoseconds
  // by the same day.
  const int64_t ticks = FClock->Nanoseconds();
  FClock->Advance(86'400'000 * kMs);  // one day
  EXPECT_EQ(EncodeDate(2000, 1, 1), Now());
  EXPECT_EQ(ticks + 86'400'000 * kMs, FClock->Nanoseconds());
}

TEST_F(ManualClock, ReadsFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      UInt64 last = 0;
      for (int i = 0; i < 1000; ++i) {
        UInt64 now = GetTickCount64();
        // Equal or greater, not an exact step: the other threads move the same clock on between
        // two readings.
        EXPECT_GE(now, last);
        last = now;
        Sleep(1);
      }
    });
  for (auto& t : threads) t.join();
  // Four threads with 1000 sleeps of 1 ms each; a smaller number would mean that two advances at
  // once had lost one.
  EXPECT_EQ(4000u, GetTickCount64());
}

TEST(SystemClock, MeasuresRealTime) {
  SetClock(nullptr);
  TStopwatch sw = TStopwatch::StartNew();
  const UInt64 t0 = GetTickCount64();
  Sleep(20);
  EXPECT_GE(sw.ElapsedMilliseconds(), 20);
  EXPECT_GE(GetTickCount64() - t0, 19u);
  Word y, m, d;
  DecodeDate(Now(), y, m, d);  // a valid date
  EXPECT_GE(y, 2000);
}

// A thread nobody stopped (the timer of a form left alive on a failure path)
// keeps reading the clock while the process runs its static destructors.
TEST(SystemClock, ServesAThreadStillRunningWhileTheProcessExits) {
  // This style runs the test program afresh for the child, instead of carrying on from a fork of a
  // process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetClock(nullptr);
        std::atomic<bool> reading{false};
        std::thread([&reading] {
          // Never ends, so the thread is still reading the clock when exit runs the static
          // destructors. The reference to reading stays good, because exit does not unwind the
          // block that holds it.
          for (;;) {
            GetTickCount64();
            reading.store(true);
          }
        }).detach();
        while (!reading.load()) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DateTimeTest, EncodesAndDecodesDates) {
  const struct {
    Word Y, M, D;
    double Serial;
  } cases[] = {
      {1899, 12, 30, 0},    {1899, 12, 29, -1},    {1900, 1, 1, 2},        {1970, 1, 1, 25569},
      {2000, 1, 1, 36526},  {2000, 2, 29, 36585},  {2024, 2, 29, 45351},   {1, 1, 1, -693593},
      {9999, 12, 31, 2958465},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Serial, EncodeDate(c.Y, c.M, c.D)) << c.Y << "-" << c.M << "-" << c.D;
    // 18:00 of that day; before 1899-12-30 the fraction counts with the sign.
    Word y, m, d;
    // The fraction is the time of day whatever the sign, so it has to be taken away from a
    // negative day: 18:00 on 1899-12-29, day -1, is -1.75 and not -0.25.
    DecodeDate(c.Serial < 0 ? c.Serial - 0.75 : c.Serial + 0.75, y, m, d);
    EXPECT_EQ(c.Y, y);
    EXPECT_EQ(c.M, m);
    EXPECT_EQ(c.D, d);
  }
  // Among them 1900-02-29: a century year is a leap year only if 400 divides it, so 2000 had that
  // day and 1900 did not.
  const Word bad[][3] = {{2023, 2, 29}, {1900, 2, 29}, {0, 1, 1},   {10000, 1, 1},
                         {2024, 13, 1}, {2024, 0, 1},  {2024, 4, 31}, {2024, 1, 0}};
  for (const auto& b : bad) {
    try {
      EncodeDate(b[0], b[1], b[2]);
      // Reached only when no exception came, which would otherwise pass unnoticed.
      ADD_FAILURE() << b[0] << "-" << b[1] << "-" << b[2] << " was accepted";
    } catch (const EConvertError& E) {
      EXPECT_EQ("Invalid argument to date encode", E.Message());
    }
  }
}

TEST(DateTimeTest, EncodesAndDecodesTimes) {
  EXPECT_EQ(0.5, EncodeTime(12, 0, 0, 0));
  EXPECT_EQ(0.25, EncodeTime(6, 0, 0, 0));
  Word h, n, s, ms;
  DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, ms);
  EXPECT_EQ((std::vector<Word>{23, 59, 59, 999}), (std::vector<Word>{h, n, s, ms}));
  // 999.6 ms become 1000, which carries into the seconds: 12:00:01.000 and not 12:00:00.999.
  DecodeTime(0.5 + 999.6 / 86'400'000.0, h, n, s, ms);  // rounds to the millisecond
  EXPECT_EQ((std::vector<Word>{12, 0, 1, 0}), (std::vector<Word>{h, n, s, ms}));
  // Before 1899-12-30 the fraction still counts forward within the day.
  Word y, m, d;
  // Day -1 is 1899-12-29, and the fraction 0.25 makes it 06:00.
  DecodeDate(-1.25, y, m, d);
  DecodeTime(-1.25, h, n, s, ms);
  EXPECT_EQ((std::vector<Word>{1899, 12, 29, 6, 0}), (std::vector<Word>{y, m, d, h, n}));
  const Word bad[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}};
  for (const auto& b : bad) EXPECT_THROW(EncodeTime(b[0], b[1], b[2], b[3]), EConvertError);
  // Besides values that are no finite number, these lie just outside the range: 9999-12-31 is day
  // 2958465 and 0001-01-01 is day -693593.
  for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL, 2958466.0, -693594.0, 1e300}) {
    EXPECT_THROW(DecodeDate(v, y, m, d), EConvertError) << v;
    EXPECT_THROW(DecodeTime(v, h, n, s, ms), EConvertError) << v;
    EXPECT_THROW(FormatDateTime("yyyy", v), EConvertError) << v;
    EXPECT_THROW(DateTimeToUnix(v), EConvertError) << v;
  }
}

TEST(DateTimeTest, UnixTime) {
  // Parts of a second are cut towards the past, not towards zero: half a second before 1970 gives
  // -1, and 1.999 seconds after it give 1.
  const struct {
    TDateTime Value;
    Int64 Unix;
  } cases[] = {
      {25569.0, 0},
      {36526.0, 946684800},
      {EncodeDate(2038, 1, 19) + EncodeTime(3, 14, 8, 0), 2147483648LL},
      {EncodeDate(1969, 12, 31) + EncodeTime(23, 59, 59, 0), -1},
      {EncodeDate(1969, 12, 31) + EncodeTime(23, 59, 59, 500), -1},  // the second it falls in
      {EncodeDate(1970, 1, 1) + EncodeTime(0, 0, 1, 999), 1},
      {EncodeDate(1, 1, 1), -62135596800LL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Unix, DateTimeToUnix(c.Value)) << c.Value;
    // Goes there and back in whole seconds, since the fraction some of the values carry does not
    // survive in Unix time.
    EXPECT_EQ(DateTimeToUnix(c.Value), DateTimeToUnix(UnixToDateTime(c.Unix))) << c.Unix;
  }
  EXPECT_EQ(36526.0, UnixToDateTime(946684800));
  EXPECT_EQ("1969-12-31 23:59:59", FormatDateTime("yyyy-mm-dd hh:nn:ss", UnixToDateTime(-1)));
  EXPECT_EQ("9999-12-31 23:59:59", FormatDateTime("yyyy-mm-dd hh:nn:ss", UnixToDateTime(253402300799LL)));
  // Noon of day -1, stored as -1.5, so the way back must also apply the rule for negative days.
  EXPECT_EQ("1899-12-29 12:00:00", FormatDateTime("yyyy-mm-dd hh:nn:ss", UnixToDateTime(-2209204800LL)));
  // One second past the last of the year 9999, and below it one second before the first of the
  // year 1. The extreme values after them must be refused as well, not overflow.
  EXPECT_THROW(UnixToDateTime(253402300800LL), EConvertError);
  EXPECT_THROW(UnixToDateTime(-62135596801LL), EConvertError);
  EXPECT_THROW(UnixToDateTime(std::numeric_limits<Int64>::max()), EConvertError);
  EXPECT_THROW(UnixToDateTime(std::numeric_limits<Int64>::min()), EConvertError);
}

TEST(DateTimeTest, FormatDateTime) {
  const TDateTime afternoon = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 5);  // a Tuesday
  const TDateTime night = EncodeDate(2009, 11, 1) + EncodeTime(0, 30, 0, 450);   // a Sunday
  // An am/pm mark turns the hours of the format to the 12-hour count, even those before it: 14:07
  // gives 2, and half past midnight gives 12. Its letters are printed in the case the format gives
  // them, while ampm prints the settings' own text. The format c leaves the time out when it is
  // midnight.
  const struct {
    const char* Format;
    TDateTime Value;
    const char* Text;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", afternoon, "2024-03-05 14:07:09.005"},
      {"YYYY-MM-DD HH:NN:SS", afternoon, "2024-03-05 14:07:09"},
      {"yy y yyy", night, "09 09 2009"},
      {"m/d/yyyy", afternoon, "3/5/2024"},
      {"mmm mmmm", afternoon, "Mar March"},
      {"ddd dddd", night, "Sun Sunday"},
      {"hh:mm", afternoon, "14:07"},        // m after h is the minute
      {"h:m:s", afternoon, "14:7:9"},
      {"mm hh mm", afternoon, "03 14 07"},  // only directly after the hour
      {"hh:nn mm", afternoon, "14:07 03"},
      {"z zz zzz", afternoon, "5 05 005"},
      {"z", night, "450"},
      {"h:nn am/pm", afternoon, "2:07 pm"},
      {"hh:nn AM/PM", afternoon, "02:07 PM"},
      {"h:nn Am/pM", night, "12:30 Am"},
      {"h a/p", afternoon, "2 p"},
      {"h A/P", night, "12 A"},
      {"h ampm", afternoon, "2 PM"},
      {"h \"am/pm\"", afternoon, "14 am/pm"},  // a quoted am/pm is text
      {"hh 'h' nn", afternoon, "14 h 07"},
      {"\"yyyy\" yyyy", afternoon, "yyyy 2024"},
      {"'unterminated", afternoon, "unterminated"},
      {"ddddd", afternoon, "3/5/2024"},
      {"dddddd", afternoon, "Tuesday, March 5, 2024"},
      {"t", afternoon, "2:07 PM"},
      {"tt", afternoon, "2:07:09 PM"},
      {"c", afternoon, "3/5/2024 2:07:09 PM"},
      {"c", EncodeDate(2024, 3, 5), "3/5/2024"},
      {"[x] q", afternoon, "[x] q"},
      {"", afternoon, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Text, FormatDateTime(c.Format, c.Value)) << c.Format;
  const TFormatSettings de = TFormatSettings::Create("de-DE");
  // The slash stands for the date separator of the settings, which is a dot here, and is not
  // printed as it is.
  EXPECT_EQ("05.03.2024 14:07", FormatDateTime("dd/mm/yyyy hh:nn", afternoon, de));
  EXPECT_EQ("05.03.2024 14:07:09", FormatDateTime("c", afternoon, de));
}

}  // namespace
