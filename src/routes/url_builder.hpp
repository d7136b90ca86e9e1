#pragma once
// The URL builder: GET /url-builder and /url-builder/extended show the form,
// POST /url-builder/build turns the posted form into a display URL. The routes
// exist only when tavlo.enable_url_builder is on.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/common.hpp"
#include "config/store.hpp"
#include "server/http.hpp"

namespace tavlo::routes {

// The longest URL browsers take; a longer one is cut by whole parameters.
inline constexpr size_t kMaxBuiltURLLength = 2048;

server::Handler URLBuilderPage(const config::ConfigStore& store, const common::Common& common, bool extended);

server::Handler BuildURL(const config::ConfigStore& store);

// The URL cut by whole query parameters to at most `limit` bytes; the first
// parameter always stays, and the walk ends at the first one that does not fit.
std::string truncateURLQueries(std::string_view url, size_t limit);

}  // namespace tavlo::routes
