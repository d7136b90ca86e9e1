// Elements of the slideshow page looked up once when the script is evaluated;
// the script stands at the end of the body, so they exist by then. Any of them
// may be absent, and every user checks.
function query<T extends Element = HTMLElement>(selector: string): T | null {
  return document.querySelector<T>(selector);
}

export const elements = {
  fullscreenButton: query('.navigation--fullscreen'),
  container: query('#tavlo-container'),
  main: query('#tavlo'),
  menu: query('.navigation'),
  menuArea: query('#navigation-interaction-area--menu'),
  playPauseButton: query('.navigation--play-pause'),
  nextButton: query('.navigation--next-asset'),
  prevButton: query('.navigation--prev-asset'),
  muteButton: query('.navigation--mute'),
  moreInfoButton: query('.navigation--more-info'),
  linksButton: query('.navigation--links'),
  offlineIcon: query('#offline'),
  redirectsContainer: query('#redirects-container'),
};
