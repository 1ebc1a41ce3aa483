// The admin page in Debian's chromium with large password files: how long the
// list takes to appear once the listing has arrived, and how long a filter
// keystroke and clearing the filter take until the next frame is painted.
//
// It starts the real service the way the page's tests do (tests/page/service.mjs,
// whose node_modules must be installed: `(cd tests/page && npm ci)`), with a
// generated password file of each size, and drives a fresh browser context per round.
//
// Usage: node bench/page.mjs [--sizes 10000,50000,100000] [--rounds 3]
//          [--page demo/index.html] [--binary build/release/quorvane] [--trace DIR]
// Environment: QUORVANE_BINARY and CHROMIUM_PATH as for the page's tests.
//
// Output: one JSON line per size on standard output,
//   {"bench":"page","users":N,"rounds":R,"list_shown_ms":M,"keystroke_ms":M,"clear_ms":M,"keystroke_floor_ms":M,
//    "list_shown_cpu_ms":M,"keystroke_cpu_ms":M,"clear_cpu_ms":M,"keystroke_floor_cpu_ms":M,
//    "samples":{"list_shown_ms":[...],...}}
// where each figure is the median over the rounds of:
//   list_shown_ms: from the end of the listing's response to the first painted frame with rows;
//   keystroke_ms:  the slowest keystroke while typing a filter, from the key's event to the frame after it;
//   clear_ms:      the slower of the two ways to clear the filter (select all + Backspace, and Escape);
//   keystroke_floor_ms: the same typing into a bare text field on an empty page, the browser's own share;
//   *_cpu_ms:      the page's main-thread CPU time for the same steps (the listing's through the refresh
//                  button, from the press to the frame after the new list), which a busy machine stretches
//                  far less than the wall-clock times above.
// A human-readable summary (and, with --trace, the main thread's busiest trace events) goes to standard error.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';
import { CHROMIUM_ARGS, chromiumPath, loadPlaywright, serviceBinary, startService, stopService } from '../tests/page/service.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const { values: options } = parseArgs({
  options: {
    sizes: { type: 'string', default: '10000,50000,100000' },
    rounds: { type: 'string', default: '3' },
    page: { type: 'string', default: path.join(root, 'demo', 'index.html') },
    binary: { type: 'string' },
    trace: { type: 'string' },
  },
});
const sizes = options.sizes.split(',').map((size) => Number(size.replace(/_/g, '')));
const rounds = Number(options.rounds);
assert.ok(sizes.every((size) => Number.isInteger(size) && size > 0), `--sizes ${options.sizes}: positive whole numbers`);
assert.ok(Number.isInteger(rounds) && rounds > 0, `--rounds ${options.rounds}: a positive whole number`);

// Names that a filter narrows step by step: "e" keeps about half, "e-9" a few hundredths.
const WORDS = ['alice', 'bob', 'carol', 'dave', 'erin', 'frank', 'grace', 'heidi',
  'ivan', 'judy', 'mallory', 'oscar', 'peggy', 'trent', 'victor', 'walter'];
const QUERY = 'e-99';
const HASH = '$apr1$abcdefgh$0123456789abcdefghijkl';
const STEP_TIMEOUT = 180000;

function userNames(count) {
  return Array.from({ length: count }, (_, i) => `${WORDS[i % WORDS.length]}-${i + 1}`);
}

// Installed before the page's own script: notes when rows first reach the
// screen, when each later listing has been shown, and, for every key, the time
// from its event to the frame painted after the page's handlers ran (a message
// posted from the next animation frame runs once that frame's style, layout and
// paint are done).
function probe() {
  const bench = { shownAt: null, listings: 0, keys: [] };
  window.__bench = bench;
  const afterFrame = (done) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => done(performance.now());
    channel.port2.postMessage(null);
  });
  const watch = () => requestAnimationFrame(() => {
    const loading = document.getElementById('list-loading');
    if (loading && loading.hidden && document.querySelector('#user-list .user-row')) {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { bench.shownAt = performance.now(); };
      channel.port2.postMessage(null);
    } else {
      watch();
    }
  });
  watch();
  addEventListener('DOMContentLoaded', () => {
    const section = document.getElementById('user-list-section');
    if (!section) return;
    new MutationObserver(() => {
      if (section.getAttribute('aria-busy') === 'false') afterFrame(() => { bench.listings++; });
    }).observe(section, { attributes: true, attributeFilter: ['aria-busy'] });
  });
  addEventListener('keydown', (event) => {
    const start = event.timeStamp;
    afterFrame((end) => bench.keys.push(end - start));
  }, true);
}

// The CPU time the page's main thread has used so far, in ms (with the
// Performance domain enabled in thread time).
async function mainThreadTime(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((metric) => metric.name === 'ThreadTime').value * 1000;
}

// One key: the time from its event to the frame after it, and the main thread's
// CPU time from the press until that frame.
async function keystroke(page, cdp, key) {
  const before = await page.evaluate(() => window.__bench.keys.length);
  const cpu = await mainThreadTime(cdp);
  await page.keyboard.press(key);
  await page.waitForFunction((count) => window.__bench.keys.length > count, before, { timeout: STEP_TIMEOUT });
  const used = await mainThreadTime(cdp) - cpu;
  return { ms: await page.evaluate(() => window.__bench.keys.at(-1)), cpu: used };
}

// The main thread's CPU time for the refresh button: from the press to the
// frame after the new listing is shown (the same work as the first listing,
// without the page's own loading).
async function refreshCpu(page, cdp) {
  const before = await page.evaluate(() => window.__bench.listings);
  const cpu = await mainThreadTime(cdp);
  await page.evaluate(() => document.getElementById('refresh-button').click());
  await page.waitForFunction((count) => window.__bench.listings > count, before, { timeout: STEP_TIMEOUT });
  return await mainThreadTime(cdp) - cpu;
}

const slowest = (runs, key) => Math.max(...runs.map((run) => run[key]));

async function expectCount(page, text) {
  assert.equal(await page.locator('#user-count').textContent(), text, 'the page counts what it shows');
}

async function measureRound(browser, origin, names, tracePath) {
  const context = await browser.newContext({ locale: 'ko-KR', viewport: { width: 1200, height: 800 } });
  try {
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    await page.addInitScript(probe);
    if (tracePath) await browser.startTracing(page, { path: tracePath, screenshots: false });
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.__bench.shownAt !== null, null, { timeout: STEP_TIMEOUT, polling: 100 });
    const listShown = await page.evaluate(() => {
      const listing = performance.getEntriesByType('resource').find((entry) => new URL(entry.name).pathname === '/api/users');
      return window.__bench.shownAt - listing.responseEnd;
    });
    await expectCount(page, `${names.length}명`);

    await page.focus('#filter');
    const typing = [];
    for (let i = 1; i <= QUERY.length; i++) {
      typing.push(await keystroke(page, cdp, QUERY[i - 1]));
      const needle = QUERY.slice(0, i);
      await expectCount(page, `${names.length}명 중 ${names.filter((name) => name.includes(needle)).length}명`);
    }
    await page.keyboard.press('Control+A');
    const clearByBackspace = await keystroke(page, cdp, 'Backspace');
    await expectCount(page, `${names.length}명`);
    await page.keyboard.type(QUERY.slice(0, 1));
    await page.waitForFunction((count) => document.getElementById('user-count').textContent !== count,
      `${names.length}명`, { timeout: STEP_TIMEOUT, polling: 50 });
    const clearByEscape = await keystroke(page, cdp, 'Escape');
    await expectCount(page, `${names.length}명`);
    const listCpu = await refreshCpu(page, cdp);
    await expectCount(page, `${names.length}명`);
    if (tracePath) await browser.stopTracing();
    const clearing = [clearByBackspace, clearByEscape];
    return {
      list_shown_ms: listShown, keystroke_ms: slowest(typing, 'ms'), clear_ms: slowest(clearing, 'ms'),
      list_shown_cpu_ms: listCpu, keystroke_cpu_ms: slowest(typing, 'cpu'), clear_cpu_ms: slowest(clearing, 'cpu'),
    };
  } finally {
    await context.close();
  }
}

// The same keystrokes into a bare text field on an empty page: what the browser
// and this machine take for a keystroke with no work behind it.
async function measureFloor(browser) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  try {
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    await page.setContent('<input id="filter"><p id="echo"></p>' +
      '<script>filter.oninput = () => { echo.textContent = filter.value; };</script>');
    await page.evaluate(probe);
    await page.focus('#filter');
    const typing = [];
    for (const key of QUERY) typing.push(await keystroke(page, cdp, key));
    return { keystroke_floor_ms: slowest(typing, 'ms'), keystroke_floor_cpu_ms: slowest(typing, 'cpu') };
  } finally {
    await context.close();
  }
}

// The main thread's event names with the most time of their own (not spent in
// the events nested inside them) in a trace, to see where the time went.
function traceSummary(tracePath) {
  const { traceEvents } = JSON.parse(fs.readFileSync(tracePath, 'utf8'));
  const mainThreads = new Set(traceEvents
    .filter((event) => event.name === 'thread_name' && event.args?.name === 'CrRendererMain')
    .map((event) => `${event.pid}:${event.tid}`));
  const slices = traceEvents
    .filter((event) => event.ph === 'X' && event.dur > 0 && mainThreads.has(`${event.pid}:${event.tid}`))
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const own = new Map();
  const open = [];
  for (const slice of slices) {
    while (open.length > 0 && open.at(-1).ts + open.at(-1).dur <= slice.ts) open.pop();
    const parent = open.at(-1);
    if (parent) own.set(parent.name, own.get(parent.name) - slice.dur / 1000);
    own.set(slice.name, (own.get(slice.name) ?? 0) + slice.dur / 1000);
    open.push(slice);
  }
  return [...own].sort((a, b) => b[1] - a[1]).slice(0, 12)
    .map(([name, ms]) => `    ${ms.toFixed(1).padStart(9)} ms  ${name}`).join('\n');
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const round1 = (value) => Math.round(value * 10) / 10;

const { chromium } = await loadPlaywright();
const binary = options.binary ? path.resolve(options.binary) : serviceBinary();
const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-page-bench-'));
let service;
let browser;
try {
  fs.copyFileSync(options.page, path.join(workDir, 'index.html'));
  fs.writeFileSync(path.join(workDir, 'users.htpasswd'), '');
  service = await startService(binary, workDir);
  browser = await chromium.launch({ executablePath: chromiumPath(), args: CHROMIUM_ARGS });
  if (options.trace) fs.mkdirSync(options.trace, { recursive: true });

  for (const size of sizes) {
    const names = userNames(size);
    fs.writeFileSync(path.join(workDir, 'users.htpasswd'), names.map((name) => `${name}:${HASH}\n`).join(''));
    const samples = { list_shown_ms: [], keystroke_ms: [], clear_ms: [], keystroke_floor_ms: [],
      list_shown_cpu_ms: [], keystroke_cpu_ms: [], clear_cpu_ms: [], keystroke_floor_cpu_ms: [] };
    for (let round = 0; round < rounds; round++) {
      const tracePath = options.trace && round === 0 ? path.join(options.trace, `page-${size}.json`) : null;
      const figures = await measureRound(browser, service.origin, names, tracePath);
      Object.assign(figures, await measureFloor(browser));
      for (const [key, value] of Object.entries(figures)) samples[key].push(round1(value));
      if (tracePath) process.stderr.write(`  trace ${tracePath}, main thread:\n${traceSummary(tracePath)}\n`);
    }
    const result = { bench: 'page', users: size, rounds };
    for (const [key, values] of Object.entries(samples)) result[key] = round1(median(values));
    result.samples = samples;
    process.stdout.write(`${JSON.stringify(result)}\n`);
    process.stderr.write(`${size} users: list shown ${result.list_shown_ms} ms after the listing, ` +
      `keystroke ${result.keystroke_ms} ms, clearing ${result.clear_ms} ms (medians of ${rounds}; ` +
      `a keystroke on an empty page: ${result.keystroke_floor_ms} ms); main-thread CPU: listing ` +
      `${result.list_shown_cpu_ms} ms, keystroke ${result.keystroke_cpu_ms} ms, clearing ${result.clear_cpu_ms} ms, ` +
      `on an empty page ${result.keystroke_floor_cpu_ms} ms\n`);
  }
} finally {
  await browser?.close();
  await stopService(service);
  fs.rmSync(workDir, { recursive: true, force: true });
}
