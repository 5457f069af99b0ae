// The picture file formats that the icon drawers write: PNG and the Windows
// icon file (ICO) with 32-bit images. Pixels come in as RGBA, top row first.
// Used by tools/icons/draw-busy-ico.mjs (the tray icon) and
// dashboard/tools/draw-icons.mjs (the dashboard's icons). Node built-ins only.
import { deflateSync } from 'node:zlib';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// A PNG of 8 bits per channel, rows unfiltered. alpha: RGBA, else RGB (the
// alpha bytes dropped). padTo: the file is made exactly that long by a
// "Comment" text chunk of spaces before its end.
export function encodePng(size, rgba, { alpha = false, padTo } = {}) {
  const channels = alpha ? 4 : 3;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bits per channel
  header[9] = alpha ? 6 : 2; // RGBA or RGB
  const pixels = Buffer.from(rgba.buffer, rgba.byteOffset, rgba.byteLength);
  const raw = Buffer.alloc(size * (1 + size * channels));
  for (let y = 0; y < size; y++) {
    const row = y * (1 + size * channels); // its first byte: filter 0, none
    for (let x = 0; x < size; x++) {
      const from = (y * size + x) * 4;
      pixels.copy(raw, row + 1 + x * channels, from, from + channels);
    }
  }
  const parts = [SIGNATURE, chunk('IHDR', header), chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0))];
  if (padTo !== undefined) {
    const bare = Buffer.concat(parts).length;
    const fill = padTo - bare - 12; // the text chunk's data
    if (fill < 9) throw new Error(`the PNG is ${bare} bytes, too big for ${padTo}`);
    const text = Buffer.concat([Buffer.from('Comment\0', 'latin1'), Buffer.alloc(fill - 8, 0x20)]);
    parts.splice(3, 0, chunk('tEXt', text));
  }
  return Buffer.concat(parts);
}

// The length of an uncompressed 32-bit icon image of that size (icoBitmap's).
export const icoBitmapLength = (size) => 40 + size * size * 4 + Math.ceil(size / 32) * 4 * size;

// An uncompressed 32-bit image as icon files hold it: a BITMAPINFOHEADER of
// double height, BGRA rows bottom-up, and an all-clear AND mask (rows padded
// to 32 bits), since the alpha channel decides.
export function icoBitmap(size, rgba) {
  const maskRow = Math.ceil(size / 32) * 4;
  const info = Buffer.alloc(40);
  info.writeUInt32LE(40, 0);
  info.writeInt32LE(size, 4);
  info.writeInt32LE(size * 2, 8); // colour rows and mask rows together
  info.writeUInt16LE(1, 12);
  info.writeUInt16LE(32, 14);
  info.writeUInt32LE(size * size * 4 + maskRow * size, 20);
  const pixels = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const from = (y * size + x) * 4;
      const to = ((size - 1 - y) * size + x) * 4;
      pixels[to] = rgba[from + 2];
      pixels[to + 1] = rgba[from + 1];
      pixels[to + 2] = rgba[from];
      pixels[to + 3] = rgba[from + 3];
    }
  }
  return Buffer.concat([info, pixels, Buffer.alloc(maskRow * size)]);
}

// An icon file of 32-bit images, in the order given: [{ size, data }], data
// being an icoBitmap or a PNG (256 is written as 0 in the directory).
export function encodeIco(images) {
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2); // icon
  head.writeUInt16LE(images.length, 4);
  let offset = head.length;
  images.forEach(({ size, data }, i) => {
    const at = 6 + 16 * i;
    head[at] = size >= 256 ? 0 : size;
    head[at + 1] = size >= 256 ? 0 : size;
    head.writeUInt16LE(1, at + 4); // planes
    head.writeUInt16LE(32, at + 6); // bits per pixel
    head.writeUInt32LE(data.length, at + 8);
    head.writeUInt32LE(offset, at + 12);
    offset += data.length;
  });
  return Buffer.concat([head, ...images.map((image) => image.data)]);
}
