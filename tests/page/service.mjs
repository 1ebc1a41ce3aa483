// The service and the browser the admin page's tests and its benchmark (bench/page.mjs)
// run against: finding the binary, Debian's chromium and playwright-core, and
// starting one service process on a free port in a given folder.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..');

// Flags that keep chromium from talking to anything but the service.
export const CHROMIUM_ARGS = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-quic'];

export async function loadPlaywright() {
  try {
    return await import('playwright-core');
  } catch (error) {
    throw new Error(
      `playwright-core is not installed next to these tests: run "npm ci" in ${here} first ` +
      `(import failed: ${error.code ?? error.message})`);
  }
}

function findOnPath(names) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!path.isAbsolute(dir)) continue;
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch { /* not here */ }
    }
  }
  return null;
}

export function serviceBinary() {
  const configured = process.env.QUORVANE_BINARY;
  if (configured) {
    assert.ok(fs.existsSync(configured), `QUORVANE_BINARY names ${configured}, which does not exist: build the target "quorvane" first`);
    return configured;
  }
  for (const preset of ['release', 'debug', 'page']) {
    const candidate = path.join(repoRoot, 'build', preset, 'quorvane');
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error('No service binary: set QUORVANE_BINARY or build the target "quorvane" (cmake --build --preset release)');
}

export function chromiumPath() {
  const found = process.env.CHROMIUM_PATH || findOnPath(['chromium', 'chromium-browser']);
  if (!found) throw new Error('No chromium on PATH (Debian package "chromium"); or set CHROMIUM_PATH');
  return found;
}

// Ports come from below the kernel's range for connections' local ports: one
// in that range could be taken by any client before the service binds it.
// The walk starts at a random point and moves on with every call.
function ephemeralLow() {
  try {
    return Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || 32768;
  } catch {
    return 32768;
  }
}

let nextPort = -1;

function bindable(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen({ port, host: '::', ipv6Only: false }, () => server.close(() => resolve(true)));
  });
}

export async function freePort() {
  const high = ephemeralLow() - 1;
  const low = Math.max(1024, high - 12000);
  if (nextPort < 0) nextPort = low + Math.floor(Math.random() * (high - low + 1));
  for (let tried = 0; tried <= high - low; tried++) {
    const port = nextPort;
    nextPort = port >= high ? low : port + 1;
    if (await bindable(port)) return port;
  }
  throw new Error('no free port below the ephemeral range');
}

// True when process `pid` itself holds a listening TCP socket on `port`, as
// the kernel's tables say. A request would also be answered by another
// program that took the port before this service could bind it.
function listensOn(pid, port) {
  const listening = new Set();  // "socket:[inode]"
  for (const table of ['/proc/net/tcp6', '/proc/net/tcp']) {
    let rows = [];
    try {
      rows = fs.readFileSync(table, 'utf8').split('\n').slice(1);
    } catch { continue; }
    for (const row of rows) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      const fields = row.trim().split(/\s+/);
      if (fields.length < 10 || fields[3] !== '0A') continue;
      const local = fields[1];
      if (Number.parseInt(local.slice(local.lastIndexOf(':') + 1), 16) === port) listening.add(`socket:[${fields[9]}]`);
    }
  }
  if (listening.size === 0) return false;
  let descriptors = [];
  try {
    descriptors = fs.readdirSync(`/proc/${pid}/fd`);
  } catch {
    return false;
  }
  return descriptors.some((fd) => {
    try {
      return listening.has(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
    } catch {
      return false;
    }
  });
}

// Starts the service in `dir` on a free port and resolves once the service
// itself listens there. The port may be taken by another program before the
// service binds it; the service then ends with its listen failure for that
// port, and the start is made again on another port, a few times at most.
// `settings`: more keys for config.json (the hash for new passwords, say).
export async function startService(binary, dir, settings = {}, { attempts = 5 } = {}) {
  let lastLog = '';
  for (let attempt = 0; attempt < attempts; attempt++) {
    const port = await freePort();
    fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ htpasswdPath: 'users.htpasswd', port, ...settings }));
    const child = spawn(binary, [], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
    let log = '';
    child.stdout.on('data', (chunk) => { log += chunk; });
    child.stderr.on('data', (chunk) => { log += chunk; });
    const exited = once(child, 'exit');
    const running = () => child.exitCode === null && child.signalCode === null;

    const origin = `http://127.0.0.1:${port}`;
    // Generous, for a loaded machine.
    const deadline = Date.now() + 30000;
    while (running() && Date.now() < deadline) {
      if (listensOn(child.pid, port)) return { origin, child, exited, log: () => log };
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    if (running()) {
      child.kill('SIGKILL');
      await exited;
      throw new Error(`the service did not listen on ${origin}; its log:\n${log}`);
    }
    await exited;  // the last of its output is in
    if (!log.includes(`listen tcp :${port}: `)) throw new Error(`the service ended at its start; its log:\n${log}`);
    lastLog = log;
  }
  throw new Error(`the service could not get a free port in ${attempts} starts; its last log:\n${lastLog}`);
}

export async function stopService(service) {
  if (!service) return;
  const { child, exited } = service;
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  await exited;
}
