/*
 * Answers requests with files embedded in the program. Both handlers end in serve(), which looks
 * the path up and sends either a 404 or the bytes with a media type taken from the extension.
 * EmbeddedFile fixes its path when the handler is made, while EmbeddedAssets builds one for each
 * request from the route's wildcard.
 */
#include "routes/static_files.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <utility>

#include "embed/embed.hpp"

namespace tavlo::routes {
namespace {

// Keys are lower case and keep their dot, because ContentTypeFor compares them with an extension
// in that form. The array size has to follow the number of entries.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kTypes = {{
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".map", "application/json"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "text/xml; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".mp3", "audio/mpeg"},
    {".wasm", "application/wasm"},
}};

void serve(server::Response& res, std::string_view path) {
  auto file = embed::File(path);
  if (!file) {
    res.Text(404, "Not Found");
    return;
  }
  res.Bytes(ContentTypeFor(path), *file);
}

}  // namespace

std::string ContentTypeFor(std::string_view path) {
  auto slash = path.rfind('/');
  // Only the last path segment is searched, so a dot in a folder name is no extension:
  // "v1.2/readme" gives application/octet-stream, while "js/app.min.JS" gives ".js".
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

server::Handler EmbeddedFile(std::string path) {
  return [path = std::move(path)](server::Request&, server::Response& res) { serve(res, path); };
}

server::Handler EmbeddedAssets() {
  return [](server::Request& req, server::Response& res) {
    // Only exact embedded paths are found, so ".." or a doubled "/" names nothing.
    std::string rest = req.Param("*");
    // The rest is joined to the root without a separator, so it has to bring its own slash:
    // "/app.js" becomes "frontend/public/assets/app.js".
    if (rest.empty() || rest.front() != '/') {
      res.Text(404, "Not Found");
      return;
    }
    serve(res, std::string(kAssetRoot) + rest);
  };
}

}  // namespace tavlo::routes
