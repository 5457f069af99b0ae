// Time from starting the program to its first 200 on /index.html, polled over
// a raw socket every millisecond. Prints one line: "<first-run ms> <median ms of N later runs>".
import { spawn } from 'node:child_process';
import net from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [binary, runs = '5'] = process.argv.slice(2);

function askIndex() {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port: 8082 });
    let head = '';
    socket.setTimeout(1000, () => socket.destroy());
    socket.on('connect', () => socket.write('GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:8082\r\nConnection: close\r\n\r\n'));
    socket.on('data', (chunk) => {
      head += chunk;
      if (head.includes('\r\n')) { socket.destroy(); resolve(head.startsWith('HTTP/1.1 200')); }
    });
    socket.on('error', () => resolve(false));
    socket.on('close', () => resolve(false));
  });
}

async function once(home) {
  const started = process.hrtime.bigint();
  const child = spawn(binary, [], { env: { ...process.env, HOME: home }, stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  let ms = null;
  while (process.hrtime.bigint() - started < 10_000_000_000n) {
    if (await askIndex()) { ms = Number(process.hrtime.bigint() - started) / 1e6; break; }
    await new Promise((r) => setTimeout(r, 1));
  }
  child.kill('SIGTERM');
  await exited;
  if (ms === null) throw new Error('no 200 on /index.html within 10 s');
  return ms;
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-start-'));
try {
  const first = await once(home);  // creates the profile folder, database and icon
  const later = [];
  for (let i = 0; i < Number(runs); ++i) later.push(await once(home));
  later.sort((a, b) => a - b);
  console.log(first.toFixed(1), later[Math.floor(later.length / 2)].toFixed(1));
} finally {
  fs.rmSync(home, { recursive: true, force: true });
}
