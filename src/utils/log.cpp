/*
 * Builds each log line as text and writes it to standard error, handing a copy to a registered
 * Capture first. The convenience functions end in the vector overload of Write, where one mutex
 * covers both the copy and the output. The level and the colour choice are atomics, so they are
 * read without that mutex. Locks are taken in the order g_write_mu, then the capture's mu_; taking
 * them the other way round could deadlock.
 */
#include "utils/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tavlo::log {
namespace {

std::atomic<int> g_level{static_cast<int>(Level::Warn)};
std::atomic<int> g_colors{-1};  // -1: not decided yet
std::mutex g_write_mu;
Capture* g_capture = nullptr;  // guarded by g_write_mu

const char* label(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Fatal: return "FATAL";
  }
  return "INFO";
}

const char* colour(Level l) {
  switch (l) {
    case Level::Debug: return "\x1b[1;38;5;63m";
    case Level::Info: return "\x1b[1;38;5;86m";
    case Level::Warn: return "\x1b[1;38;5;192m";
    case Level::Error: return "\x1b[1;38;5;204m";
    case Level::Fatal: return "\x1b[1;38;5;134m";
  }
  return "";
}

bool needsQuotes(std::string_view v) {
  if (v.empty()) return true;
  // Unsigned, so the bytes of UTF-8 text (0x80 and up) don't count as control characters and need
  // no quotes by themselves.
  for (unsigned char c : v) {
    if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f) return true;
  }
  return false;
}

void appendValue(std::string& out, std::string_view v) {
  if (!needsQuotes(v)) {
    out += v;
    return;
  }
  out += '"';
  for (unsigned char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // ESC too: a client's bytes must not steer the terminal that shows the log.
        if (c < 0x20 || c == 0x7f) {
          // An ESC byte (27) comes out as the four characters \x1b.
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

void SetLevel(Level level) { g_level.store(static_cast<int>(level)); }
Level GetLevel() { return static_cast<Level>(g_level.load()); }
// Compares the enum's numbers: at the initial Warn (4), Info (0) is dropped and Error (8) passes.
bool Enabled(Level level) { return static_cast<int>(level) >= g_level.load(); }

bool ColorsEnabled() {
  int c = g_colors.load();
  if (c < 0) {
    const char* no = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset. The outcome is stored, so later calls skip the lookup
    // until SetColorsEnabled replaces it.
    c = (isatty(STDERR_FILENO) && (no == nullptr || *no == '\0')) ? 1 : 0;
    g_colors.store(c);
  }
  return c == 1;
}
void SetColorsEnabled(bool on) { g_colors.store(on ? 1 : 0); }

std::string Format(Level level, std::string_view message, const std::vector<KV>& kv, bool colors) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string out = fmt::format("{:02}:{:02}:{:02} ", tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (colors) {
    out += colour(level);
    out += label(level);
    out += "\x1b[0m";
  } else {
    out += label(level);
  }
  if (!message.empty()) {
    out += ' ';
    out += message;
  }
  for (const auto& p : kv) {
    out += ' ';
    if (colors) out += "\x1b[2m";
    out += p.key;
    out += '=';
    if (colors) out += "\x1b[0m";
    appendValue(out, p.value);
  }
  return out;
}

void Write(Level level, std::string_view message, std::initializer_list<KV> kv) {
  // The explicit vector selects the other overload; passing kv on as it is would call this
  // function again without end.
  Write(level, message, std::vector<KV>(kv));
}

void Write(Level level, std::string_view message, const std::vector<KV>& kv) {
  bool enabled = Enabled(level) || level == Level::Fatal;
  std::lock_guard lock(g_write_mu);
  // Recording comes before the level check, so a capture also sees lines that are not printed.
  if (g_capture != nullptr) {
    std::lock_guard cl(g_capture->mu_);
    g_capture->entries_.push_back({level, std::string(message), kv});
  }
  // Left only now, because the capture above had to be served first.
  if (!enabled) return;
  std::string line = Format(level, message, kv, ColorsEnabled());
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Fatal(std::string_view m, std::initializer_list<KV> kv) {
  // Write has released its lock on return, so handlers run by exit can still log.
  Write(Level::Fatal, m, kv);
  std::exit(1);
}

std::string Capture::Entry::Get(std::string_view key) const {
  // The first match wins when a key is repeated; a missing key and an empty value both give "".
  for (const auto& p : kv) {
    if (p.key == key) return p.value;
  }
  return "";
}

Capture::Capture() {
  std::lock_guard lock(g_write_mu);
  // The newest capture takes the place of an earlier one, which then records nothing more.
  g_capture = this;
}
Capture::~Capture() {
  // Waits for a Write in progress, so no line is added to a capture that is being destroyed. The
  // comparison keeps an older capture from unregistering a newer one.
  std::lock_guard lock(g_write_mu);
  if (g_capture == this) g_capture = nullptr;
}
std::vector<Capture::Entry> Capture::Entries() const {
  // Returns a copy made under the lock, so the caller can walk it while other threads keep
  // logging.
  std::lock_guard lock(mu_);
  return entries_;
}
bool Capture::Has(Level level, std::string_view message) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_) {
    if (e.level == level && e.message == message) return true;
  }
  return false;
}
bool Capture::Contains(std::string_view text) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_) {
    if (e.message.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tavlo::log
