#include "templates/partials/noise.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <mutex>

#include "embed/embed.hpp"

namespace tavlo::partials {
namespace {

// Made by the first InitNoiseDataURL, before any page; read-only after it.
struct NoiseHolder {
  std::once_flag once;
  std::string url;
  Status status;
  std::atomic<bool> ready{false};
};

NoiseHolder& holder() {
  static NoiseHolder h;
  return h;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

}  // namespace

Status InitNoiseDataURL() {
  NoiseHolder& h = holder();
  std::call_once(h.once, [&h] {
    h.url = "data:image/png;base64,";
    if (auto file = embed::File(kNoiseImagePath)) {
      h.url += base64(*file);
    } else {
      h.status = Fail("open " + std::string(kNoiseImagePath) + ": file does not exist");
    }
    h.ready.store(true, std::memory_order_release);
  });
  return h.status;
}

const std::string& NoiseDataURL() {
  static const std::string empty;
  NoiseHolder& h = holder();
  return h.ready.load(std::memory_order_acquire) ? h.url : empty;
}

}  // namespace tavlo::partials
