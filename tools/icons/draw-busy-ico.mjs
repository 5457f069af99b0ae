// Draws the tray icon, src/shell/busy.ico: a white check mark on a blue disc, in
// six 32-bit images, in this order: 16, 256 (PNG), 48, 32, 128, 64. The file is
// 117,402 bytes: the PNG is padded with a comment chunk to fill the exact size.
//   node tools/icons/draw-busy-ico.mjs src/shell/busy.ico
import { writeFileSync } from 'node:fs';
import { encodeIco, encodePng, icoBitmap, icoBitmapLength } from './encode.mjs';

const TOTAL = 117402;
const SIZES = [16, 256, 48, 32, 128, 64];
const PNG_SIZE = 256;

// Coverage-based anti-aliasing: 4x4 samples per pixel.
function draw(size) {
  const px = new Uint8Array(size * size * 4);  // RGBA, top row first
  const c = size / 2, r = size * 0.46;
  // The check mark: two thick strokes, in units of the icon's size.
  const strokes = [
    [[0.27, 0.52], [0.44, 0.69]],
    [[0.44, 0.69], [0.74, 0.34]],
  ];
  const half = size * 0.065;
  const dist = (x, y, [[ax, ay], [bx, by]]) => {
    ax *= size; ay *= size; bx *= size; by *= size;
    const dx = bx - ax, dy = by - ay;
    const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
    return Math.hypot(x - (ax + t * dx), y - (ay + t * dy));
  };
  const S = 4;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let disc = 0, mark = 0;
      for (let sy = 0; sy < S; sy++) {
        for (let sx = 0; sx < S; sx++) {
          const fx = x + (sx + 0.5) / S, fy = y + (sy + 0.5) / S;
          if (Math.hypot(fx - c, fy - c) <= r) {
            disc++;
            if (strokes.some((s) => dist(fx, fy, s) <= half)) mark++;
          }
        }
      }
      const a = disc / (S * S), m = disc ? mark / disc : 0;
      const i = (y * size + x) * 4;
      // Blue disc (#1e6fd9) blended towards white where the mark covers it.
      px[i] = Math.round(0x1e + (255 - 0x1e) * m);
      px[i + 1] = Math.round(0x6f + (255 - 0x6f) * m);
      px[i + 2] = Math.round(0xd9 + (255 - 0xd9) * m);
      px[i + 3] = Math.round(255 * a);
    }
  }
  return px;
}

const bmpBytes = SIZES.filter((s) => s !== PNG_SIZE).reduce((sum, s) => sum + icoBitmapLength(s), 0);
const pngBytes = TOTAL - 6 - 16 * SIZES.length - bmpBytes;
const ico = encodeIco(
  SIZES.map((size) => ({
    size,
    data: size === PNG_SIZE ? encodePng(size, draw(size), { alpha: true, padTo: pngBytes }) : icoBitmap(size, draw(size)),
  })),
);
if (ico.length !== TOTAL) throw new Error(`made ${ico.length} bytes, not ${TOTAL}`);
writeFileSync(process.argv[2] || 'busy.ico', ico);
console.log(`wrote ${ico.length} bytes`);
