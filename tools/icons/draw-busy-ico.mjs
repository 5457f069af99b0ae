// Draws the tray icon, src/shell/busy.ico: a white check mark on a blue disc, in
// six 32-bit images, in this order: 16, 256 (PNG), 48, 32, 128, 64. The file is
// 117,402 bytes: the PNG is padded with a comment chunk to fill the exact size.
//   node tools/icons/draw-busy-ico.mjs src/shell/busy.ico
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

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

function crc32(buf) {
  let c, crc = 0xffffffff;
  for (const b of buf) {
    c = (crc ^ b) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

function png(size, px, padTo) {
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;  // no filter
    Buffer.from(px.buffer, y * size * 4, size * 4).copy(raw, y * (size * 4 + 1) + 1);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 6;  // 8 bits, RGBA
  const parts = [Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0))];
  const bare = Buffer.concat(parts).length;
  const fill = padTo - bare - 12;
  if (fill < 9) throw new Error(`the PNG is ${bare} bytes, too big for ${padTo}`);
  const text = Buffer.concat([Buffer.from('Comment\0', 'latin1'), Buffer.alloc(fill - 8, 0x20)]);
  parts.splice(3, 0, chunk('tEXt', text));
  return Buffer.concat(parts);
}

// BMP as icons store it: BITMAPINFOHEADER with double height, BGRA rows bottom
// up, then the 1-bit AND mask (all zero: the alpha channel decides).
function bmp(size, px) {
  const maskRow = Math.ceil(size / 32) * 4;
  const out = Buffer.alloc(40 + size * size * 4 + maskRow * size);
  out.writeUInt32LE(40, 0);
  out.writeInt32LE(size, 4);
  out.writeInt32LE(size * 2, 8);
  out.writeUInt16LE(1, 12);
  out.writeUInt16LE(32, 14);
  out.writeUInt32LE(size * size * 4 + maskRow * size, 20);
  let o = 40;
  for (let y = size - 1; y >= 0; y--) {
    for (let x = 0; x < size; x++) {
      const i = (y * size + x) * 4;
      out[o++] = px[i + 2]; out[o++] = px[i + 1]; out[o++] = px[i]; out[o++] = px[i + 3];
    }
  }
  return out;
}

const bmpSizes = SIZES.filter((s) => s !== PNG_SIZE).map((s) => 40 + s * s * 4 + Math.ceil(s / 32) * 4 * s);
const pngBytes = TOTAL - 6 - 16 * SIZES.length - bmpSizes.reduce((a, b) => a + b, 0);
const images = SIZES.map((s) => (s === PNG_SIZE ? png(s, draw(s), pngBytes) : bmp(s, draw(s))));

const header = Buffer.alloc(6 + 16 * SIZES.length);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2);
header.writeUInt16LE(SIZES.length, 4);
let offset = header.length;
SIZES.forEach((s, n) => {
  const e = 6 + n * 16;
  header[e] = s === 256 ? 0 : s;
  header[e + 1] = s === 256 ? 0 : s;
  header.writeUInt16LE(1, e + 4);
  header.writeUInt16LE(32, e + 6);
  header.writeUInt32LE(images[n].length, e + 8);
  header.writeUInt32LE(offset, e + 12);
  offset += images[n].length;
});
const ico = Buffer.concat([header, ...images]);
if (ico.length !== TOTAL) throw new Error(`made ${ico.length} bytes, not ${TOTAL}`);
writeFileSync(process.argv[2] || 'busy.ico', ico);
console.log(`wrote ${ico.length} bytes`);
