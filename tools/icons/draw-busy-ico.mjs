// Draws the tray icon, src/shell/busy.ico: a white check mark on a blue disc, in
// six 32-bit images, in this order: 16, 256 (PNG), 48, 32, 128, 64. The file is
// 117,402 bytes: the PNG is padded with a comment chunk to fill the exact size.
//   node tools/icons/draw-busy-ico.mjs src/shell/busy.ico
import { writeFileSync } from 'node:fs';
import { encodeIco, encodePng, icoBitmap, icoBitmapLength } from './encode.mjs';
import { drawConnected as draw } from './tray-picture.mjs';

const TOTAL = 117402;
const SIZES = [16, 256, 48, 32, 128, 64];
const PNG_SIZE = 256;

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
