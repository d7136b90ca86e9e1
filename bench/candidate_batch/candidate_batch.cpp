// The time of one pick when the candidate batch is large, from the whole
// library and from an album, and of the count that weighs a tag's bucket: the
// first one searches the double for fetched_assets_size assets (EXIF and
// people included, for the picks); every later one is served from what the
// shared cache holds (the rest of the batch, the album's listing, the tag's
// listing pages).
//
//   build/bench/candidate_batch/bench_candidate_batch [batch size] [picks]    # defaults 1000, 200
//
// The double's library is grown to the batch size with copies of the seed's
// pictures that have faces, so that the batch is as heavy as a real one.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cache/cache.hpp"
#include "config/config.hpp"
#include "double/immich_double.hpp"
#include "immich/immich.hpp"
#include "utils/context.hpp"
#include "utils/log.hpp"
#include "support/slide_answers.hpp"

namespace {

using tavlo::testing::Percentile;

using Clock = std::chrono::steady_clock;
using namespace tavlo;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Copies of the seed's timeline pictures with faces until the library holds
// `size` of them, faces copied along; the copies also go into the album "big"
// and carry the tag "trips/2023/rome".
void grow(doubles::ImmichDouble& immich, int size) {
  immich.Mutate([&](doubles::Library& lib) {
    doubles::Album* album = lib.FindAlbum(lib.AlbumNamed("big").id);
    const std::string tag = lib.TagNamed("trips/2023/rome").id;
    std::vector<doubles::Asset> models;
    for (const auto& a : lib.assets) {
      bool faces = std::any_of(lib.faces.begin(), lib.faces.end(), [&](const auto& f) { return f.asset_id == a.id; });
      if (faces && a.type == "IMAGE" && a.visibility == "timeline" && !a.IsTrashed()) models.push_back(a);
    }
    for (int i = 0; static_cast<int>(models.size()) + i < size; ++i) {
      doubles::Asset copy = models[static_cast<size_t>(i) % models.size()];
      const std::string from = copy.id;
      copy.handle.clear();
      copy.id = fmt::format("00000000-0000-4000-8000-{:012d}", i);
      copy.checksum = fmt::format("copy{}", i);
      std::vector<doubles::Face> faces;
      for (const auto& f : lib.faces) {
        if (f.asset_id != from) continue;
        doubles::Face face = f;
        face.id = fmt::format("{}-{}", f.id, i);
        face.asset_id = copy.id;
        faces.push_back(face);
      }
      album->asset_ids.push_back(copy.id);
      copy.tag_ids.push_back(tag);
      lib.assets.push_back(std::move(copy));
      lib.faces.insert(lib.faces.end(), faces.begin(), faces.end());
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int size = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int picks = argc > 2 ? std::max(2, std::atoi(argv[2])) : 200;
  log::SetLevel(log::Level::Error);
  doubles::ImmichDouble immich;
  if (auto st = immich.Start(); !st) {
    std::fprintf(stderr, "double: %s\n", st.error().message.c_str());
    return 1;
  }
  grow(immich, size);

  config::Config cfg = config::New();
  cfg.ImmichURL = immich.BaseURL();
  cfg.ImmichAPIKey = immich.Key("default");
  cfg.ImmichUsersAPIKeys = {{"default", cfg.ImmichAPIKey}};
  cfg.Tavlo.Cache = true;
  cfg.Tavlo.FetchedAssetsSize = size;
  utils::Context ctx;

  // The whole library through the random search, one album through its
  // paginated listing (stored whole once the background fill-in is done), and
  // the count that weighs a tag's bucket on every slide (its whole listing).
  struct Source {
    const char* name;
    const char* route;
    std::function<Status(immich::Asset&)> pick;
  };
  const std::string album = immich.AlbumId("big");
  const std::string tag = immich.TagId("trips/2023/rome");
  const std::vector<Source> sources{
      {"whole library", "searchRandom", [](immich::Asset& a) { return a.RandomAsset("bench", "bench", false); }},
      {"album", "searchAssets", [&](immich::Asset& a) { return a.AssetFromAlbum(album, "bench", "bench"); }},
      {"tag count", "searchAssets",
       [&](immich::Asset& a) -> Status {
         auto n = a.AssetsWithTagCount(tag, "bench", "bench");
         if (!n) return tl::unexpected(n.error());
         return Ok();
       }},
  };
  for (const auto& source : sources) {
    std::vector<double> later;
    double first = 0;
    int searched = 0;
    for (int i = 0; i < picks; ++i) {
      immich::Asset handle = immich::New(ctx, cfg);
      auto start = Clock::now();
      auto st = source.pick(handle);
      double took = ms(Clock::now() - start);
      if (!st) {
        std::fprintf(stderr, "%s, pick %d: %s\n", source.name, i, st.error().message.c_str());
        return 1;
      }
      if (i == 0) {
        first = took;
        immich::WaitForBackgroundTasks();
        searched = immich.Count(source.route);
      } else if (immich.Count(source.route) == searched) {
        later.push_back(took);
      }
    }
    std::printf("%-14s first (searching) %8.2f ms; from the cache %6.2f ms median, %6.2f ms 90th percentile (%zu)\n",
                source.name, first, Percentile(later, 0.5), Percentile(later, 0.9), later.size());
  }

  auto searches = immich.Requests("searchRandom");
  size_t bytes = searches.empty() ? 0 : searches.front().response_size;
  std::printf("batch of %d assets, %.2f MB as the search answered it\n", size, static_cast<double>(bytes) / 1e6);

  // What the rest costs to hold: as records (heap taken by a copy) and as the
  // JSON it encodes to.
  if (!searches.empty()) {
    std::string url = immich.BaseURL() + searches.front().path + "?" + searches.front().query;
    if (auto rest = immich::storedCandidateBatch(immich::candidateBatchKey(url, "bench", ""))) {
      size_t before = mallinfo2().uordblks;
      auto copy = std::make_unique<immich::List<immich::Asset>>(*rest);
      size_t held = mallinfo2().uordblks - before;
      std::printf("the rest of %zu assets held: %.2f MB as records, %.2f MB as JSON\n", rest->size(),
                  static_cast<double>(held) / 1e6, static_cast<double>(immich::Encode(*rest).size()) / 1e6);
    }
  }
  return 0;
}
