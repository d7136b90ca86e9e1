// tavlo-immich-double: the Immich test double as a program, serving the
// sample library until SIGINT or SIGTERM.
//
//   tavlo-immich-double [--port N] [--host H] [--api-key KEY] [--server-version 3.2.0]
//                       [--full-size] [--video-bytes N] [--seed N] [--openapi FILE]
//                       [--preview-delay MS]
//
// --preview-delay makes every preview answer wait, as a slow photo server does.
// When it serves, one line on standard output names the base URL and the
// users' keys:
//   Immich double ready url=http://127.0.0.1:43121 default=KEY anna=KEY bob=KEY carl=KEY
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "../immich_double.hpp"
#include "utils/log.hpp"

namespace {

void Usage() {
  std::cerr << "usage: tavlo-immich-double [--port N] [--host H] [--api-key KEY] [--server-version X.Y.Z]\n"
               "                           [--full-size] [--video-bytes N] [--seed N] [--openapi FILE]\n"
               "                           [--preview-delay MS]\n";
}

}  // namespace

int main(int argc, char** argv) {
  using tavlo::doubles::Options;
  using tavlo::doubles::ServerVersion;
  Options options;
  int preview_delay_ms = 0;
  // A program may serve for weeks (make run): keep the record bounded.
  options.record_limit = 1000;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port") {
      options.port = std::atoi(value().c_str());
    } else if (arg == "--host") {
      options.host = value();
    } else if (arg == "--api-key") {
      options.api_key = value();
    } else if (arg == "--server-version") {
      std::string text = value();
      auto v = ServerVersion::Parse(text);
      if (!v) {
        std::cerr << "--server-version: not a version: " << text << "\n";
        return 2;
      }
      options.version = *v;
    } else if (arg == "--full-size") {
      options.full_size_images = true;
    } else if (arg == "--video-bytes") {
      options.video_bytes = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--seed") {
      options.seed = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--openapi") {
      options.openapi_path = value();
    } else if (arg == "--preview-delay") {
      preview_delay_ms = std::atoi(value().c_str());
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else {
      std::cerr << "unknown argument: " << arg << "\n";
      Usage();
      return 2;
    }
  }
  if (options.api_key.empty()) {
    std::cerr << "--api-key: the key may not be empty\n";
    return 2;
  }

  // Every thread started from here on inherits the blocked signals, so that
  // only the wait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  tavlo::doubles::ImmichDouble immich(options);
  if (auto started = immich.Start(); !started) {
    tavlo::log::Error("Immich double could not start", {{"err", started.error().message}});
    return 1;
  }
  if (preview_delay_ms > 0) {
    immich.Inject("viewAsset", tavlo::doubles::Fault::Delay(std::chrono::milliseconds(preview_delay_ms)));
  }
  std::cout << "Immich double ready url=" << immich.BaseURL() << " default=" << immich.Key("default")
            << " anna=" << immich.Key("anna") << " bob=" << immich.Key("bob") << " carl=" << immich.Key("carl")
            << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  tavlo::log::Info("Immich double stopping", {{"signal", received}});
  immich.Stop();
  return 0;
}
