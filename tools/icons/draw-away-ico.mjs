// Draws the tray icon's picture for a link that is not up (tray-picture.mjs),
// at build time into the build folder, never into git: an icon file of 32-bit
// images of 16, 32, 48 and 64 pixels, the sizes the tray takes from busy.ico.
//   node tools/icons/draw-away-ico.mjs <build>/generated/away.ico
import { mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { encodeIco, icoBitmap } from './encode.mjs';
import { drawAway } from './tray-picture.mjs';

const out = process.argv[2];
if (!out) throw new Error('usage: draw-away-ico.mjs OUT');
const ico = encodeIco([16, 32, 48, 64].map((size) => ({ size, data: icoBitmap(size, drawAway(size)) })));
mkdirSync(dirname(out), { recursive: true });
// Whole or not at all: a build stopped half-way leaves no short file behind.
writeFileSync(`${out}.tmp`, ico);
renameSync(`${out}.tmp`, out);
