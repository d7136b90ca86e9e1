/*
 * Writes the overlay and the script that animates it. The same markup serves both uses: the
 * visible flag sets the class and decides whether the animation starts at once. The order matters,
 * since the script looks up the dots while it loads and the call needs the function that the
 * script defines.
 */
#include "templates/partials/recovery.hpp"

#include "i18n/i18n.hpp"
#include "templates/partials/noise.hpp"
#include "templates/partials/query.hpp"

namespace tavlo::partials {

namespace {

// The photo server's flower, enlarged and faded under a dark gradient.
constexpr std::string_view kOverlayArt =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1081\" height=\"982\" viewBox=\"0 0 1081 982\" fill=\"none\">"
    "<defs><clipPath id=\"tavlo-offline-art-clip\"><rect width=\"1081\" height=\"982\"/></clipPath>"
    "<linearGradient id=\"tavlo-offline-art-fade\" x1=\"1081\" y1=\"0\" x2=\"0\" y2=\"982\" "
    "gradientUnits=\"userSpaceOnUse\"><stop stop-color=\"#1F262F\" stop-opacity=\"0.56\"/>"
    "<stop offset=\"0.6587\" stop-color=\"#1F262F\"/></linearGradient></defs>"
    "<g clip-path=\"url(#tavlo-offline-art-clip)\" opacity=\"0.5\" stroke=\"#0C1117\" stroke-width=\"6\">"
    "<ellipse cx=\"540\" cy=\"250\" rx=\"110\" ry=\"200\" fill=\"#FA2921\"/>"
    "<ellipse cx=\"540\" cy=\"730\" rx=\"110\" ry=\"200\" fill=\"#18C249\"/>"
    "<ellipse cx=\"300\" cy=\"490\" rx=\"200\" ry=\"110\" fill=\"#1E83F7\"/>"
    "<ellipse cx=\"780\" cy=\"490\" rx=\"200\" ry=\"110\" fill=\"#FFB400\"/>"
    "<ellipse cx=\"370\" cy=\"320\" rx=\"90\" ry=\"180\" transform=\"rotate(-45 370 320)\" fill=\"#ED79B5\"/>"
    "<ellipse cx=\"710\" cy=\"660\" rx=\"90\" ry=\"180\" transform=\"rotate(-45 710 660)\" fill=\"#35A8DE\"/>"
    "<ellipse cx=\"710\" cy=\"320\" rx=\"90\" ry=\"180\" transform=\"rotate(45 710 320)\" fill=\"#A1CF3A\"/>"
    "<ellipse cx=\"370\" cy=\"660\" rx=\"90\" ry=\"180\" transform=\"rotate(45 370 660)\" fill=\"#9B5DE5\"/>"
    "</g><rect width=\"1081\" height=\"982\" fill=\"url(#tavlo-offline-art-fade)\"/></svg>";

// One dot lit at a time, running back and forth every 300 ms; a second call
// while it runs does nothing.
constexpr std::string_view kAnimationScript =
    "(function(){var box=document.getElementById('reconnect-animation');"
    "var dots=box?box.getElementsByTagName('div'):[];var index=0;var direction=1;var running=false;"
    "function tick(){for(var i=0;i<dots.length;i++){if(i===index){dots[i].classList.add('active');}"
    "else{dots[i].classList.remove('active');}}"
    "if(index>=dots.length-1){direction=-1;}else if(index===0){direction=1;}"
    "index+=direction;setTimeout(tick,300);}"
    "window.reconnectAnimation=function(){if(running){return;}running=true;tick();};})();";

}  // namespace

tavlo::Status Recovery(html::Writer& w, const utils::Values& queries, bool visible, bool maintenance) {
  // When hidden, the overlay is still written in full with an empty class, so it can be shown
  // later without fetching anything.
  w.tag("div").id("tavlo-offline-overlay").attr("role", "alert").attr("class", visible ? "visible" : "").children([&] {
    w.trusted_markup(kOverlayArt);
    w.tag("div").id("tavlo-offline-overlay-content").children([&] {
      w.tag("div").id("reconnect-animation").children([&] {
        // The script counts these divs itself, so their number can change here alone. It takes
        // every div inside the box, so a div added for another purpose would become a dot. With
        // eight, the lit one goes from 0 up to 7, then back from 6 to 0.
        for (int i = 0; i < 8; ++i) w.tag("div").end();
      });
      w.tag("h1").text("Immich Tavlo");
      if (maintenance) {
        w.tag("div")
            .attr("hx-ext", "sse")
            .attr("sse-connect", "/sse?" + EncodeQueryWith(queries, "stream", "maintenance"))
            .attr("sse-swap", "maintenance")
            .attr("hx-swap", "innerHTML")
            .end();
      }
      w.tag("p").children([&] {
        w.text(i18n::T()("reconnection_message"));
        // An entity has to go in as markup; as text its ampersand would be escaped and the code
        // shown to the viewer.
        w.trusted_markup("&hellip;");
      });
      w.tag("div")
          .id("tavlo-offline-overlay-noise")
          .attr("style", "background-image: url(" + NoiseDataURL() + ");")
          .end();
    });
  });
  // The script is written unescaped, since its comparison signs and quotes must reach the browser
  // as they are. It comes after the overlay because it finds the dots by id as soon as it runs.
  w.trusted_markup("<script>");
  w.trusted_markup(kAnimationScript);
  w.trusted_markup("</script>");
  // A hidden overlay only gets the function defined; whoever shows it later has to call it.
  if (visible) w.script_call("window.reconnectAnimation");
  return w.status();
}

}  // namespace tavlo::partials
