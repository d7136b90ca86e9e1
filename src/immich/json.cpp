/*
 * Converts times to and from RFC 3339 and supplies the non-template half of the JSON layer:
 * parsing, printing, merging and helpers that the header's Read templates call. A Time keeps its
 * instant as UTC seconds plus nanoseconds, with the offset held apart, so Parse subtracts the
 * offset and Format adds it back. Text enters through ParseForReading or Parse and goes on to the
 * templates; encoded records leave through Dump. Exceptions from the JSON parser end here and
 * travel on as failed Results.
 */
#include "immich/json.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "config/json.hpp"

namespace tavlo::immich {
namespace {

// Reads exactly n decimal digits at pos, with no sign or space accepted. The bounds check comes
// first, so callers may pass a pos near or past the end; out is only meaningful when this returns
// true.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Time Time::FromSys(std::chrono::sys_time<std::chrono::nanoseconds> t, std::chrono::minutes offset) {
  Time out;
  // Floor, not a cast that rounds toward zero, keeps the nanoseconds between 0 and 999,999,999
  // before 1970 too: -0.25 s becomes second -1 and 750,000,000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  out.seconds_ = secs;
  out.nanos_ = static_cast<int32_t>((t - secs).count());
  out.offset_minutes_ = static_cast<int32_t>(offset.count());
  return out;
}

Time Time::FromLocal(date::local_time<std::chrono::nanoseconds> t, const date::time_zone* zone) {
  auto info = zone->get_info(date::floor<std::chrono::seconds>(t));
  // A wall-clock time that falls into a gap or an overlap of the zone takes the
  // offset in force before the change, as most clocks read it.
  auto offset = info.first.offset;
  auto sys = date::sys_time<std::chrono::nanoseconds>((t - offset).time_since_epoch());
  return FromSys(sys, std::chrono::duration_cast<std::chrono::minutes>(offset));
}

Result<Time> Time::Parse(std::string_view s) {
  auto bad = [&] { return Fail(fmt::format("cannot read \"{}\" as an RFC 3339 time", s)); };
  int year, month, day, hour, minute, second;
  // The order matters: the length test precedes the first direct index into s. Twenty bytes is the
  // shortest valid form, 19 for date and time plus a "Z".
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return bad();
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int scale = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are still consumed but dropped, so a finer fraction is cut off, not
      // rejected. Shorter ones are scaled up below: ".5" gives 5, then 500,000,000.
      if (scale < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++scale;
      }
      ++pos;
    }
    if (pos == start) return bad();
    while (scale++ < 9) nanos *= 10;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return bad();
    }
    // Signed minutes east of UTC: "-01:30" gives -90.
    offset = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                           date::day{static_cast<unsigned>(day)}};
  // ok() rejects days the month lacks, such as 2023-02-29.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return bad();
  // A leap second reads as the last second of its minute.
  if (second == 60) second = 59;
  Time out;
  // The fields read are local time, so the offset is taken away to reach UTC: 10:20:30+01:00 is
  // stored as 09:20:30.
  out.seconds_ = std::chrono::sys_seconds(date::sys_days(ymd)) + std::chrono::hours(hour) +
                 std::chrono::minutes(minute) + std::chrono::seconds(second) - std::chrono::minutes(offset);
  out.nanos_ = static_cast<int32_t>(nanos);
  out.offset_minutes_ = offset;
  return out;
}

std::string Time::Format() const {
  auto local = seconds_ + std::chrono::minutes(offset_minutes_);
  // Floor finds the right day before 1970 as well and keeps the time of day from going negative.
  auto day = date::floor<date::days>(local);
  date::year_month_day ymd{day};
  date::hh_mm_ss<std::chrono::seconds> tod{local - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (nanos_ != 0) {
    // Padding to nine digits keeps leading zeros: 1,200,000 ns is "001200000" and is written as
    // ".0012".
    std::string frac = fmt::format("{:09}", nanos_);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (offset_minutes_ == 0) {
    out += "Z";
  } else {
    // Division and remainder would both carry the minus sign, so they work on the absolute value:
    // -90 is written as "-01:30".
    int off = offset_minutes_ < 0 ? -offset_minutes_ : offset_minutes_;
    out += fmt::format("{}{:02}:{:02}", offset_minutes_ < 0 ? '-' : '+', off / 60, off % 60);
  }
  return out;
}

std::chrono::sys_time<std::chrono::nanoseconds> Time::Sys() const {
  return std::chrono::sys_time<std::chrono::nanoseconds>(seconds_) + std::chrono::nanoseconds(nanos_);
}

namespace json {

// Changes ASCII letters only. The result views the buffer, so it holds until the buffer is next
// changed.
std::string_view lowerInto(std::string_view s, std::string& buffer) {
  buffer.assign(s);
  for (char& c : buffer) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return buffer;
}

// Nested reads call this at one level after another, which builds a path to the bad member, such
// as "owner: id: cannot read ...".
Error prefixed(std::string_view name, const Error& cause) { return Error(fmt::format("{}: {}", name, cause.message)); }

Status readWholeFloat(double d, int64_t& v) {
  // The bound lies just under the int64_t maximum of about 9.223e18, so the cast cannot overflow.
  // On failure v keeps its old value.
  if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) {
    v = static_cast<int64_t>(d);
    return Ok();
  }
  return Fail("not a whole number");
}

Result<nlohmann::json> ParseForReading(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Fail(fmt::format("json: {}", e.what()));
  }
}

// syntax_offset is written only on a syntax error. That handler must stand before the general one,
// which would catch the same exception.
Result<OJson> Parse(std::string_view text, size_t* syntax_offset) {
  try {
    return OJson::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // As many bytes as were read up to and including the one that failed.
    if (syntax_offset) *syntax_offset = e.byte;
    return Fail(fmt::format("json: {}", e.what()));
  } catch (const std::exception& e) {
    return Fail(fmt::format("json: {}", e.what()));
  }
}

std::string Dump(const OJson& j) { return config::DumpJSON(j); }

// Objects are merged member by member; anything else replaces what is there.
void Overlay(OJson& out, const OJson& written) {
  if (!written.is_object() || !out.is_object()) {
    out = written;
    return;
  }
  // A member missing from out is created as null by out[key], and the recursive call then replaces
  // it with the written value.
  for (const auto& [key, item] : written.items()) Overlay(out[key], item);
}

}  // namespace json
}  // namespace tavlo::immich
