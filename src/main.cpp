// Process entry: health probe, start-up order, shutdown.
#include "utils/log.hpp"

int main() {
  tavlo::log::Warn("Tavlo", {{"version", TAVLO_VERSION}});
  return 0;
}
