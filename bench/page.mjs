// The admin page in Debian's chromium with large password files: how long the
// list takes to appear once the listing has arrived, and how long a filter
// keystroke and clearing the filter take until the frame that shows them is on the screen.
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
//    "keystroke_frame_ms":M,"list_shown_cpu_ms":M,"keystroke_cpu_ms":M,"clear_cpu_ms":M,"keystroke_floor_cpu_ms":M,
//    "samples":{"list_shown_ms":[...],...,"keys_ms":[[...],...]}}
// where each figure is the median over the rounds of:
//   list_shown_ms: from the end of the listing's response to the first painted frame with rows;
//   keystroke_ms:  the slowest keystroke while typing a filter, from the key's event to the presentation of
//                  the frame that shows its effect (Chromium's own EventLatency trace events, which follow the
//                  event through the main thread, commit, raster, the display compositor and the swap);
//   clear_ms:      the slower of the two ways to clear the filter (select all + Backspace, and Escape);
//   keystroke_floor_ms: the same typing into a bare text field on an empty page, the browser's own share;
//   keystroke_frame_ms: the slowest keystroke again, but only until the main thread has finished the frame
//                  after it (what this benchmark measured before: it leaves out raster and compositing);
//   *_cpu_ms:      the page's main-thread CPU time for the same steps (the listing's through the refresh
//                  button, from the press to the frame after the new list), which a busy machine stretches
//                  far less than the wall-clock times above (the CPU time of waiting for the frame
//                  is not in it: the frame is awaited with one call, not by polling the page).
// samples.keys_ms holds each round's typing keystrokes one by one.
// Keys are pressed with a pause after each key's frame (about six keys a second), so that each keystroke
// starts with the previous one on the screen, as when a person types; typing starts once the list is shown
// and the page has settled.
// A human-readable summary (and, with --trace, the main thread's busiest trace events and each key press's
// latency by stage) goes to standard error.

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
// The pause after each key's frame before the next key, in ms.
const KEY_PAUSE = 150;
// Enough of a trace for the key events' latencies.
const LATENCY_CATEGORIES = ['-*', 'input'];
// What a trace records: the main thread's timeline plus the compositor, raster,
// display compositor and each input event's latency through to presentation.
const TRACE_CATEGORIES = ['-*', 'devtools.timeline', 'disabled-by-default-devtools.timeline',
  'disabled-by-default-devtools.timeline.frame', 'toplevel', 'blink', 'cc', 'viz', 'gpu', 'input',
  'benchmark', 'latencyInfo', 'rail', 'v8.execute', 'blink.user_timing'];

function userNames(count) {
  return Array.from({ length: count }, (_, i) => `${WORDS[i % WORDS.length]}-${i + 1}`);
}

// Installed before the page's own script: notes when rows first reach the
// screen, when each later listing has been shown, and, for every key, the time
// from its event to the frame painted after the page's handlers ran (a message
// posted from the next animation frame runs once that frame's style, layout and
// paint are done).
function probe() {
  const bench = { shownAt: null, listings: 0, keys: [], waiting: [] };
  // Resolves once more than `count` keys have had their frame.
  bench.whenKeys = (count) => new Promise((resolve) => {
    if (bench.keys.length > count) resolve(); else bench.waiting.push({ count, resolve });
  });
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
    afterFrame((end) => {
      bench.keys.push(end - start);
      bench.waiting = bench.waiting.filter((waiter) => waiter.count >= bench.keys.length || void waiter.resolve());
    });
  }, true);
}

// The CPU time the page's main thread has used so far, in ms (with the
// Performance domain enabled in thread time).
async function mainThreadTime(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((metric) => metric.name === 'ThreadTime').value * 1000;
}

// One key: the time from its event to the end of the main thread's frame after
// it, and the main thread's CPU time from the press until that frame; then the
// pause before the next key.
async function keystroke(page, cdp, key) {
  const before = await page.evaluate(() => window.__bench.keys.length);
  const cpu = await mainThreadTime(cdp);
  await page.keyboard.press(key);
  await page.evaluate((count) => window.__bench.whenKeys(count), before);
  const used = await mainThreadTime(cdp) - cpu;
  const frame = await page.evaluate(() => window.__bench.keys.at(-1));
  await page.waitForTimeout(KEY_PAUSE);
  return { frame, cpu: used };
}

// The key presses in a trace, in the order of the presses: `ms` from the key's
// event to the presentation of the frame with its effect (or to the end of its
// handling where it changed nothing on the screen), and `stages`, the time of
// each step on the way (main thread, commit, activation after raster, display
// compositor's draw, ...), in ms.
function keyLatencies(trace) {
  const { traceEvents } = JSON.parse(trace);
  const open = new Map();
  const keys = [];
  const events = traceEvents.filter((e) => (e.ph === 'b' || e.ph === 'e') && e.id2 && e.cat?.includes('input'))
    .sort((a, b) => a.ts - b.ts);
  for (const event of events) {
    const id = JSON.stringify(event.id2);
    if (event.name === 'EventLatency') {
      if (event.ph === 'b') {
        open.set(id, { begin: event, stages: new Map(), started: new Map() });
      } else if (open.has(id)) {
        const { begin, stages } = open.get(id);
        open.delete(id);
        if (begin.args?.event_latency?.event_type === 'KEY_PRESSED') keys.push({ ts: begin.ts, ms: (event.ts - begin.ts) / 1000, stages });
      }
    } else if (open.has(id)) {
      const { stages, started } = open.get(id);
      if (event.ph === 'b') started.set(event.name, event.ts);
      else if (started.has(event.name)) stages.set(event.name, (event.ts - started.get(event.name)) / 1000);
    }
  }
  return keys.sort((a, b) => a.ts - b.ts);
}

// Runs `steps` while Chromium traces (all of TRACE_CATEGORIES into `tracePath`
// if given) and gives the latencies of the keys pressed meanwhile beside the
// steps' result; `steps` returns the names of the key presses in order
// ('Control+A' counts as two).
async function traced(browser, page, tracePath, steps) {
  await browser.startTracing(page, { path: tracePath ?? undefined, screenshots: false,
    categories: tracePath ? TRACE_CATEGORIES : LATENCY_CATEGORIES });
  let result;
  try {
    result = await steps();
  } finally {
    result = { ...result, latencies: keyLatencies(await browser.stopTracing()).map((key) => key.ms) };
  }
  assert.equal(result.latencies.length, result.presses.length, `one latency per key press (${result.presses.join(' ')})`);
  return result;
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
    const round = await traced(browser, page, tracePath, async () => {
      await page.goto(`${origin}/`);
      await page.waitForFunction(() => window.__bench.shownAt !== null, null, { timeout: STEP_TIMEOUT, polling: 100 });
      const listShown = await page.evaluate(() => {
        const listing = performance.getEntriesByType('resource').find((entry) => new URL(entry.name).pathname === '/api/users');
        return window.__bench.shownAt - listing.responseEnd;
      });
      await expectCount(page, `${names.length}명`);

      await page.focus('#filter');
      await page.waitForTimeout(KEY_PAUSE);
      const presses = [];
      const press = async (key) => { presses.push(key); return keystroke(page, cdp, key); };
      const typing = [];
      for (let i = 1; i <= QUERY.length; i++) {
        typing.push(await press(QUERY[i - 1]));
        const needle = QUERY.slice(0, i);
        await expectCount(page, `${names.length}명 중 ${names.filter((name) => name.includes(needle)).length}명`);
      }
      presses.push('Control', 'a');
      await page.keyboard.press('Control+A');
      const clearByBackspace = await press('Backspace');
      await expectCount(page, `${names.length}명`);
      presses.push(QUERY[0]);
      await page.keyboard.type(QUERY[0]);
      await page.waitForFunction((count) => document.getElementById('user-count').textContent !== count,
        `${names.length}명`, { timeout: STEP_TIMEOUT, polling: 50 });
      await page.waitForTimeout(KEY_PAUSE);
      const clearByEscape = await press('Escape');
      await expectCount(page, `${names.length}명`);
      const listCpu = await refreshCpu(page, cdp);
      await expectCount(page, `${names.length}명`);
      return { listShown, listCpu, typing, clearing: [clearByBackspace, clearByEscape], presses };
    });
    const { latencies, presses, typing, clearing } = round;
    const typed = latencies.slice(0, QUERY.length);
    const cleared = [latencies[presses.indexOf('Backspace')], latencies[presses.indexOf('Escape')]];
    return {
      list_shown_ms: round.listShown, keystroke_ms: Math.max(...typed), clear_ms: Math.max(...cleared), keys_ms: typed,
      keystroke_frame_ms: slowest(typing, 'frame'),
      list_shown_cpu_ms: round.listCpu, keystroke_cpu_ms: slowest(typing, 'cpu'), clear_cpu_ms: slowest(clearing, 'cpu'),
    };
  } finally {
    await context.close();
  }
}

// The same keystrokes into a bare text field on an empty page: what the browser
// and this machine take for a keystroke with no work behind it.
async function measureFloor(browser, tracePath) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  try {
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    await page.setContent('<input id="filter"><p id="echo"></p>' +
      '<script>filter.oninput = () => { echo.textContent = filter.value; };</script>');
    await page.evaluate(probe);
    await page.focus('#filter');
    await page.waitForTimeout(KEY_PAUSE);
    const { latencies, typing } = await traced(browser, page, tracePath, async () => {
      const typing = [];
      for (const key of QUERY) typing.push(await keystroke(page, cdp, key));
      return { typing, presses: [...QUERY] };
    });
    return { keystroke_floor_ms: Math.max(...latencies), keystroke_floor_cpu_ms: slowest(typing, 'cpu') };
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
  const busiest = [...own].sort((a, b) => b[1] - a[1]).slice(0, 12)
    .map(([name, ms]) => `    ${ms.toFixed(1).padStart(9)} ms  ${name}`).join('\n');
  const keys = keyLatencies(fs.readFileSync(tracePath, 'utf8')).map(({ ms, stages }, i) => `    key ${i + 1}: ${ms.toFixed(1)} ms = ` +
    [...stages].filter(([, stage]) => stage >= 0.5).map(([name, stage]) => `${name} ${stage.toFixed(1)}`).join(', '));
  return `${busiest}\n  each key press from its event to the frame on the screen:\n${keys.join('\n')}`;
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
    const samples = { list_shown_ms: [], keystroke_ms: [], clear_ms: [], keystroke_floor_ms: [], keystroke_frame_ms: [], keys_ms: [],
      list_shown_cpu_ms: [], keystroke_cpu_ms: [], clear_cpu_ms: [], keystroke_floor_cpu_ms: [] };
    for (let round = 0; round < rounds; round++) {
      const tracePath = options.trace && round === 0 ? path.join(options.trace, `page-${size}.json`) : null;
      const figures = await measureRound(browser, service.origin, names, tracePath);
      Object.assign(figures, await measureFloor(browser, tracePath && path.join(options.trace, `floor-${size}.json`)));
      samples.keys_ms.push(figures.keys_ms.map(round1));
      delete figures.keys_ms;
      for (const [key, value] of Object.entries(figures)) samples[key].push(round1(value));
      if (tracePath) process.stderr.write(`  trace ${tracePath}, main thread:\n${traceSummary(tracePath)}\n`);
    }
    const result = { bench: 'page', users: size, rounds };
    for (const [key, values] of Object.entries(samples)) if (key !== 'keys_ms') result[key] = round1(median(values));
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
