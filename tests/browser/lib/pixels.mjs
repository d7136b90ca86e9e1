// Pixels of the page as the screen shows them: stand-in photos painted into
// the slide, and the light of a region of a screenshot (decoded inside the
// page, so no image library is needed here).

/**
 * Replaces the pictures of every slide on the page (and their blurred copies)
 * with a generated photo of the given shape: 'white', 'black' or 'checker'
 * (black and white squares of 40 pixels).
 */
export async function paintPhotos(page, { kind, width, height }) {
  await page.evaluate(
    async ({ kind, width, height }) => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const g = canvas.getContext('2d');
      g.fillStyle = kind === 'black' ? '#000' : '#fff';
      g.fillRect(0, 0, width, height);
      if (kind === 'checker') {
        g.fillStyle = '#000';
        for (let y = 0; y < height; y += 40) {
          for (let x = (y / 40) % 2 === 0 ? 0 : 40; x < width; x += 80) g.fillRect(x, y, 40, 40);
        }
      }
      const url = canvas.toDataURL('image/png');
      const images = [...document.querySelectorAll('#tavlo .frame img')];
      await Promise.all(
        images.map(
          (img) =>
            new Promise((resolve) => {
              img.addEventListener('load', resolve, { once: true });
              img.addEventListener('error', resolve, { once: true });
              img.src = url;
            }),
        ),
      );
    },
    { kind, width, height },
  );
}

/**
 * The relative luminance (0 black to 1 white, as contrast ratios use it) of a
 * region of the screen: its percentiles p5, p10, p50, p90, p99 and max.
 */
export async function luminance(page, clip) {
  const png = await page.screenshot({ clip });
  return page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    const { data } = g.getImageData(0, 0, bitmap.width, bitmap.height);
    const linear = (v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    const values = new Float64Array(data.length / 4);
    for (let i = 0; i < values.length; i++) {
      values[i] = 0.2126 * linear(data[i * 4]) + 0.7152 * linear(data[i * 4 + 1]) + 0.0722 * linear(data[i * 4 + 2]);
    }
    values.sort();
    const at = (p) => values[Math.min(values.length - 1, Math.floor(values.length * p))];
    return { p5: at(0.05), p10: at(0.1), p50: at(0.5), p90: at(0.9), p99: at(0.99), max: values[values.length - 1] };
  }, png.toString('base64'));
}

/** The contrast ratio of two luminances, 1 (none) to 21 (white on black). */
export const contrast = (a, b) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

/** The box of the first element matching the selector, in whole viewport pixels. */
export async function boxOf(page, selector) {
  const box = await page.locator(selector).first().boundingBox();
  if (!box) throw new Error(`${selector} is not on screen`);
  return { x: Math.floor(box.x), y: Math.floor(box.y), width: Math.ceil(box.width), height: Math.ceil(box.height) };
}
