#pragma once
// The one logger: lines on standard error of the form
//   20:31:45 INFO message key=value key2="two words"
// coloured only when standard error is a terminal. Fatal lines end the process
// with status 1.
#include <fmt/format.h>

#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::log {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8, Fatal = 12 };

struct KV {
  std::string key;
  std::string value;
  KV(std::string_view k, std::string_view v) : key(k), value(v) {}
  KV(std::string_view k, const char* v) : key(k), value(v ? v : "") {}
  KV(std::string_view k, const std::string& v) : key(k), value(v) {}
  KV(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  template <class T>
  KV(std::string_view k, const T& v) : key(k), value(fmt::format("{}", v)) {}
};

void SetLevel(Level level);
Level GetLevel();
bool Enabled(Level level);
// Whether lines carry terminal colours (standard error is a terminal and
// NO_COLOR is unset). Badges use it to decide on their escape sequences.
bool ColorsEnabled();
void SetColorsEnabled(bool on);

void Write(Level level, std::string_view message, std::initializer_list<KV> kv = {});
void Write(Level level, std::string_view message, const std::vector<KV>& kv);

inline void Debug(std::string_view m, std::initializer_list<KV> kv = {}) { Write(Level::Debug, m, kv); }
inline void Info(std::string_view m, std::initializer_list<KV> kv = {}) { Write(Level::Info, m, kv); }
inline void Warn(std::string_view m, std::initializer_list<KV> kv = {}) { Write(Level::Warn, m, kv); }
inline void Error(std::string_view m, std::initializer_list<KV> kv = {}) { Write(Level::Error, m, kv); }
[[noreturn]] void Fatal(std::string_view m, std::initializer_list<KV> kv = {});

// The text of one line as it is written (without colours and line end); exposed for tests.
std::string Format(Level level, std::string_view message, const std::vector<KV>& kv, bool colors);

// Records every line written while it lives (whatever the level), for tests
// that assert on warnings and errors. Lines still go to standard error.
class Capture {
 public:
  struct Entry {
    Level level;
    std::string message;
    std::vector<KV> kv;
    std::string Get(std::string_view key) const;
  };
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<Entry> Entries() const;
  // True when a line with this level and message (exact) was written.
  bool Has(Level level, std::string_view message) const;
  // True when some line's message contains the text.
  bool Contains(std::string_view text) const;

 private:
  friend void Write(Level, std::string_view, const std::vector<KV>&);
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace tavlo::log
