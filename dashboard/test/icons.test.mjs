import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';
import { renderMark, OLIVE } from '../tools/draw-icons.mjs';

const STATIC = join(dirname(fileURLToPath(import.meta.url)), '..', 'static');
const read = (name) => readFileSync(join(STATIC, name));

// Bit by bit, independent of the table-driven CRC the drawing script uses.
function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function readPng(buf) {
  assert.deepEqual([...buf.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const chunks = [];
  for (let at = 8; at < buf.length; ) {
    const length = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + length);
    assert.equal(buf.readUInt32BE(at + 8 + length), crc32(buf.subarray(at + 4, at + 8 + length)), `CRC of ${type}`);
    chunks.push({ type, data });
    at += 12 + length;
  }
  assert.equal(chunks[0].type, 'IHDR');
  assert.equal(chunks.at(-1).type, 'IEND');
  const ihdr = chunks[0].data;
  const png = {
    width: ihdr.readUInt32BE(0),
    height: ihdr.readUInt32BE(4),
    depth: ihdr[8],
    colour: ihdr[9],
    interlace: ihdr[12],
  };
  const raw = inflateSync(Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data)));
  return { ...png, raw };
}

// RGB rows of an unfiltered 8-bit RGB PNG, as RGBA with full alpha.
function pixelsOf({ width, height, raw }) {
  const rgba = Buffer.alloc(width * height * 4);
  const stride = 1 + width * 3;
  assert.equal(raw.length, stride * height);
  for (let y = 0; y < height; y++) {
    assert.equal(raw[y * stride], 0, `filter of row ${y}`);
    for (let x = 0; x < width; x++) {
      raw.copy(rgba, (y * width + x) * 4, y * stride + 1 + x * 3, y * stride + 4 + x * 3);
      rgba[(y * width + x) * 4 + 3] = 255;
    }
  }
  return rgba;
}

const pixel = (rgba, size, x, y) => [...rgba.subarray((y * size + x) * 4, (y * size + x) * 4 + 3)];

describe('PNG icons', () => {
  const sizes = [
    ['favicon-16x16.png', 16],
    ['favicon-32x32.png', 32],
    ['apple-touch-icon.png', 180],
    ['android-chrome-192x192.png', 192],
    ['android-chrome-512x512.png', 512],
    ['mstile-150x150.png', 270], // the tile file holds a larger picture than its name says
  ];
  for (const [name, size] of sizes) {
    it(`${name} is a valid ${size}x${size} picture of the mark`, () => {
      const png = readPng(read(name));
      assert.deepEqual([png.width, png.height, png.depth, png.colour, png.interlace], [size, size, 8, 2, 0]);
      const rgba = pixelsOf(png);
      assert.deepEqual(pixel(rgba, size, 0, 0), [0, 0, 0], 'black corner');
      assert.deepEqual(pixel(rgba, size, size >> 1, size >> 1), OLIVE, 'olive-yellow centre');
      // the committed file is what the drawing script draws now
      assert.ok(rgba.equals(renderMark(size)), 'pixels differ from tools/draw-icons.mjs: run it again');
    });
  }

  it('the mark is olive-yellow on black, nothing else', () => {
    const rgba = pixelsOf(readPng(read('favicon-32x32.png')));
    for (let i = 0; i < rgba.length; i += 4) {
      const k = rgba[i] / OLIVE[0];
      assert.ok(Math.abs(rgba[i + 1] - k * OLIVE[1]) <= 1 && Math.abs(rgba[i + 2] - k * OLIVE[2]) <= 1);
    }
  });
});

describe('favicon.ico', () => {
  const ico = read('favicon.ico');

  it('is 15,086 bytes: three uncompressed 32-bit images', () => {
    assert.equal(ico.length, 15086);
  });

  it('holds the images 48, 32 and 16 in that order, back to back', () => {
    assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2), ico.readUInt16LE(4)], [0, 1, 3]);
    let expectedOffset = 6 + 3 * 16;
    [48, 32, 16].forEach((size, i) => {
      const at = 6 + 16 * i;
      assert.deepEqual([ico[at], ico[at + 1], ico[at + 2], ico[at + 3]], [size, size, 0, 0]);
      assert.equal(ico.readUInt16LE(at + 4), 1, 'planes');
      assert.equal(ico.readUInt16LE(at + 6), 32, 'bits per pixel');
      const bytes = ico.readUInt32LE(at + 8);
      const offset = ico.readUInt32LE(at + 12);
      assert.equal(offset, expectedOffset);
      expectedOffset += bytes;

      const bmp = ico.subarray(offset, offset + bytes);
      assert.equal(bmp.readUInt32LE(0), 40, 'BITMAPINFOHEADER');
      assert.equal(bmp.readInt32LE(4), size);
      assert.equal(bmp.readInt32LE(8), size * 2, 'height counts colour and mask rows');
      assert.equal(bmp.readUInt16LE(12), 1);
      assert.equal(bmp.readUInt16LE(14), 32);
      assert.equal(bmp.readUInt32LE(16), 0, 'uncompressed');
      const maskRow = Math.ceil(size / 32) * 4;
      assert.equal(bytes, 40 + size * size * 4 + maskRow * size);

      // BGRA rows from the bottom up, matching the drawn mark
      const rgba = renderMark(size);
      for (let y = 0; y < size; y++) {
        for (let x = 0; x < size; x++) {
          const p = 40 + ((size - 1 - y) * size + x) * 4;
          const q = (y * size + x) * 4;
          assert.deepEqual([bmp[p + 2], bmp[p + 1], bmp[p], bmp[p + 3]], [...rgba.subarray(q, q + 4)]);
        }
      }
      assert.ok(bmp.subarray(40 + size * size * 4).every((b) => b === 0), 'AND mask clear');
    });
    assert.equal(expectedOffset, ico.length);
  });
});

describe('safari-pinned-tab.svg', () => {
  const svg = read('safari-pinned-tab.svg').toString('utf8');
  it('is a 512x512 pt drawing', () => {
    const root = svg.match(/<svg\b[^>]*>/)[0];
    assert.match(root, /\swidth="512pt"/);
    assert.match(root, /\sheight="512pt"/);
    assert.match(root, /\sviewBox="0 0 512 512"/);
    assert.match(root, /xmlns="http:\/\/www\.w3\.org\/2000\/svg"/);
  });
  it('is a single-colour mask of filled shapes', () => {
    const colours = new Set([...svg.matchAll(/(?:fill|stroke|color)="([^"]*)"/g)].map((m) => m[1]));
    assert.deepEqual([...colours], ['#000000']);
    assert.doesNotMatch(svg, /<(image|text|style|linearGradient|radialGradient)\b/);
    assert.ok((svg.match(/<path\b/g) || []).length >= 1);
  });
});
