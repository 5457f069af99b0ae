#!/usr/bin/env node
'use strict';

const { createMachineSim, EVENT_SUBPROTOCOL } = require('./lib/server');

const USAGE = `usage: node sim.js [--port N] [--host H] [--ping-ms N] [--seed N] [--delay-ms N] [--verbose]
  --port N      TCP port, 0 picks a free one (default 8081)
  --host H      address to listen on (default 127.0.0.1)
  --ping-ms N   interval of WebSocket pings in ms, 0 disables (default 5000)
  --seed N      seed of the generated statistics history (default 1)
  --delay-ms N  every API answer waits N ms, like a machine busy with its work (default 0)
  --verbose     log requests and event-link activity to stderr`;

function parseArgs(argv) {
  const opts = { port: 8081, host: '127.0.0.1', pingMs: 5000, seed: 1, delayMs: 0, verbose: false, help: false };
  const integer = (name, text, min, max) => {
    if (text === undefined || !/^\d+$/.test(text)) throw new Error(`${name} needs a whole number`);
    const n = Number(text);
    if (n < min || n > max) throw new Error(`${name} must lie between ${min} and ${max}`);
    return n;
  };
  for (let i = 0; i < argv.length; i++) {
    let arg = argv[i];
    let value;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq > 0) {
      value = arg.slice(eq + 1);
      arg = arg.slice(0, eq);
    }
    const next = () => (value !== undefined ? value : argv[++i]);
    switch (arg) {
      case '--port':
        opts.port = integer(arg, next(), 0, 65535);
        break;
      case '--host': {
        const host = next();
        if (!host) throw new Error('--host needs an address');
        opts.host = host;
        break;
      }
      case '--ping-ms':
        opts.pingMs = integer(arg, next(), 0, 3600000);
        break;
      case '--seed':
        opts.seed = integer(arg, next(), 0, 4294967295);
        break;
      case '--delay-ms':
        opts.delayMs = integer(arg, next(), 0, 600000);
        break;
      case '--verbose':
        opts.verbose = true;
        break;
      case '--help':
      case '-h':
        opts.help = true;
        break;
      default:
        throw new Error(`unknown argument ${argv[i]}`);
    }
  }
  return opts;
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    process.stderr.write(`machine-sim: ${err.message}\n${USAGE}\n`);
    process.exit(2);
  }
  if (opts.help) {
    process.stdout.write(`${USAGE}\n`);
    return;
  }
  const sim = createMachineSim({ pingMs: opts.pingMs, seed: opts.seed, delayMs: opts.delayMs, verbose: opts.verbose });
  let port;
  try {
    port = await sim.listen(opts.port, opts.host);
  } catch (err) {
    process.stderr.write(`machine-sim: cannot listen on ${opts.host}:${opts.port}: ${err.message}\n`);
    process.exit(1);
  }
  process.stdout.write(`machine-sim listening on ${port}\n`);
  const stop = () => {
    sim.close().then(() => process.exit(0));
    // A stuck close must not keep a test run waiting.
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}

if (require.main === module) main();

module.exports = { parseArgs, createMachineSim, EVENT_SUBPROTOCOL };
