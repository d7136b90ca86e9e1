#pragma once
// Offline-store tests: a scratch directory (optionally the working directory
// while the test runs, since the store lives in ./offline-assets), sample
// slides and helpers to look at what a run left on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/view_data.hpp"
#include "routes/offline_store.hpp"

namespace tavlo::routes::testing {

namespace fs = std::filesystem;

// A fresh directory under the system's temp directory, removed at the end.
// With enter, it is also the working directory until then.
class ScratchDir {
 public:
  explicit ScratchDir(bool enter = false) {
    std::string tmpl = (fs::temp_directory_path() / "tavlo-offline-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    if (enter) {
      previous_ = fs::current_path();
      fs::current_path(path_);
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!previous_.empty()) fs::current_path(previous_, ec);
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
  fs::path previous_;
};

inline void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

inline std::string ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in the directory, sorted.
inline std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// Removes everything inside the directory.
inline void CleanDirectoryOf(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
}

inline std::vector<std::string> RecordsIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& name : Entries(dir)) {
    if (isOfflineRecordName(name) && !fs::is_directory(dir / name)) out.push_back(name);
  }
  return out;
}

inline std::vector<std::string> TempFilesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& name : Entries(dir)) {
    if (name.starts_with(kOfflineTempPrefix)) out.push_back(name);
  }
  return out;
}

// A UUID-shaped asset id made from a number, as history entries need.
inline std::string AssetID(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", n, n);
  return buf;
}

// A slide of one asset, or two, with the fields a record keeps filled in.
inline common::ViewData SampleSlide(int n, const std::string& user = "", bool pair = false) {
  common::ViewData view;
  view.TavloVersion = "1.2.3";
  view.RequestID = "req-" + std::to_string(n);
  view.DeviceID = "device-x";
  view.Queries = {{"duration", {"10"}}, {"person", {"a", "b"}}};
  view.CustomCSS = "body { color: red; }";
  auto image = [&](int id, const std::string& who) {
    common::ViewImageData img;
    img.ImageData = "data:image/jpeg;base64," + std::string(64 + id % 7, 'A' + id % 26);
    img.ImageBlurData = "data:image/jpeg;base64,blur" + std::to_string(id);
    img.ImageDate = "1 March 2024";
    img.User = who;
    img.ImageDominantColor = {12, 34, 56, 255};
    auto& a = img.ImmichAsset;
    a.ID = AssetID(id);
    a.Type = std::string("IMAGE");
    a.OriginalFileName = "IMG_" + std::to_string(id) + ".jpg";
    a.OriginalMimeType = "image/jpeg";
    a.IsFavorite = true;
    a.IsPortrait = id % 2 == 0;
    a.IsLandscape = id % 2 != 0;
    a.LocalDateTime = *immich::Time::Parse("2024-03-01T10:20:30+01:00");
    a.ExifInfo.City = "Roma";
    a.ExifInfo.Make = "Canon";
    a.ExifInfo.ExifImageWidth = 4000;
    a.ExifInfo.FNumber = 2.8;
    immich::Person p;
    p.ID = "person-" + std::to_string(id);
    p.Name = "Alice";
    immich::Face f;
    f.BoundingBoxX1 = 10;
    f.BoundingBoxY2 = 40;
    p.Faces = std::vector<immich::Face>{f};
    a.People = std::vector<immich::Person>{p};
    a.Bucket = std::string("ALBUM");
    a.BucketID = "album-1";
    return img;
  };
  view.Assets.push_back(image(n, user));
  if (pair) view.Assets.push_back(image(n + 1000, ""));
  return view;
}

}  // namespace tavlo::routes::testing
