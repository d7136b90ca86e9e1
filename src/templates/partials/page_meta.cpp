/*
 * Writes fixed head tags for running the page as an installed web app and for its icons; no
 * setting or request changes them.
 */
#include "templates/partials/page_meta.hpp"

namespace tavlo::partials {

void WebAppMetas(html::Writer& w) {
  w.tag("meta").attr("name", "mobile-web-app-capable").attr("content", "yes");
  w.tag("meta").attr("name", "apple-mobile-web-app-capable").attr("content", "yes");
  // On Apple devices this value lets the page reach under the status bar, so a full-screen slide
  // has no bar above it.
  w.tag("meta").attr("name", "apple-mobile-web-app-status-bar-style").attr("content", "black-translucent");
  w.tag("meta").attr("name", "apple-mobile-web-app-status-bar").attr("content", "black-translucent");
  w.tag("meta").attr("name", "theme-color").attr("content", "black");
}

void IconLinks(html::Writer& w) {
  w.tag("link").attr("rel", "apple-touch-icon").attr("sizes", "180x180").trusted_url(
      "href", "/assets/images/apple-touch-icon.png");
  // The browser picks between this and the 16-pixel icon by the sizes attribute.
  w.tag("link").attr("rel", "icon").attr("type", "image/png").attr("sizes", "32x32").trusted_url(
      "href", "/assets/images/favicon-32x32.png");
  w.tag("link").attr("rel", "icon").attr("type", "image/png").attr("sizes", "16x16").trusted_url(
      "href", "/assets/images/favicon-16x16.png");
}

}  // namespace tavlo::partials
