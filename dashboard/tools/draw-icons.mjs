// Draws the dashboard's icon files into dashboard/static (or --out <dir>):
//   node dashboard/tools/draw-icons.mjs [--out <dir>]
// The mark: an olive-yellow ring open at the upper right, a dot at its centre and a
// small diamond in the opening (a part on its way into the socket), on black. It is
// defined once, in 512-unit coordinates, and both the rasters and the vector mask are
// made from that one definition. Node built-ins and the shared encoders of
// tools/icons/encode.mjs only; the outputs are committed so that the dashboard build
// just copies them.
import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { encodeIco, encodePng, icoBitmap } from '../../tools/icons/encode.mjs';

export const OLIVE = [189, 181, 47];

// Geometry, y pointing up, angles in degrees counter-clockwise from +x.
const C = 256; // centre
const RING = 154; // mid radius of the ring
const HALF = 38; // half its width
const GAP = [10, 80]; // the opening, as a range of angles
const DOT = 56;
const DIAMOND = 34; // half diagonal, centred on the ring in the middle of the opening
const rad = (deg) => (deg * Math.PI) / 180;
const MID = rad((GAP[0] + GAP[1]) / 2);

// Whether the point (x, y) of the 512 square (y down, as in images) lies on the mark.
export function onMark(x, y) {
  const dx = x - C;
  const dy = C - y;
  const r = Math.hypot(dx, dy);
  if (r <= DOT) return true;
  const dmx = dx - RING * Math.cos(MID);
  const dmy = dy - RING * Math.sin(MID);
  if (Math.abs(dmx) + Math.abs(dmy) <= DIAMOND) return true;
  if (Math.abs(r - RING) > HALF) return false;
  let angle = (Math.atan2(dy, dx) * 180) / Math.PI;
  if (angle < 0) angle += 360;
  if (angle < GAP[0] || angle > GAP[1]) return true;
  // round ends of the ring, inside the opening
  for (const end of GAP) {
    const ex = dx - RING * Math.cos(rad(end));
    const ey = dy - RING * Math.sin(rad(end));
    if (Math.hypot(ex, ey) <= HALF) return true;
  }
  return false;
}

// RGBA pixels of a size x size picture, 4x4 samples per pixel for smooth edges.
export function renderMark(size) {
  const N = 4;
  const pixels = Buffer.alloc(size * size * 4);
  const scale = 512 / size;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let hits = 0;
      for (let sy = 0; sy < N; sy++) {
        for (let sx = 0; sx < N; sx++) {
          if (onMark((px + (sx + 0.5) / N) * scale, (py + (sy + 0.5) / N) * scale)) hits++;
        }
      }
      const cover = hits / (N * N);
      const i = (py * size + px) * 4;
      pixels[i] = Math.round(OLIVE[0] * cover);
      pixels[i + 1] = Math.round(OLIVE[1] * cover);
      pixels[i + 2] = Math.round(OLIVE[2] * cover);
      pixels[i + 3] = 255;
    }
  }
  return pixels;
}

// An icon file of the mark in uncompressed 32-bit images, in the order given.
export function encodeMarkIco(sizes) {
  return encodeIco(sizes.map((size) => ({ size, data: icoBitmap(size, renderMark(size)) })));
}

const f = (n) => Number(n.toFixed(3)).toString();
const point = (r, deg) => `${f(C + r * Math.cos(rad(deg)))} ${f(C - r * Math.sin(rad(deg)))}`;

// The same mark as one filled path: the open ring (outer arc, round end, inner arc,
// round end), the dot and the diamond.
export function maskSvg() {
  const [a, b] = [GAP[1], GAP[0] + 360];
  const outer = RING + HALF;
  const inner = RING - HALF;
  const ring =
    `M${point(outer, a)}A${outer} ${outer} 0 1 0 ${point(outer, b)}` +
    `A${HALF} ${HALF} 0 0 0 ${point(inner, b)}` +
    `A${inner} ${inner} 0 1 1 ${point(inner, a)}` +
    `A${HALF} ${HALF} 0 0 0 ${point(outer, a)}Z`;
  const dot = `M${C - DOT} ${C}A${DOT} ${DOT} 0 1 0 ${C + DOT} ${C}A${DOT} ${DOT} 0 1 0 ${C - DOT} ${C}Z`;
  const mx = C + RING * Math.cos(MID);
  const my = C - RING * Math.sin(MID);
  const diamond = `M${f(mx)} ${f(my - DIAMOND)}L${f(mx + DIAMOND)} ${f(my)}L${f(mx)} ${f(my + DIAMOND)}L${f(mx - DIAMOND)} ${f(my)}Z`;
  return [
    '<?xml version="1.0" standalone="no"?>',
    '<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="512pt" height="512pt" viewBox="0 0 512 512">',
    `<path fill="#000000" d="${ring}${dot}${diamond}"/>`,
    '</svg>',
    '',
  ].join('\n');
}

// File name -> picture size in pixels. The tile file keeps its customary name but holds
// a larger picture, as tile hosts scale it down.
export const PNGS = {
  'favicon-16x16.png': 16,
  'favicon-32x32.png': 32,
  'apple-touch-icon.png': 180,
  'android-chrome-192x192.png': 192,
  'android-chrome-512x512.png': 512,
  'mstile-150x150.png': 270,
};
export const ICO_SIZES = [48, 32, 16];

export function drawAll(out) {
  mkdirSync(out, { recursive: true });
  // Opaque pictures: RGB without alpha (mostly black, they pack well).
  for (const [name, size] of Object.entries(PNGS)) writeFileSync(join(out, name), encodePng(size, renderMark(size)));
  writeFileSync(join(out, 'favicon.ico'), encodeMarkIco(ICO_SIZES));
  writeFileSync(join(out, 'safari-pinned-tab.svg'), maskSvg());
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const i = args.indexOf('--out');
  const out = i >= 0 ? resolve(args[i + 1]) : join(dirname(fileURLToPath(import.meta.url)), '..', 'static');
  drawAll(out);
  console.log(`icons written to ${out}`);
}
