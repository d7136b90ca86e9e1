/*
 * Builds the configuration from a file, the environment and secret files, in that order, so that a
 * later source goes over an earlier one. Load finds and reads the file, parses it into a Node
 * tree, writes the set environment variables into that tree, checks a copy of it against the
 * schema and decodes the tree into the Config. Secrets are put into the decoded record afterwards,
 * and runChecks comes last so that it sees them. The field table drives the overlay, the type
 * conversion and the decoding. A step that fails ends the load with its message, while a secret
 * that can't be read is logged and skipped.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "config/config.hpp"
#include "config/fields.hpp"
#include "config/internal.hpp"
#include "config/schema.hpp"
#include "config/settings.hpp"
#include "utils/crypto.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace tavlo::config {
namespace {

namespace fs = std::filesystem;

// Order is priority within one directory. Whatever the extension, Load hands the bytes to
// ParseYAML.
constexpr const char* kNames[] = {"config.json",  "config.toml", "config.yaml",  "config.yml",    "config.properties",
                                  "config.props", "config.prop", "config.hcl",   "config.tfvars", "config.dotenv",
                                  "config.env",   "config.ini",  "config"};

// Unset and set-but-empty both come back as "", so callers test for empty. The null check is
// needed because a std::string can't be built from a null pointer.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Only a true value turns demo mode on; "false" must not.
bool demoModeFromEnvironment() {
  // Spaces and case are dropped first: " TRUE " turns it on, "yes" does not.
  std::string v = utils::ToLower(utils::TrimSpace(env("TAVLO_DEMO_MODE")));
  return v == "true" || v == "1" || v == "t";
}

// The mask drops the file type bits, so a mode of 0100644 prints as "644".
std::string octal(mode_t m) { return fmt::format("{:o}", m & 0777); }

struct searchResult {
  fs::path file;                  // empty when nothing was found
  std::vector<std::string> dirs;  // as the messages name them
};

// Directories are the outer loop, so config.yml in the base directory wins over config.json in its
// config subdirectory. An empty dir and "." both mean the working directory.
searchResult searchConfigFile(const fs::path& dir) {
  std::string base = dir.empty() ? "." : dir.string();
  searchResult r;
  if (base == ".") {
    r.dirs = {".", "./config/", "../../"};
  } else {
    r.dirs = {base, base + "/config/", base + "/../../"};
  }
  for (const auto& d : r.dirs) {
    for (const char* name : kNames) {
      fs::path p = fs::path(d) / name;
      std::error_code ec;
      auto st = fs::status(p, ec);
      // The last name, "config", also matches the ./config directory, which the directory test
      // skips. A candidate whose status can't be read is passed over and the search goes on.
      if (!ec && fs::exists(st) && !fs::is_directory(st)) {
        r.file = p.lexically_normal();
        return r;
      }
    }
  }
  return r;
}

// With no file anywhere, a ./config directory that is missing or has the usual
// permissions means the configuration comes from the environment alone; anything
// else there hints at a mount gone wrong.
Status configDirPermCheck(const fs::path& dir) {
  fs::path p = (dir.empty() ? fs::path(".") : dir) / "config";
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    // A missing directory is the plain environment-only setup. Another stat failure is reported,
    // as the directory may exist but be out of reach.
    if (errno == ENOENT) return Ok();
    return Fail(std::string("getting config dir info: ") + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return Fail("./config exists but is not a directory");
  // The match is exact, so stricter modes fail too: 0700 gives "permission is 700, it should be
  // 755".
  if ((st.st_mode & 0777) != 0755) {
    return Fail(fmt::format("config directory permission is {}, it should be {:o}", octal(st.st_mode), 0755));
  }
  return Ok();
}

// The bytes of the configuration file and the modification time it had when
// they were read: the watcher compares against what was loaded, so a save that
// lands while the file is read is seen at its next look.
struct fileBytes {
  std::string data;
  fs::file_time_type modified{};
};

fs::file_time_type modificationTime(const struct stat& st) {
  // Seconds and nanoseconds are summed before the cast, because the system clock may tick more
  // coarsely than a nanosecond. from_sys then moves the value to the epoch of the file clock, so
  // it compares with other file_time_type values.
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::file_clock::from_sys(
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since)));
}

Result<fileBytes> readConfigFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved at once, since the calls that build the message may change it.
    int err = errno;
    std::string cause = fmt::format("open {}: {}", path.string(), utils::ToLower(std::strerror(err)));
    // For a permission error the file's mode is looked up by path, as there is no descriptor to
    // ask. It can be read without read permission on the file itself.
    if (err == EACCES) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) return Fail(std::string("getting config file info: ") + std::strerror(errno));
      return Fail(fmt::format("config file permission is {}, it should be {:o}: {}", octal(st.st_mode), 0644, cause));
    }
    return Fail("invalid YAML: " + cause);
  }
  fileBytes out;
  auto tooLarge = [&] {
    return Fail(fmt::format("reading config file {}: larger than {} bytes", path.string(), kMaxConfigFileBytes));
  };
  struct stat st {};
  // The time is taken before the first read. Taken afterwards, it could belong to a save whose
  // bytes were not loaded. If fstat fails, it stays at its default value.
  if (::fstat(fd, &st) == 0) {
    out.modified = modificationTime(st);
    // The size means something for regular files only; other kinds are bounded in the read loop. A
    // file of exactly kMaxConfigFileBytes is accepted.
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxConfigFileBytes) {
      ::close(fd);
      return tooLarge();
    }
  }
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(fmt::format("reading config file {}: {}", path.string(), utils::ToLower(std::strerror(err))));
    }
    if (n == 0) break;
    // A file that grows while it is read, or a pipe, stops at the bound too.
    if (out.data.size() + static_cast<size_t>(n) > kMaxConfigFileBytes) {
      ::close(fd);
      return tooLarge();
    }
    out.data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Looks through nested records too, so that overlayEnvironment can tell whether a record needs to
// be in the tree at all.
bool hasSetEnvironment(const Table& t) {
  for (const auto& f : t.fields) {
    if (f.kind == Kind::Record && hasSetEnvironment(*f.sub)) return true;
    if (!f.env.empty() && !env(f.env.c_str()).empty()) return true;
  }
  return false;
}

// The environment goes over the file: a variable that is set and not empty wins.
void overlayEnvironment(const Table& t, Node& map) {
  for (const auto& f : t.fields) {
    if (f.file.empty()) continue;
    if (f.kind == Kind::Record) {
      // Without this test, Member would be asked for every nested record, even those that neither
      // the file nor the environment mentions.
      if (!hasSetEnvironment(*f.sub)) continue;
      Node& sub = map.Member(f.file);
      // A key written with no value parses as null and becomes a map here to take the variables. A
      // scalar or a list is left as it is for the later steps to judge.
      if (sub.type == Node::Type::Null) sub.type = Node::Type::Map;
      if (sub.type == Node::Type::Map) overlayEnvironment(*f.sub, sub);
      continue;
    }
    if (f.env.empty()) continue;
    std::string v = env(f.env.c_str());
    // The value goes in as text whatever the field's kind; the types come from the table later.
    // The whole node is replaced, so a list from the file is not merged with the variable.
    if (!v.empty()) map.Member(f.file) = Node::MakeText(std::move(v));
  }
}

std::string validationLevel(const Node& settings) {
  const Node* t = settings.Find("tavlo");
  const Node* l = t ? t->Find("config_validation_level") : nullptr;
  // An absent, non-scalar or unknown level falls back to "error", the strictest: " Warning" gives
  // "warning", "strict" gives "error".
  std::string v = l && l->IsScalar() ? utils::ToLower(utils::TrimSpace(l->text)) : "";
  if (v == "warning" || v == "off") return v;
  return "error";
}

// True when the settings may be used at this level; the errors come back in errs.
bool checkSchema(Node settings, const std::string& level, std::vector<std::string>& errs) {
  if (level == "off") {
    log::Info("Config validation disabled");
    return true;
  }
  // Both are required by the schema, but may come through the environment only.
  for (auto [key, var] : {std::pair{"immich_api_key", "TAVLO_IMMICH_API_KEY"}, {"immich_url", "TAVLO_IMMICH_URL"}}) {
    const Node* n = settings.Find(key);
    if (n == nullptr || n->type == Node::Type::Null || (n->IsScalar() && n->text.empty())) {
      settings.Member(key) = Node::MakeText(env(var));
    }
  }
  try {
    errs = SchemaErrors(ConvertConfigTypes(settings, ConfigTable()));
  } catch (const std::exception& e) {
    // A check that could not run fails the load even at level "warning", unlike errors that the
    // schema itself reports.
    log::Error("Schema validation setup failed: validate", {{"err", e.what()}});
    errs = {std::string("validate: ") + e.what()};
    return false;
  }
  if (errs.empty()) return true;
  log::Level lv = level == "warning" ? log::Level::Warn : log::Level::Error;
  log::Write(lv, "Config validation failed:");
  for (const auto& e : errs) log::Write(lv, "- " + e);
  return level == "warning";
}

// Returns nothing for a missing, unreadable or blank file, and the caller then keeps the value it
// has.
std::optional<std::string> loadSecretFromFile(const std::string& file) {
  fs::path p = fs::path(file).lexically_normal();
  std::error_code ec;
  auto st = fs::status(p, ec);
  // A missing file may also be reported through ec; it is let through here to get the milder
  // warning below.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    log::Error("Failed to read secret file", {{"file", p.string()}, {"error", ec.message()}});
    return std::nullopt;
  }
  if (!fs::exists(st)) {
    log::Warn("Secret file not found", {{"file", p.string()}});
    return std::nullopt;
  }
  if (fs::is_directory(st)) {
    log::Error("Failed to read secret file", {{"file", p.string()}, {"error", "read " + p.string() + ": is a directory"}});
    return std::nullopt;
  }
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  if (in) ss << in.rdbuf();
  // Tests the input stream, not ss: copying an empty file sets the fail bit on ss alone, so such a
  // file reaches the "is empty" warning instead.
  if (!in || in.bad()) {
    log::Error("Failed to read secret file", {{"file", p.string()}, {"error", std::strerror(errno)}});
    return std::nullopt;
  }
  // Trimming drops the newline that editors and echo leave at the end, which would otherwise
  // become part of the key or password.
  std::string v(utils::TrimSpace(ss.str()));
  if (v.empty()) {
    log::Warn("Secret file is empty", {{"file", p.string()}});
    return std::nullopt;
  }
  return v;
}

}  // namespace

// An empty path passes, and so does one whose status can't be read, since is_directory then
// returns false.
Status validateConfigFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!path.empty() && fs::is_directory(path, ec)) return Fail("config file is a directory: " + path.string());
  return Ok();
}

struct LoadAccess {
  // Must run after Decode, as it writes into the decoded record and goes over values from the file
  // and the environment.
  static void checkSecrets(Config& c) {
    struct secret {
      const char* var;
      const char* credential;
    };
    // The number is the index into secrets below, so the order of that array and of these branches
    // must change together.
    auto apply = [&](const std::string& file, const char* source, int which) {
      auto v = loadSecretFromFile(file);
      if (!v) return;
      if (which == 0) {
        log::Info("Loaded Immich API key", {{"source", source}});
        c.ImmichAPIKey = *v;
      } else if (which == 1) {
        log::Info("Loaded password", {{"source", source}});
        c.Tavlo.Password = *v;
      } else {
        log::Info("Loaded weather API key", {{"source", source}});
        for (auto& loc : c.Weather.Locations) {
          // A location with its own key keeps it. So for weather the first source that yields a
          // key wins, while for the API key and the password the later one does.
          if (!loc.API.empty()) continue;
          log::Info("Added weather API key to", {{"location", loc.Name}});
          loc.API = *v;
        }
      }
    };
    const secret secrets[] = {{"TAVLO_IMMICH_API_KEY_FILE", "tavlo_immich_api_key"},
                              {"TAVLO_PASSWORD_FILE", "tavlo_password_file"},
                              {"TAVLO_WEATHER_API_KEY_FILE", "tavlo_weather_api_key_file"}};
    for (int i = 0; i < 3; ++i) {
      std::string file = env(secrets[i].var);
      if (!file.empty()) apply(file, "docker secret", i);
    }
    std::string dir = env("CREDENTIALS_DIRECTORY");
    if (!dir.empty()) {
      // All three names are tried when the directory is set, so each credential not provided there
      // logs a warning.
      for (int i = 0; i < 3; ++i) apply((fs::path(dir) / secrets[i].credential).string(), "systemd credential", i);
    }
  }
};

Status Config::Load(const std::filesystem::path& dir) {
  // Cleared first, so that a load that fails early or finds no file doesn't keep the path, hash
  // and time of an earlier one.
  V.SearchDir = dir;
  V.ConfigFile.clear();
  configHash.clear();
  configLastModTime = {};

  Node settings;
  settings.type = Node::Type::Map;
  fs::path file;
  if (demoModeFromEnvironment()) {
    // Demo mode skips the search, so a missing demo file is an error and not a fall back to the
    // environment.
    file = ((dir.empty() ? fs::path(".") : dir) / "demo.config.yaml");
  } else {
    auto found = searchConfigFile(dir);
    if (found.file.empty()) {
      if (auto st = configDirPermCheck(dir); !st) {
        std::string dirs;
        for (const auto& d : found.dirs) dirs += (dirs.empty() ? "" : " ") + d;
        return Fail(st.error().message + "\n" + utils::ToLower(fmt::format("Config File \"config\" Not Found in \"[{}]\"", dirs)));
      }
      // The tree stays an empty map here, and the steps below run on it just as they do on a
      // parsed file.
      log::Info("Not using config.yaml");
    }
    file = found.file;
  }

  if (!file.empty()) {
    auto read = readConfigFile(file);
    if (!read) return Fail(read.error());
    auto parsed = ParseYAML(read->data);
    if (!parsed) return Fail("invalid YAML: " + parsed.error().message + " (" + file.string() + ")");
    settings = std::move(*parsed);
    V.ConfigFile = file.string();
    // The hash covers the raw bytes before the overlay, so a changed comment alters it and a
    // changed variable does not.
    configHash = utils::Sha256Hex(read->data);
    configLastModTime = read->modified;
  }

  overlayEnvironment(ConfigTable(), settings);
  // The variable that chose the demo file also binds the setting; any letter
  // case that chose it must read as on there too.
  if (demoModeFromEnvironment()) {
    if (Node* t = settings.Find("tavlo"); t != nullptr && t->type == Node::Type::Map) {
      t->Member("demo_mode") = Node::MakeText("true");
    }
  }

  std::vector<std::string> schemaErrors;
  // Comes after the overlay, so that values given by variables are checked as well. At level
  // "warning" the errors are logged and the load goes on.
  if (!checkSchema(settings, validationLevel(settings), schemaErrors)) {
    std::string joined;
    for (const auto& e : schemaErrors) joined += (joined.empty() ? "" : "; ") + e;
    return Fail("Invalid configuration: " + joined);
  }

  if (auto st = Decode(settings, ConfigTable(), this); !st) {
    log::Error("Environment can't be loaded", {{"err", st.error().message}});
    return Wrap("decoding configuration", st.error());
  }

  LoadAccess::checkSecrets(*this);
  return runChecks();
}

}  // namespace tavlo::config
