'use strict';

// Starts the simulator as a child process for tests, here and in other test
// suites that need a machine to talk to.

const { spawn } = require('child_process');
const path = require('path');

const SIM_PATH = path.join(__dirname, '..', 'sim.js');
const READY_RE = /^machine-sim listening on (\d+)$/m;

function startSim(args = [], { timeoutMs = 5000 } = {}) {
  const proc = spawn(process.execPath, [SIM_PATH, '--port', '0', '--host', '127.0.0.1', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  proc.stderr.on('data', (d) => {
    stderr += d;
  });
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));

  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      proc.kill('SIGKILL');
      reject(new Error(`simulator did not start in ${timeoutMs} ms; stderr: ${stderr}`));
    }, timeoutMs);
    const early = (code) => {
      clearTimeout(timer);
      reject(new Error(`simulator exited with ${code} before listening; stderr: ${stderr}`));
    };
    proc.once('exit', early);
    proc.stdout.on('data', (d) => {
      stdout += d;
      const m = READY_RE.exec(stdout);
      if (!m) return;
      clearTimeout(timer);
      proc.off('exit', early);
      const port = Number(m[1]);
      const base = `http://127.0.0.1:${port}`;
      resolve({
        port,
        base,
        api: `${base}/api/v3/json/`,
        wsUrl: `ws://127.0.0.1:${port}/`,
        proc,
        stdout: () => stdout,
        stderr: () => stderr,
        stop: async () => {
          if (proc.exitCode === null && proc.signalCode === null) {
            proc.kill('SIGTERM');
            const timer2 = setTimeout(() => proc.kill('SIGKILL'), 3000);
            await exited;
            clearTimeout(timer2);
          }
        },
      });
    });
  });
}

// POST to the control interface and return the parsed answer.
async function control(sim, route, body) {
  const res = await fetch(`${sim.base}/sim/${route}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
    signal: AbortSignal.timeout(5000),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`/sim/${route} answered ${res.status}: ${text}`);
  return JSON.parse(text);
}

async function simState(sim) {
  const res = await fetch(`${sim.base}/sim/state`, { signal: AbortSignal.timeout(5000) });
  return res.json();
}

// GET or POST an API path; returns status, content type, raw text and parsed JSON (or undefined).
async function api(sim, route, init = {}) {
  const res = await fetch(sim.api + route, { signal: AbortSignal.timeout(5000), ...init });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = undefined;
  }
  return { status: res.status, type: res.headers.get('content-type'), text, json };
}

function postJson(sim, route, value) {
  return api(sim, route, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json;charset=utf-8' },
    body: typeof value === 'string' ? value : JSON.stringify(value),
  });
}

module.exports = { startSim, control, simState, api, postJson, SIM_PATH };
