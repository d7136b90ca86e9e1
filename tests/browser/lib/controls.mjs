// The viewer's controls on a slideshow page, the stand-in's or the real one.
export const navDisabled = (page) =>
  page.evaluate(() =>
    ['.navigation--next-asset', '.navigation--prev-asset'].map((s) => document.querySelector(s).classList.contains('disabled')),
  );
// The halves of the screen, below the menu area in the middle of the top.
export const clickNext = (page) =>
  page.click('#navigation-interaction-area--next-asset', { position: { x: 400, y: 900 } });
export const clickPrev = (page) =>
  page.click('#navigation-interaction-area--previous-asset', { position: { x: 400, y: 900 } });
