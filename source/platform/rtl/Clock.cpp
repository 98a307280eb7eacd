/*
 * Turns one installed clock into every time reading here, and converts between calendar dates,
 * TDateTime doubles, Unix seconds and text. Readings go through GetClock, which copies a shared
 * pointer out of a locked slot, so the clock itself runs outside that lock. Conversions pass
 * through a day number plus milliseconds of the day, and the calendar routines work from
 * 1970-01-01, hence the kUnixDay shifts around them. Before 1899-12-30 a TDateTime is not linear,
 * because its fraction grows away from zero; arithmetic on times therefore uses linear
 * milliseconds and converts back at the end.
 */
#include "platform/rtl/Clock.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <cmath>
#include <ctime>
#include <thread>

#include "platform/rtl/Exceptions.h"

namespace Korvane::Platform {

namespace {

constexpr int64_t kMSecsPerDay = 86'400'000;
constexpr int64_t kNanosPerMSec = 1'000'000;
// Day numbers (days since 1899-12-30) of 0001-01-01 and 9999-12-31, and of
// 1970-01-01.
constexpr int64_t kMinDay = -693593;
constexpr int64_t kMaxDay = 2958465;
constexpr int64_t kUnixDay = 25569;

// Rounds toward negative infinity, where C++ division truncates toward zero: -1 / 1000 gives 0,
// but FloorDiv(-1, 1000) gives -1. Times before an epoch need this so that the remainder left over
// is not negative. B must not be zero.
int64_t FloorDiv(int64_t A, int64_t B) {
  int64_t q = A / B;
  return (A % B != 0 && (A < 0) != (B < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t AYear, unsigned AMonth, unsigned ADay) {
  // January and February count as months of the previous year, so the year starts in March and a
  // leap day falls at its very end, where it shifts no other month.
  AYear -= AMonth <= 2;
  const int64_t era = FloorDiv(AYear, 400);
  const auto yoe = static_cast<unsigned>(AYear - era * 400);
  // The day of that March-based year, from 0. (153 * m + 2) / 5 yields the days before month m
  // with its 31 and 30 day pattern: 0 for March, 31 for April, 61 for May.
  const unsigned doy = (153 * (AMonth > 2 ? AMonth - 3 : AMonth + 9) + 2) / 5 + ADay - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 the era is 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468
  // gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, using the same March-based years and 400-year eras.
void CivilFromDays(int64_t ADays, int64_t& AYear, unsigned& AMonth, unsigned& ADay) {
  ADays += 719468;
  const int64_t era = FloorDiv(ADays, 146097);
  const auto doe = static_cast<unsigned>(ADays - era * 146097);
  // Takes out the leap days passed so far so that a plain division by 365 gives the year of the
  // era. On the last day of an era, 146096, this is (146096 - 100 + 4 - 1) / 365 = 399; without
  // the last correction it would come out as 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  ADay = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 10 and 11 are January and February, which belong to the next
  // calendar year; the line below adds that year back.
  AMonth = mp < 10 ? mp + 3 : mp - 9;
  AYear = static_cast<int64_t>(yoe) + era * 400 + (AMonth <= 2);
}

bool IsLeapYear(unsigned AYear) {
  return AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0);
}

// AMonth must already be 1 to 12, since it indexes the table directly.
unsigned DaysInMonth(unsigned AYear, unsigned AMonth) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return AMonth == 2 && IsLeapYear(AYear) ? 29 : kDays[AMonth - 1];
}

// A TDateTime as a day number and the milliseconds of that day, rounded to
// the nearest millisecond. The fraction is the time of day whatever the sign.
struct TTimeStamp {
  int64_t Day;
  int64_t Time;
};

TTimeStamp ToTimeStamp(TDateTime AValue) {
  // The bounds keep the product below in range; NaN fails the test too.
  if (!(AValue > static_cast<double>(kMinDay - 1) && AValue < static_cast<double>(kMaxDay + 1)))
    throw EConvertError(Format("Invalid date and time value %s", {FloatToStr(AValue)}));
  const int64_t msecs = Round(AValue * static_cast<double>(kMSecsPerDay));
  // Both parts come from the same rounded total, so a time that rounds up to midnight also moves
  // the day. -1.25 is -108,000,000 ms, which truncates to day -1 and leaves 21,600,000 ms, or
  // 06:00.
  TTimeStamp ts{msecs / kMSecsPerDay, (msecs < 0 ? -msecs : msecs) % kMSecsPerDay};
  // The first test is a day wide at the lower end to admit fractions such as -693593.75, and
  // rounding can still carry a value just below the upper bound into the next day. Only the
  // rounded day tells whether the date is in range.
  if (ts.Day < kMinDay || ts.Day > kMaxDay)
    throw EConvertError(Format("Invalid date and time value %s", {FloatToStr(AValue)}));
  return ts;
}

TDateTime FromTimeStamp(int64_t ADay, int64_t ATime) {
  const double fraction = static_cast<double>(ATime) / static_cast<double>(kMSecsPerDay);
  // Before day 0 the fraction is subtracted to keep the sign convention: day -1 at 21,600,000 ms
  // becomes -1.25, not -0.75.
  return ADay < 0 ? static_cast<double>(ADay) - fraction : static_cast<double>(ADay) + fraction;
}

// Milliseconds since 1899-12-30 00:00 on a linear scale, and back.
int64_t ToLinearMSecs(TDateTime AValue) {
  TTimeStamp ts = ToTimeStamp(AValue);
  // Time is added even when Day is negative, which makes the scale continuous: -1.25 becomes
  // -86,400,000 + 21,600,000 = -64,800,000, 18 hours before day 0.
  return ts.Day * kMSecsPerDay + ts.Time;
}

TDateTime FromLinearMSecs(int64_t AMSecs) {
  // Flooring keeps the time of day within 0 to 86,399,999: -64,800,000 gives day -1 and 21,600,000
  // ms, which FromTimeStamp turns back into -1.25.
  const int64_t day = FloorDiv(AMSecs, kMSecsPerDay);
  return FromTimeStamp(day, AMSecs - day * kMSecsPerDay);
}

// Draws on two separate sources: steady_clock for intervals, which changes to the system time do
// not move, and system_clock for the date and time shown to users.
class TSystemClock : public IClock {
 public:
  int64_t Nanoseconds() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  TDateTime Now() override {
    const auto now = std::chrono::system_clock::now();
    const int64_t msecs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Flooring here and in the millisecond part below keeps the two consistent before 1970: -1 ms
    // is second -1 plus 999 ms.
    const std::time_t seconds = static_cast<std::time_t>(FloorDiv(msecs, 1000));
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr)
      return FromLinearMSecs(msecs + kUnixDay * kMSecsPerDay);  // no time zone: UTC
    const int64_t day = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                      static_cast<unsigned>(local.tm_mday)) + kUnixDay;
    // tm_sec may be 60 during a leap second; it is held at 59 so that the time of day cannot spill
    // past the end of the day.
    const int64_t time = ((local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) *
                             int64_t{1000} + (msecs - FloorDiv(msecs, 1000) * 1000);
    return FromTimeStamp(day, time);
  }
  void Sleep(uint32_t AMilliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
  }
};

// Lock guards the pointer only. Calls on the clock are made through a copy of it with the lock
// released.
struct TClockSlot {
  std::mutex Lock;
  std::shared_ptr<IClock> Clock = std::make_shared<TSystemClock>();
};

// Never destroyed: a thread still running while the process exits (a
// timer of a form nobody freed) reads the clock after static destructors.
TClockSlot& Slot() {
  static TClockSlot* const slot = new TClockSlot;
  return *slot;
}

// The temporary shared_ptr keeps the clock alive until the call returns, even if SetClock replaces
// it meanwhile.
int64_t ClockNanoseconds() { return GetClock()->Nanoseconds(); }

const char* const kShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonthNames[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};
const char* const kShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// Only AText is folded to upper case, so APrefix must be given in upper case. APos must not exceed
// the size of AText, or the unsigned subtraction wraps around.
bool StartsWithNoCase(std::string_view AText, size_t APos, std::string_view APrefix) {
  if (AText.size() - APos < APrefix.size()) return false;
  for (size_t i = 0; i < APrefix.size(); ++i) {
    char c = AText[APos + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != APrefix[i]) return false;
  }
  return true;
}

// Splits the value into fields once, in the constructor, then Append walks a format and adds to
// FOut. Append and Nested call each other for specifiers that stand for a whole format from the
// settings.
class TDateTimeFormatter {
 public:
  TDateTimeFormatter(TDateTime AValue, const TFormatSettings& ASettings) : FSettings(ASettings) {
    TTimeStamp ts = ToTimeStamp(AValue);
    int64_t year;
    CivilFromDays(ts.Day - kUnixDay, year, FMonth, FDay);
    FYear = static_cast<unsigned>(year);
    // Gives 0 for Sunday to 6 for Saturday. The added 7 makes up for the negative remainder of
    // days before day 0: day -1 gives (-1 + 7 + 6) % 7 = 5, a Friday.
    FDayOfWeek = static_cast<unsigned>(((ts.Day % 7) + 7 + 6) % 7);  // day 0 was a Saturday
    FHour = static_cast<unsigned>(ts.Time / 3'600'000);
    FMin = static_cast<unsigned>(ts.Time / 60'000 % 60);
    FSec = static_cast<unsigned>(ts.Time / 1000 % 60);
    FMSec = static_cast<unsigned>(ts.Time % 1000);
  }

  // ANesting counts the formats of the settings expanded on the way here;
  // they are expanded one level deep only.
  void Append(std::string_view AFormat, int ANesting) {
    char last = ' ';  // the last specifier letter, for "m" after "h"
    size_t i = 0;
    while (i < AFormat.size()) {
      const char starter = AFormat[i];
      char token = starter >= 'a' && starter <= 'z' ? static_cast<char>(starter - 32) : starter;
      if (token >= 'A' && token <= 'Z') {
        // Only letters update last, so in "hh:nn" or "hh:mm" the colon does not separate the hour
        // from what follows. Once M has become N, last is N, and a later "mm" means the month
        // again.
        if (token == 'M' && last == 'H') token = 'N';
        last = token;
      }
      const size_t count = RunLength(AFormat, i, starter);
      switch (token) {
        case 'Y':
          i += count;
          if (count <= 2)
            Number(FYear % 100, 2);
          else
            Number(FYear, 4);
          break;
        case 'M':
          i += count;
          if (count <= 2)
            Number(FMonth, count);
          else
            FOut += count == 3 ? kShortMonthNames[FMonth - 1] : kLongMonthNames[FMonth - 1];
          break;
        case 'D':
          i += count;
          if (count <= 2)
            Number(FDay, count);
          else if (count == 3)
            FOut += kShortDayNames[FDayOfWeek];
          else if (count == 4)
            FOut += kLongDayNames[FDayOfWeek];
          else
            Nested(count == 5 ? FSettings.ShortDateFormat : FSettings.LongDateFormat, ANesting);
          break;
        case 'H': {
          i += count;
          unsigned hour = FHour;
          // Maps 0 to 12 and 13 to 1, and leaves 12 as it is. The search starts after the run of
          // h, since an h found first would end it.
          if (TwelveHourClockFollows(AFormat, i)) hour = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
          Number(hour, count > 2 ? 2 : count);
          break;
        }
        case 'N':
          i += count;
          Number(FMin, count > 2 ? 2 : count);
          break;
        case 'S':
          i += count;
          Number(FSec, count > 2 ? 2 : count);
          break;
        case 'Z':
          i += count;
          Number(FMSec, count > 3 ? 3 : count);
          break;
        case 'T':
          i += count;
          Nested(count == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat, ANesting);
          break;
        case 'C':
          // Takes one letter and not the whole run, so each c in the format is expanded
          // separately.
          i += 1;
          Nested(FSettings.ShortDateFormat, ANesting);
          // The fields are already rounded to the millisecond, so a value within half a
          // millisecond of midnight counts as midnight and shows no time.
          if (FHour != 0 || FMin != 0 || FSec != 0 || FMSec != 0) {
            FOut += ' ';
            Nested(FSettings.LongTimeFormat, ANesting);
          }
          break;
        case 'A':
          if (StartsWithNoCase(AFormat, i, "AM/PM")) {
            // Copies two characters from the format itself: offset 0 holds the am and offset 3 the
            // pm of "am/pm".
            FOut.append(AFormat.substr(FHour >= 12 ? i + 3 : i, 2));  // the case as written
            i += 5;
          } else if (StartsWithNoCase(AFormat, i, "A/P")) {
            FOut += AFormat[FHour >= 12 ? i + 2 : i];
            i += 3;
          } else if (StartsWithNoCase(AFormat, i, "AMPM")) {
            FOut += FHour >= 12 ? FSettings.TimePMString : FSettings.TimeAMString;
            i += 4;
          } else {
            FOut += starter;
            i += 1;
          }
          break;
        case '/':
          FOut += FSettings.DateSeparator;
          i += 1;
          break;
        case ':':
          FOut += FSettings.TimeSeparator;
          i += 1;
          break;
        case '"':
        case '\'': {
          size_t end = AFormat.find(starter, i + 1);
          // An unclosed quote makes the rest of the format literal; the step below then stops at
          // the end instead of going one past it.
          if (end == std::string_view::npos) end = AFormat.size();  // runs to the end
          FOut.append(AFormat.substr(i + 1, end - i - 1));
          i = end == AFormat.size() ? end : end + 1;
          break;
        }
        default:
          FOut += starter;
          i += 1;
      }
    }
  }

  const std::string& Text() const { return FOut; }

 private:
  // Number of consecutive letters equal to AFormat[APos] ignoring case.
  static size_t RunLength(std::string_view AFormat, size_t APos, char AStarter) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    // Starts at 1 because the character at APos is the starter itself, so the count is at least 1
    // and Append moves forward by it.
    size_t n = 1;
    while (APos + n < AFormat.size() && upper(AFormat[APos + n]) == upper(AStarter)) ++n;
    return n;
  }

  // Whether an am/pm specifier comes after APos before the next hour
  // specifier or the next other "a" outside quotes.
  static bool TwelveHourClockFollows(std::string_view AFormat, size_t APos) {
    // The first a outside quotes decides the result, so the search covers literal text between
    // specifiers but skips quoted words such as "at".
    bool quoted = false;
    for (size_t p = APos; p < AFormat.size(); ++p) {
      char c = AFormat[p];
      if (c == '"' || c == '\'') {
        quoted = !quoted;
      } else if (!quoted && (c == 'a' || c == 'A')) {
        return StartsWithNoCase(AFormat, p, "AM/PM") || StartsWithNoCase(AFormat, p, "A/P") ||
               StartsWithNoCase(AFormat, p, "AMPM");
      } else if (!quoted && (c == 'h' || c == 'H')) {
        return false;
      }
    }
    return false;
  }

  // Pads with zeros to ADigits but does not shorten: 7 with three digits gives 007, while 123 with
  // one digit stays 123.
  void Number(unsigned AValue, size_t ADigits) {
    std::string digits = std::to_string(AValue);
    if (digits.size() < ADigits) FOut.append(ADigits - digits.size(), '0');
    FOut += digits;
  }

  void Nested(const std::string& AFormat, int ANesting) {
    // The limit stops a settings format that refers to itself, such as a ShortDateFormat
    // containing "ddddd", from recursing without end; the inner specifier then adds nothing.
    if (ANesting < 1) Append(AFormat, ANesting + 1);
  }

  // Held by reference, so the settings must outlive the formatter.
  const TFormatSettings& FSettings;
  std::string FOut;
  unsigned FYear, FMonth, FDay, FDayOfWeek, FHour, FMin, FSec, FMSec;
};

}  // namespace

// --- the clock ------------------------------------------------------------

TManualClock::TManualClock(int64_t ANanoseconds, TDateTime ANow)
    : FNanoseconds(ANanoseconds), FWallMSecs(ToLinearMSecs(ANow)), FWallSetAt(ANanoseconds) {}

int64_t TManualClock::Nanoseconds() {
  std::lock_guard<std::mutex> guard(FLock);
  return FNanoseconds;
}

TDateTime TManualClock::Now() {
  std::lock_guard<std::mutex> guard(FLock);
  // Wall time is derived from the monotonic counter, so Advance has one field to change. Advances
  // below a millisecond add up in FNanoseconds and show once they reach a whole one.
  return FromLinearMSecs(FWallMSecs + (FNanoseconds - FWallSetAt) / kNanosPerMSec);
}

void TManualClock::Sleep(uint32_t AMilliseconds) {
  // The widening cast comes before the multiplication, which would overflow 32 bits from 4295 ms
  // on.
  Advance(static_cast<int64_t>(AMilliseconds) * kNanosPerMSec);
  std::this_thread::yield();
}

void TManualClock::Advance(int64_t ANanoseconds) {
  if (ANanoseconds < 0)
    throw EArgumentOutOfRangeException(
        Format("A clock cannot go back (%d ns)", {static_cast<long long>(ANanoseconds)}));
  std::lock_guard<std::mutex> guard(FLock);
  // Compares against the room left, because adding first would be signed overflow. A throw here
  // leaves the clock unchanged.
  if (FNanoseconds > std::numeric_limits<int64_t>::max() - ANanoseconds)
    throw EArgumentOutOfRangeException("The clock would overflow");
  FNanoseconds += ANanoseconds;
}

void TManualClock::SetNow(TDateTime ANow) {
  // Converted before the lock is taken, so an invalid ANow throws with the clock untouched.
  const int64_t msecs = ToLinearMSecs(ANow);
  std::lock_guard<std::mutex> guard(FLock);
  FWallMSecs = msecs;
  // Both fields change under one lock; Now would otherwise add time that passed before the new
  // setting.
  FWallSetAt = FNanoseconds;
}

void SetClock(std::shared_ptr<IClock> AClock) {
  if (!AClock) AClock = std::make_shared<TSystemClock>();
  auto& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.Lock);
  slot.Clock.swap(AClock);
  // The previous clock is released here, after the lock, by AClock's destructor.
}

std::shared_ptr<IClock> GetClock() {
  auto& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.Lock);
  // The copy is made while guard is still held, and it gives the caller shared ownership of the
  // clock.
  return slot.Clock;
}

// --- stopwatch and counters -----------------------------------------------

TStopwatch TStopwatch::StartNew() {
  TStopwatch s;
  s.Start();
  return s;
}

// 100 ns per tick matches Frequency, 10,000,000 ticks a second; the two must change together.
Int64 TStopwatch::GetTimeStamp() { return ClockNanoseconds() / 100; }

void TStopwatch::Start() {
  // Starting a running stopwatch does nothing; resetting FStart here would lose the time since the
  // first Start.
  if (FRunning) return;
  FStart = ClockNanoseconds();
  FRunning = true;
}

void TStopwatch::Stop() {
  if (!FRunning) return;
  // Adds to the earlier runs instead of replacing them. The difference has meaning only if both
  // readings come from the same clock, as different clocks may count from different starts.
  FElapsed += ClockNanoseconds() - FStart;
  FRunning = false;
}

void TStopwatch::Reset() {
  FElapsed = 0;
  FRunning = false;
}

void TStopwatch::Restart() {
  // Reset has to come first: it clears FRunning, without which Start would return at once and keep
  // the old FStart.
  Reset();
  Start();
}

int64_t TStopwatch::ElapsedNanoseconds() const {
  // Reads the clock for a running stopwatch without changing it, so elapsed time can be polled
  // without a Stop.
  return FRunning ? FElapsed + (ClockNanoseconds() - FStart) : FElapsed;
}

Int64 TStopwatch::ElapsedMilliseconds() const { return ElapsedNanoseconds() / kNanosPerMSec; }

Int64 TStopwatch::ElapsedTicks() const { return ElapsedNanoseconds() / 100; }

Cardinal GetTickCount() { return static_cast<Cardinal>(GetTickCount64()); }

UInt64 GetTickCount64() { return static_cast<UInt64>(ClockNanoseconds() / kNanosPerMSec); }

Int64 PerformanceCounter() { return ClockNanoseconds() / 100; }

Int64 PerformanceFrequency() { return TStopwatch::Frequency; }

void Sleep(Cardinal AMilliseconds) { GetClock()->Sleep(AMilliseconds); }

// --- TDateTime ------------------------------------------------------------

TDateTime Now() { return GetClock()->Now(); }

// Truncating toward zero fits the sign convention: -1.25 belongs to day -1, where flooring would
// give -2.
TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  // The clock is read once, so the two operands cannot fall on different sides of midnight.
  TDateTime now = Now();
  return now - std::trunc(now);
}

TDateTime EncodeDate(Word AYear, Word AMonth, Word ADay) {
  // The month is tested before DaysInMonth is reached, because that call indexes a table with it.
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 ||
      ADay > DaysInMonth(AYear, AMonth))
    throw EConvertError("Invalid argument to date encode");
  return static_cast<double>(DaysFromCivil(AYear, AMonth, ADay) + kUnixDay);
}

TDateTime EncodeTime(Word AHour, Word AMin, Word ASec, Word AMSec) {
  if (AHour >= 24 || AMin >= 60 || ASec >= 60 || AMSec >= 1000)
    throw EConvertError("Invalid argument to time encode");
  // At most 86,399,999 ms, so the result stays below 1 and can be added to a date from day 0 on.
  const int64_t msecs = ((AHour * 60 + AMin) * 60 + ASec) * int64_t{1000} + AMSec;
  return static_cast<double>(msecs) / static_cast<double>(kMSecsPerDay);
}

void DecodeDate(TDateTime AValue, Word& AYear, Word& AMonth, Word& ADay) {
  TTimeStamp ts = ToTimeStamp(AValue);
  int64_t year;
  unsigned month, day;
  CivilFromDays(ts.Day - kUnixDay, year, month, day);
  AYear = static_cast<Word>(year);
  AMonth = static_cast<Word>(month);
  ADay = static_cast<Word>(day);
}

void DecodeTime(TDateTime AValue, Word& AHour, Word& AMin, Word& ASec, Word& AMSec) {
  TTimeStamp ts = ToTimeStamp(AValue);
  AHour = static_cast<Word>(ts.Time / 3'600'000);
  AMin = static_cast<Word>(ts.Time / 60'000 % 60);
  ASec = static_cast<Word>(ts.Time / 1000 % 60);
  AMSec = static_cast<Word>(ts.Time % 1000);
}

Int64 DateTimeToUnix(TDateTime AValue) {
  // Subtracts on the linear scale and floors, so half a second before 1970 gives -1, not 0.
  return FloorDiv(ToLinearMSecs(AValue) - kUnixDay * kMSecsPerDay, 1000);
}

TDateTime UnixToDateTime(Int64 AValue) {
  constexpr int64_t kMinSeconds = (kMinDay - kUnixDay) * 86400;
  constexpr int64_t kMaxSeconds = (kMaxDay + 1 - kUnixDay) * 86400 - 1;
  // The range is tested before the multiplication by 1000 below, which a large AValue would
  // overflow. The upper bound is the last second of 9999-12-31.
  if (AValue < kMinSeconds || AValue > kMaxSeconds)
    throw EConvertError(Format("Unix time %d is outside the supported dates",
                               {static_cast<long long>(AValue)}));
  return FromLinearMSecs((AValue + kUnixDay * 86400) * 1000);
}

std::string FormatDateTime(std::string_view AFormat, TDateTime AValue) {
  return FormatDateTime(AFormat, AValue, FormatSettings);
}

std::string FormatDateTime(std::string_view AFormat, TDateTime AValue,
                           const TFormatSettings& ASettings) {
  TDateTimeFormatter formatter(AValue, ASettings);
  formatter.Append(AFormat, 0);
  return formatter.Text();
}

}  // namespace Korvane::Platform
