// The tray icon's two pictures, as RGBA pixels (top row first) of a square of
// `size`: a white check mark on a blue disc while the link is up (busy.ico),
// and the same mark on a grey disc with a red "no way through" sign at the
// lower right while it is not (connecting or not connected), so that the two
// tell apart at the tray's 16 pixels even for an operator who can't tell
// blue from grey. Anti-aliased by coverage: 4x4 samples per pixel.
const SAMPLES = 4;

// The check mark: two thick strokes, in units of the icon's size.
const STROKES = [
  [[0.27, 0.52], [0.44, 0.69]],
  [[0.44, 0.69], [0.74, 0.34]],
];

function geometry(size) {
  const c = size / 2, r = size * 0.46, half = size * 0.065;
  const dist = (x, y, [[ax, ay], [bx, by]]) => {
    ax *= size; ay *= size; bx *= size; by *= size;
    const dx = bx - ax, dy = by - ay;
    const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
    return Math.hypot(x - (ax + t * dx), y - (ay + t * dy));
  };
  return {
    inDisc: (x, y) => Math.hypot(x - c, y - c) <= r,
    onMark: (x, y) => STROKES.some((s) => dist(x, y, s) <= half),
  };
}

// busy.ico's picture. Its arithmetic is the one the committed file was made
// with: change nothing here without making that file again.
export function drawConnected(size) {
  const px = new Uint8Array(size * size * 4);
  const { inDisc, onMark } = geometry(size);
  const S = SAMPLES;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let disc = 0, mark = 0;
      for (let sy = 0; sy < S; sy++) {
        for (let sx = 0; sx < S; sx++) {
          const fx = x + (sx + 0.5) / S, fy = y + (sy + 0.5) / S;
          if (inDisc(fx, fy)) {
            disc++;
            if (onMark(fx, fy)) mark++;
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

const WHITE = [255, 255, 255];
const GREY = [0x8c, 0x92, 0x9b];
const RED = [0xd9, 0x30, 0x25];

// The picture while the link is not up.
export function drawAway(size) {
  const px = new Uint8Array(size * size * 4);
  const { inDisc, onMark } = geometry(size);
  // The sign: a red disc in a white ring, crossed by a white bar.
  const bx = size * 0.74, by = size * 0.74, br = size * 0.25, ring = size * 0.05;
  const barHalfWidth = size * 0.14, barHalfHeight = size * 0.05;
  const colourAt = (x, y) => {
    const d = Math.hypot(x - bx, y - by);
    if (d <= br - ring) return Math.abs(x - bx) <= barHalfWidth && Math.abs(y - by) <= barHalfHeight ? WHITE : RED;
    if (d <= br) return WHITE;
    if (inDisc(x, y)) return onMark(x, y) ? WHITE : GREY;
    return null;  // clear
  };
  const S = SAMPLES;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let covered = 0;
      const sum = [0, 0, 0];
      for (let sy = 0; sy < S; sy++) {
        for (let sx = 0; sx < S; sx++) {
          const colour = colourAt(x + (sx + 0.5) / S, y + (sy + 0.5) / S);
          if (!colour) continue;
          covered++;
          for (let k = 0; k < 3; k++) sum[k] += colour[k];
        }
      }
      const i = (y * size + x) * 4;
      for (let k = 0; k < 3; k++) px[i + k] = covered ? Math.round(sum[k] / covered) : 0;
      px[i + 3] = Math.round((255 * covered) / (S * S));
    }
  }
  return px;
}
