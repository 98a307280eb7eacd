// Time: the process-wide clock every time read goes through, stopwatches,
// tick counts, and TDateTime with its encoding, decoding and text.
//
// Stopwatches, tick counts, the performance counter, Now and Sleep all ask
// the one clock installed with SetClock. The system clock is installed by
// default; tests install a TManualClock and drive all of them by advancing it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/rtl/Format.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

// A source of time.
class IClock {
 public:
  virtual ~IClock() = default;
  // Monotonic time in nanoseconds from an arbitrary start; never decreases.
  virtual int64_t Nanoseconds() = 0;
  // The local date and time.
  virtual TDateTime Now() = 0;
  // Lets AMilliseconds of this clock's time pass.
  virtual void Sleep(uint32_t AMilliseconds) = 0;
};

// A clock that moves only when told to. Thread-safe.
class TManualClock : public IClock {
 public:
  // Starts at ANanoseconds of monotonic time and at the local time ANow
  // (2000-01-01 00:00 by default).
  explicit TManualClock(int64_t ANanoseconds = 0, TDateTime ANow = 36526.0);

  int64_t Nanoseconds() override;
  // The start time plus the time advanced since, to the millisecond.
  TDateTime Now() override;
  // Advances the clock by AMilliseconds instead of waiting (and yields the
  // thread, so a thread polling with Sleep lets others run).
  void Sleep(uint32_t AMilliseconds) override;

  // Moves monotonic and wall-clock time forward by ANanoseconds; a negative
  // value raises EArgumentOutOfRangeException (the clock is monotonic).
  void Advance(int64_t ANanoseconds);
  // Sets the wall-clock time (as when the user changes the system time);
  // monotonic time is unaffected.
  void SetNow(TDateTime ANow);

 private:
  std::mutex FLock;
  int64_t FNanoseconds;
  int64_t FWallMSecs;   // the wall-clock time set last, in milliseconds since 1899-12-30
  int64_t FWallSetAt;   // FNanoseconds when it was set
};

// Installs AClock as the process's clock; nullptr reinstalls the system
// clock. Thread-safe: a read in progress finishes on the clock it started with.
void SetClock(std::shared_ptr<IClock> AClock);
// The clock installed now.
std::shared_ptr<IClock> GetClock();

// Measures elapsed time on the clock. A stopped stopwatch keeps its
// elapsed time; Start continues from it.
class TStopwatch {
 public:
  // Units of GetTimeStamp and ElapsedTicks per second (100 ns ticks).
  static constexpr Int64 Frequency = 10'000'000;
  static constexpr bool IsHighResolution = true;

  // A stopped stopwatch with no elapsed time.
  static TStopwatch Create() { return TStopwatch(); }
  static TStopwatch StartNew();
  // The clock's monotonic time in 100 ns ticks.
  static Int64 GetTimeStamp();

  void Start();
  void Stop();
  void Reset();
  // Reset and Start.
  void Restart();
  bool IsRunning() const { return FRunning; }
  // Whole milliseconds elapsed.
  Int64 ElapsedMilliseconds() const;
  // 100 ns ticks elapsed.
  Int64 ElapsedTicks() const;

 private:
  int64_t ElapsedNanoseconds() const;
  int64_t FElapsed = 0;  // nanoseconds up to the last Stop
  int64_t FStart = 0;    // clock time of the last Start
  bool FRunning = false;
};

// Milliseconds of the clock's monotonic time. GetTickCount wraps around
// after 2^32 ms (49.7 days), as the run-time library's does.
Cardinal GetTickCount();
UInt64 GetTickCount64();
// The clock's monotonic time in units of PerformanceFrequency (100 ns).
Int64 PerformanceCounter();
Int64 PerformanceFrequency();
// Waits AMilliseconds of the clock's time (a manual clock advances instead).
void Sleep(Cardinal AMilliseconds);

// The local date and time from the clock; Date is its date part and Time
// its time part.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Year 1 to 9999, month 1 to 12, day 1 to the month's length; anything else
// raises EConvertError "Invalid argument to date encode".
TDateTime EncodeDate(Word AYear, Word AMonth, Word ADay);
// Hour < 24, minute < 60, second < 60, millisecond < 1000; anything else
// raises EConvertError "Invalid argument to time encode".
TDateTime EncodeTime(Word AHour, Word AMin, Word ASec, Word AMSec);
// Split a TDateTime, rounded to the nearest millisecond. For values before
// 1899-12-30 the fraction is the time of day whatever the sign (-1.25 is
// 1899-12-29 06:00). NaN, infinities and values outside the years 1 to 9999
// raise EConvertError.
void DecodeDate(TDateTime AValue, Word& AYear, Word& AMonth, Word& ADay);
void DecodeTime(TDateTime AValue, Word& AHour, Word& AMin, Word& ASec, Word& AMSec);

// Seconds since 1970-01-01 00:00 UTC of AValue taken as UTC; the second
// that contains AValue (rounded down). Invalid values raise EConvertError.
Int64 DateTimeToUnix(TDateTime AValue);
// The UTC TDateTime of AValue seconds since 1970-01-01; values outside the
// years 1 to 9999 raise EConvertError.
TDateTime UnixToDateTime(Int64 AValue);

// Date and time text. Specifiers, in either case:
//   y yy (two-digit year), yyy yyyy (four-digit year),
//   m mm (month; minute when it directly follows an h or hh specifier),
//   mmm mmmm (month name), d dd (day), ddd dddd (day name),
//   ddddd dddddd (short and long date formats of the settings),
//   h hh (hour, 12-hour when an am/pm specifier follows), n nn (minute),
//   s ss (second), z zz zzz (millisecond, padded to 1, 2 or 3 digits),
//   t tt (short and long time formats), c (short date and long time, the time
//   left out at midnight), am/pm and a/p (with the letter case given),
//   ampm (TimeAMString / TimePMString), / (DateSeparator), : (TimeSeparator),
//   "text" and 'text' (literal). Other characters are copied. Month and day
//   names are English.
std::string FormatDateTime(std::string_view AFormat, TDateTime AValue);
std::string FormatDateTime(std::string_view AFormat, TDateTime AValue,
                           const TFormatSettings& ASettings);

}  // namespace Korvane::Platform
