#pragma once
// What a handler knows about its request once the request data is built
// (routes::InitializeRequestData): who asks, and the request configuration.
#include <string>

#include "config/config.hpp"

namespace tavlo::common {

struct RouteRequestData {
  // The browser showing one page URL (header tavlo-device-id); empty when not sent.
  std::string DeviceID;
  // The request badge: the message of the request's log lines and the request
  // id handed to photo-server calls.
  std::string RequestID;
  // Query value client, else form value client.
  std::string ClientName;
  // The process-wide configuration with the request's URL overrides applied.
  config::Config RequestConfig;
};

}  // namespace tavlo::common
