/*
 * Translates date formats, writes dates with a language's month and weekday names, finds the local
 * time zone and tells whether a moment lies in a sleep window. A format such as "DD.MM.YYYY"
 * becomes either a percent layout, which FormatDate reads, or a browser pattern; both translations
 * scan with tokenAt over one token table. Names come from ICU through a cache guarded by a mutex,
 * and the zone is looked up once, so both last for the life of the process. IsSleepTime turns
 * wall-clock times into instants before comparing them.
 */
#include "utils/dates.hpp"

#include <fmt/format.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavlo::utils {
namespace {

// One format token with its code in the server's percent layout and its counterpart in the browser
// pattern. A new server code also needs a case in FormatDate, or it is printed literally.
struct Token {
  std::string_view token;
  std::string_view server;
  std::string_view browser;
};

// Longest first within each letter, so the first match is the intended one.
constexpr std::array<Token, 10> kTokens = {{
    {"YYYY", "%Y", "yyyy"},
    {"YY", "%y", "yy"},
    {"MMMM", "%B", "MMMM"},
    {"MMM", "%b", "MMM"},
    {"MM", "%m", "MM"},
    {"M", "%n", "M"},
    {"DDDD", "%A", "eeee"},
    {"DDD", "%a", "eee"},
    {"DD", "%d", "dd"},
    {"D", "%e", "d"},
}};

// Near the end of the format substr returns a shorter piece, which then fails to match a longer
// token. "MMMMM" is read as "MMMM" and then "M". The position must not lie beyond the end, where
// substr throws.
const Token* tokenAt(std::string_view format, size_t pos) {
  for (const auto& t : kTokens) {
    if (format.substr(pos, t.token.size()) == t.token) return &t;
  }
  return nullptr;
}

bool isLatinLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Months count from 0 for January and weekdays from 0 for Sunday. Standalone names are the forms
// used without a day number.
struct Names {
  std::array<std::string, 12> months, months_short, months_standalone, months_standalone_short;
  std::array<std::string, 7> weekdays, weekdays_short;
};

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// ICU abbreviations end in a full stop in some languages, such as German "Jan."; one is removed.
std::string dropFullStop(std::string s) {
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

Names loadNames(const std::string& lang) {
  Names n;
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(icu::Locale(lang.c_str()), status);
  if (U_FAILURE(status)) {
    // ICU calls do nothing when handed a failed status, so it must be reset before the English
    // names are loaded instead.
    status = U_ZERO_ERROR;
    symbols = icu::DateFormatSymbols(icu::Locale::getEnglish(), status);
  }
  auto fill12 = [&](std::array<std::string, 12>& out, icu::DateFormatSymbols::DtContextType ctx,
                    icu::DateFormatSymbols::DtWidthType width, bool shorten) {
    int32_t count = 0;
    const icu::UnicodeString* names = symbols.getMonths(count, ctx, width);
    // The array belongs to the symbols object, so the names are copied out as UTF-8 here. Slots
    // ICU does not fill stay empty.
    for (int32_t i = 0; i < 12 && i < count; ++i) out[i] = shorten ? dropFullStop(utf8(names[i])) : utf8(names[i]);
  };
  using S = icu::DateFormatSymbols;
  fill12(n.months, S::FORMAT, S::WIDE, false);
  fill12(n.months_short, S::FORMAT, S::ABBREVIATED, true);
  fill12(n.months_standalone, S::STANDALONE, S::WIDE, false);
  fill12(n.months_standalone_short, S::STANDALONE, S::ABBREVIATED, true);
  int32_t count = 0;
  // ICU's weekday arrays start at index 1 with Sunday.
  const icu::UnicodeString* days = symbols.getWeekdays(count, S::FORMAT, S::WIDE);
  for (int32_t i = 1; i < count && i <= 7; ++i) n.weekdays[i - 1] = utf8(days[i]);
  days = symbols.getWeekdays(count, S::FORMAT, S::ABBREVIATED);
  for (int32_t i = 1; i < count && i <= 7; ++i) n.weekdays_short[i - 1] = dropFullStop(utf8(days[i]));
  return n;
}

// Month and weekday names per language, loaded once: ICU's symbol tables are
// slow to build and every clock tick formats a date.
class NameCache {
 public:
  // The reference stays valid after the lock is released, because map entries do not move and none
  // is erased. Loading happens under the lock, so a new language is loaded once while other
  // callers wait.
  const Names& Get(std::string_view lang) {
    std::lock_guard lock(mu_);
    auto it = cache_.find(lang);
    if (it == cache_.end()) it = cache_.emplace(std::string(lang), loadNames(std::string(lang))).first;
    return it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, Names, std::less<>> cache_;
};

NameCache& names() {
  static NameCache cache;
  return cache;
}

// Tries the TZ variable, then the system's zone, then UTC, and gives null when even UTC cannot be
// loaded. The lookups throw on failure, and each empty catch leads on to the next attempt. A TZ
// that is set but empty means UTC.
const date::time_zone* findZone() {
  const char* tz = std::getenv("TZ");
  if (tz != nullptr) {
    std::string name(tz);
    // POSIX allows a colon before the name, so ":Europe/Berlin" is looked up as "Europe/Berlin".
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    if (name.empty() || name == "UTC") {
      try {
        return date::locate_zone("UTC");
      } catch (const std::exception&) {
      }
    }
    try {
      return date::locate_zone(name);
    } catch (const std::exception&) {
    }
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
  }
  try {
    return date::locate_zone("UTC");
  } catch (const std::exception&) {
    return nullptr;
  }
}

date::sys_seconds toSys(const date::time_zone* zone, date::local_seconds t) {
  if (zone == nullptr) return date::sys_seconds(t.time_since_epoch());
  // When clocks go back, a local time that occurs twice resolves to the first occurrence. One
  // skipped when clocks go forward resolves to the moment of the change, where a plain conversion
  // would throw.
  return zone->to_sys(t, date::choose::earliest);
}

bool hasDayToken(std::string_view layout) {
  for (size_t i = 0; i + 1 < layout.size(); ++i) {
    if (layout[i] != '%') continue;
    char c = layout[i + 1];
    if (c == 'd' || c == 'e') return true;
    // Skips the code as well, so that in "%%d" the second percent sign does not make the literal d
    // look like a day.
    ++i;
  }
  return false;
}

std::string digitsOf(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

}  // namespace

const date::time_zone* LocalZone() {
  // Initialised on the first call, so a later change of TZ has no effect.
  static const date::time_zone* zone = findZone();
  return zone;
}

ZonedTime Now() {
  auto now = date::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const date::time_zone* zone = LocalZone();
  if (zone == nullptr) return ZonedTime(date::locate_zone("UTC"), now);
  return ZonedTime(zone, now);
}

ZonedTime LocalTime(int year, unsigned month, unsigned day, int hour, int minute, int second,
                    const date::time_zone* zone) {
  if (zone == nullptr) zone = LocalZone();
  // The time is added as durations, so an hour of 24 gives midnight of the next day.
  date::local_seconds lt = date::local_days(date::year(year) / date::month(month) / date::day(day)) +
                           std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
  return ZonedTime(zone, toSys(zone, lt));
}

std::string DateToLayout(std::string_view format) {
  std::string out;
  for (size_t i = 0; i < format.size();) {
    if (const Token* t = tokenAt(format, i)) {
      out += t->server;
      i += t->token.size();
      continue;
    }
    if (format[i] == '%') {
      // Doubled so that FormatDate turns it back into one literal percent sign.
      out += "%%";
    } else {
      out += format[i];
    }
    ++i;
  }
  return out;
}

// Letters outside quotes are fields in a browser pattern, so runs of other letters are collected
// and quoted: "D de MMMM" becomes "d 'de' MMMM".
std::string DateToJavascriptLayout(std::string_view format) {
  std::string out;
  std::string literal;  // a pending run of latin letters, quoted when it ends
  auto flush = [&] {
    if (literal.empty()) return;
    out += '\'';
    out += literal;
    out += '\'';
    literal.clear();
  };
  for (size_t i = 0; i < format.size();) {
    if (const Token* t = tokenAt(format, i)) {
      // The pending letters must go out before the token's pattern to keep the order of the text.
      flush();
      out += t->browser;
      i += t->token.size();
      continue;
    }
    char c = format[i];
    if (isLatinLetter(c)) {
      literal += c;
    } else if (c == '\'') {
      flush();
      out += "''";
    } else {
      flush();
      out += c;
    }
    ++i;
  }
  // Writes a run of letters that reaches the end of the format.
  flush();
  return out;
}

std::string MonthName(unsigned month, std::string_view lang, bool abbreviated, bool standalone) {
  // Months run from 1 to 12 here while the arrays start at 0; other values give an empty name
  // instead of reading outside them.
  if (month < 1 || month > 12) return "";
  const Names& n = names().Get(lang);
  if (standalone) return abbreviated ? n.months_standalone_short[month - 1] : n.months_standalone[month - 1];
  return abbreviated ? n.months_short[month - 1] : n.months[month - 1];
}

std::string WeekdayName(unsigned weekday, std::string_view lang, bool abbreviated) {
  if (weekday > 6) return "";
  const Names& n = names().Get(lang);
  return abbreviated ? n.weekdays_short[weekday] : n.weekdays[weekday];
}

std::string FormatDate(std::string_view layout, date::local_seconds t, std::string_view lang) {
  // Floor, not truncation, keeps times before 1970 on their own day.
  auto days = date::floor<date::days>(t);
  date::year_month_day ymd(days);
  unsigned weekday = date::weekday(days).c_encoding();
  int year = static_cast<int>(ymd.year());
  unsigned month = static_cast<unsigned>(ymd.month());
  unsigned day = static_cast<unsigned>(ymd.day());
  // Languages that inflect month names use the standalone form when no day
  // number stands beside the month ("März 2025" against "7. März").
  bool standalone = !hasDayToken(layout);
  std::string out;
  for (size_t i = 0; i < layout.size(); ++i) {
    // A percent sign at the very end has no code after it and is copied as it is.
    if (layout[i] != '%' || i + 1 == layout.size()) {
      out += layout[i];
      continue;
    }
    char c = layout[++i];
    switch (c) {
      case 'Y': out += fmt::format("{:04}", year); break;
      // The second modulo keeps negative years within 0 to 99: 2025 gives 25 and -5 gives 95.
      case 'y': out += fmt::format("{:02}", ((year % 100) + 100) % 100); break;
      case 'B': out += MonthName(month, lang, false, standalone); break;
      case 'b': out += MonthName(month, lang, true, standalone); break;
      case 'm': out += fmt::format("{:02}", month); break;
      case 'n': out += fmt::format("{}", month); break;
      case 'A': out += WeekdayName(weekday, lang, false); break;
      case 'a': out += WeekdayName(weekday, lang, true); break;
      case 'd': out += fmt::format("{:02}", day); break;
      case 'e': out += fmt::format("{}", day); break;
      case '%': out += '%'; break;
      default:
        // An unknown code is written back together with its percent sign.
        out += '%';
        out += c;
    }
  }
  return out;
}

std::string FormatDate(std::string_view layout, const ZonedTime& t, std::string_view lang) {
  return FormatDate(layout, t.get_local_time(), lang);
}

Result<TimeOfDay> parseTimeString(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return Fail("invalid time format: empty or whitespace-only input");
  std::string digits = digitsOf(trimmed);
  if (digits.empty()) return Fail(fmt::format("invalid time format: no digits found in {}", trimmed));
  std::string hour_digits, minute_digits = "0";
  // Only the number of digits decides the split: "7" is 7:00, "730" is 7:30 and "07:30" is 7:30.
  // Digits after the fourth are ignored, so seconds may follow.
  if (digits.size() <= 2) {
    hour_digits = digits;
  } else if (digits.size() == 3) {
    hour_digits = digits.substr(0, 1);
    minute_digits = digits.substr(1, 2);
  } else {
    hour_digits = digits.substr(0, 2);
    minute_digits = digits.substr(2, 2);
  }
  // Each part holds one or two digits, so stoi cannot throw here.
  TimeOfDay t{std::stoi(hour_digits), std::stoi(minute_digits)};
  if (t.hour > 23) return Fail("invalid hours: " + hour_digits);
  if (t.minute > 59) return Fail("invalid minutes: " + minute_digits);
  return t;
}

// Example with a window from 22:00 to 06:00: the end is moved to tomorrow. At 02:00 the moment
// lies before today's start, so it is moved to tomorrow 02:00 and falls inside. At 12:00 it
// becomes tomorrow noon, which is past the end.
Result<bool> IsSleepTime(std::string_view start_text, std::string_view end_text, const ZonedTime& now) {
  auto start = parseTimeString(start_text);
  if (!start) {
    log::Error("parsing sleep start time:", {{"err", start.error().message}});
    return Wrap("parsing sleep start time", start.error());
  }
  auto end = parseTimeString(end_text);
  if (!end) {
    log::Error("parsing sleep end time:", {{"err", end.error().message}});
    return Wrap("parsing sleep end time", end.error());
  }
  const date::time_zone* zone = now.get_time_zone();
  date::local_days today = date::floor<date::days>(now.get_local_time());
  auto at = [&](date::local_days d, TimeOfDay t) {
    return toSys(zone, d + std::chrono::hours(t.hour) + std::chrono::minutes(t.minute));
  };
  date::sys_seconds s = at(today, *start);
  date::sys_seconds e = at(today, *end);
  // A day is added to the calendar date, not 24 hours to the instant, so the end keeps its
  // wall-clock time across a clock change.
  if (e < s) e = at(today + date::days(1), *end);
  date::sys_seconds n = now.get_sys_time();
  // For a window within one day this shift is harmless: with 13:00 to 15:00, 10:00 becomes
  // tomorrow 10:00, still outside.
  if (n < s) {
    // The same wall-clock time one calendar day later.
    date::local_seconds local = now.get_local_time() + date::days(1);
    n = toSys(zone, local);
  }
  // The start belongs to the window and the end does not, so equal start and end times give an
  // empty window.
  return s <= n && n < e;
}

// Takes leap years into account: February has 29 days in 2024 and 28 in 2025.
unsigned DaysInMonth(date::year_month ym) {
  return static_cast<unsigned>(date::year_month_day_last(ym.year(), date::month_day_last(ym.month())).day());
}

unsigned DaysInMonth(const ZonedTime& t) {
  // Uses the date in the value's own zone, which near midnight at a month's end can be in another
  // month than the UTC date.
  date::year_month_day ymd(date::floor<date::days>(t.get_local_time()));
  return DaysInMonth(ymd.year() / ymd.month());
}

}  // namespace tavlo::utils
