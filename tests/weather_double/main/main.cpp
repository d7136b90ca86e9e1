// tavlo-weather-double: the weather double as a program, serving until SIGINT
// or SIGTERM. Tests in other languages set places and faults through its
// control routes (see weather_double.hpp).
//
//   tavlo-weather-double [--port N] [--host H] [--api-key KEY]
//
// When it serves, one line on standard output names the base URL and the key:
//   Weather double ready url=http://127.0.0.1:43121 key=KEY
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "../weather_double.hpp"
#include "utils/log.hpp"

int main(int argc, char** argv) {
  tavlo::doubles::WeatherDoubleOptions options;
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
    } else {
      std::cerr << "unknown argument: " << arg << "\n"
                << "usage: tavlo-weather-double [--port N] [--host H] [--api-key KEY]\n";
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  tavlo::doubles::WeatherDouble weather(options);
  if (auto started = weather.Start(); !started) {
    tavlo::log::Error("Weather double could not start", {{"err", started.error().message}});
    return 1;
  }
  std::cout << "Weather double ready url=" << weather.BaseURL() << " key=" << weather.Key() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  weather.Stop();
  return 0;
}
