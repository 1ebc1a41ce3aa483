// Browser tests of the admin page (demo/index.html) against the real service.
//
// One service process runs for the whole file in a temporary folder that holds
// config.json, the password file and a copy of the page as index.html; Debian's
// chromium drives the page through playwright-core. Every test starts from a
// password file it writes itself and a fresh browser context.
//
// Environment: QUORVANE_BINARY (the service), QUORVANE_PAGE (the page),
// QUORVANE_ARTIFACTS (where screenshots go), CHROMIUM_PATH (optional; otherwise
// "chromium" on PATH). CTest sets the first three.

import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM_ARGS, chromiumPath, loadPlaywright, serviceBinary, startService, stopService } from './service.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..');

const PAGE = process.env.QUORVANE_PAGE || path.join(repoRoot, 'demo', 'index.html');
const ARTIFACTS = process.env.QUORVANE_ARTIFACTS || path.join(repoRoot, 'build', 'test-artifacts');

const TEXT = {
  added: '사용자가 성공적으로 추가되었습니다.',
  removed: (name) => `사용자 '${name}'가 성공적으로 삭제되었습니다.`,
  notFound: (name) => `사용자 '${name}'를 찾을 수 없습니다.`,
  badName: '사용자 이름은 영문, 숫자, 하이픈, 언더스코어만 포함할 수 있습니다.',
  required: '사용자 이름과 비밀번호는 필수입니다.',
  noName: '사용자 이름을 지정해야 합니다.',
  badNameFormat: '유효하지 않은 사용자 이름 형식입니다.',
  unscannable: '사용자 파일을 스캔할 수 없습니다.',
  // The page's own texts.
  mismatch: '비밀번호와 비밀번호 확인이 일치하지 않습니다.',
  offline: '서비스에 연결할 수 없습니다. 서비스가 실행 중인지 확인하세요.',
  nameInvalid: '영문, 숫자, 하이픈(-), 언더스코어(_) 외의 문자가 있습니다. 이대로 저장하면 서비스가 거절합니다.',
  nameExisting: '이미 있는 사용자입니다. 저장하면 이 사용자의 비밀번호를 바꿉니다.',
  nameNew: '새 사용자로 추가합니다.',
  blankName: '(빈 이름)',
};

// ---- The password file ------------------------------------------------------------

let workDir;
let usersFile;

function writeUsersFile(lines) {
  removeUsersFile();
  fs.writeFileSync(usersFile, lines.map((line) => `${line}\n`).join(''));
}

function removeUsersFile() {
  fs.rmSync(usersFile, { recursive: true, force: true });
}

// Entries of the file as [name, hash] pairs, in file order.
function fileEntries() {
  return fs.readFileSync(usersFile, 'utf8').split('\n').filter((line) => line !== '')
    .map((line) => {
      const colon = line.indexOf(':');
      return colon < 0 ? [line, ''] : [line.slice(0, colon), line.slice(colon + 1)];
    });
}

function fileNames() {
  return fileEntries().map(([name]) => name);
}

function hashOf(name) {
  const hashes = fileEntries().filter(([entry]) => entry === name).map(([, hash]) => hash);
  assert.equal(hashes.length, 1, `${name} should appear exactly once in the password file`);
  return hashes[0];
}

// Real entries, made by the same tool the service uses.
function addWithTool(name, password) {
  const run = spawnSync('htpasswd', ['-i', usersFile, name], { input: password, encoding: 'utf8' });
  assert.equal(run.status, 0, `htpasswd could not add ${name}: ${run.stderr}`);
}

function passwordMatches(name, password) {
  const run = spawnSync('htpasswd', ['-v', '-i', usersFile, name], { input: password, encoding: 'utf8' });
  return run.status === 0;
}

// ---- Looking at the page ------------------------------------------------------------

// Retries an assertion until it holds, so the tests wait for the page rather than guess.
// Generous, for a loaded machine: a check that holds returns at once.
async function eventually(check, { timeout = 30000 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

async function waitForListing(page) {
  await page.waitForFunction(() => {
    const section = document.getElementById('user-list-section');
    return section.getAttribute('aria-busy') === 'false' && document.getElementById('list-loading').hidden;
  });
}

async function openPage(page) {
  await page.goto(`${service.origin}/`);
  await waitForListing(page);
}

function listedNames(page) {
  return page.locator('#user-list .user-name').allTextContents();
}

async function expectMessage(page, kind, text) {
  await eventually(async () => {
    assert.equal(await page.locator('#message').textContent(), text);
    assert.equal(await page.locator('#toast').getAttribute('data-kind'), kind);
    assert.ok(await page.locator('#toast').evaluate((toast) => toast.classList.contains('is-shown')), 'the message is on screen');
  });
}

async function expectNames(page, names) {
  await eventually(async () => assert.deepEqual(await listedNames(page), names));
}

async function fillForm(page, { name, password, confirm = password }) {
  await page.fill('#username', name);
  await page.fill('#password', password);
  await page.fill('#password-confirm', confirm);
}

function focusedId(page) {
  return page.evaluate(() => document.activeElement?.id ?? '');
}

function focusedLabel(page) {
  return page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent.trim() ?? '');
}

// Holds matching requests until release() is called, to look at the page while they run.
async function holdRequests(page, method, pattern) {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  let seen;
  const arrived = new Promise((resolve) => { seen = resolve; });
  await page.route(pattern, async (route) => {
    if (route.request().method() !== method) return route.fallback();
    seen();
    await released;
    await route.continue();
  });
  return { arrived, release: () => release() };
}

// ---- The run --------------------------------------------------------------------------

let service;
let browser;
let context;
let page;
let pageProblems;

before(async () => {
  const { chromium } = await loadPlaywright();
  const binary = serviceBinary();
  assert.ok(fs.existsSync(PAGE), `the page ${PAGE} does not exist`);
  assert.equal(spawnSync('htpasswd', ['-h']).error, undefined, 'htpasswd (Debian package apache2-utils) must be on PATH');

  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-page-'));
  usersFile = path.join(workDir, 'users.htpasswd');
  fs.copyFileSync(PAGE, path.join(workDir, 'index.html'));
  writeUsersFile([]);
  service = await startService(binary, workDir);

  browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: CHROMIUM_ARGS,
  });
  fs.mkdirSync(ARTIFACTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await stopService(service);
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

async function newPage(options = {}) {
  context = await browser.newContext({ locale: 'ko-KR', ...options });
  page = await context.newPage();
  pageProblems = [];
  page.on('pageerror', (error) => pageProblems.push(`script error: ${error.message}`));
  // The page never uses the browser's own alert, confirm or prompt.
  page.on('dialog', async (dialog) => {
    pageProblems.push(`native ${dialog.type()} dialog: ${dialog.message()}`);
    await dialog.dismiss();
  });
  return page;
}

beforeEach(async () => {
  writeUsersFile([]);
  await newPage();
});

afterEach(async () => {
  await context?.close();
  assert.deepEqual(pageProblems, [], `the page misbehaved; service log:\n${service?.log()}`);
});

describe('the list', () => {
  const emptyCases = [
    { label: 'an empty password file', setup: () => writeUsersFile([]) },
    { label: 'a file of comments and blank lines', setup: () => writeUsersFile(['# nobody yet', '']) },
    { label: 'no password file at all', setup: () => removeUsersFile() },
  ];
  for (const { label, setup } of emptyCases) {
    test(`shows the empty state and a zero count for ${label}`, async () => {
      setup();
      await openPage(page);
      assert.ok(await page.locator('#list-empty').isVisible(), 'the empty state is shown');
      assert.ok(await page.locator('#list-error').isHidden(), 'no error is shown');
      assert.equal(await page.locator('#user-count').textContent(), '0명');
      assert.deepEqual(await listedNames(page), []);
    });
  }

  test('lists names in file order, as often as they occur', async () => {
    writeUsersFile(['carol:x', 'alice:x', '# comment', 'bob', 'alice:y']);
    await openPage(page);
    assert.deepEqual(await listedNames(page), ['carol', 'alice', 'bob', 'alice']);
    assert.equal(await page.locator('#user-count').textContent(), '4명');
    assert.ok(await page.locator('#list-empty').isHidden());
  });

  test('shows names from the file as text, never as markup', async () => {
    writeUsersFile(['<b>bold</b>:x', 'a&amp;b:x', '<img src=x onerror="document.title=1">:x', ':x', '  spaced :x']);
    await openPage(page);
    assert.deepEqual(await listedNames(page),
      ['<b>bold</b>', 'a&amp;b', '<img src=x onerror="document.title=1">', TEXT.blankName, '  spaced ']);
    assert.equal(await page.locator('#user-list b, #user-list img').count(), 0);
    assert.notEqual(await page.title(), '1');
    assert.ok(await page.getByRole('button', { name: '<b>bold</b> 삭제' }).isVisible(), 'the row actions are named after the user');
  });

  const filterCases = [
    { filter: 'ali', names: ['alice', 'alicia'], count: '5명 중 2명' },
    { filter: 'CAR', names: ['Carol'], count: '5명 중 1명' },
    { filter: '_', names: ['dev_ops'], count: '5명 중 1명' },
    { filter: '  bob ', names: ['bob'], count: '5명 중 1명' },
    { filter: 'zzz', names: [], count: '5명 중 0명', noMatch: true },
    { filter: '', names: ['alice', 'alicia', 'bob', 'Carol', 'dev_ops'], count: '5명' },
  ];
  test('filters by name, ignoring letter case, and counts what it shows', async () => {
    writeUsersFile(['alice:x', 'alicia:x', 'bob:x', 'Carol:x', 'dev_ops:x']);
    await openPage(page);
    for (const { filter, names, count, noMatch = false } of filterCases) {
      await page.fill('#filter', filter);
      assert.deepEqual(await listedNames(page), names, `filter ${JSON.stringify(filter)}`);
      assert.equal(await page.locator('#user-count').textContent(), count, `filter ${JSON.stringify(filter)}`);
      assert.equal(await page.locator('#list-no-match').isVisible(), noMatch, `filter ${JSON.stringify(filter)}`);
      assert.ok(await page.locator('#list-empty').isHidden(), 'a filter that matches nothing is not an empty file');
    }
    await page.fill('#filter', 'bob');
    await page.press('#filter', 'Escape');
    assert.equal(await page.inputValue('#filter'), '');
    assert.equal((await listedNames(page)).length, 5);
  });

  test('shows the service\'s error when the file cannot be read, and recovers on retry', async () => {
    removeUsersFile();
    fs.mkdirSync(usersFile);
    await openPage(page);
    assert.ok(await page.locator('#list-error').isVisible());
    assert.equal(await page.locator('#list-error-text').textContent(), TEXT.unscannable);
    assert.equal(await page.locator('#user-count').textContent(), '–');
    assert.ok(await page.locator('#list-empty').isHidden(), 'an unreadable file is not shown as an empty one');

    writeUsersFile(['alice:x']);
    await page.getByRole('button', { name: '다시 시도' }).click();
    await expectNames(page, ['alice']);
    assert.ok(await page.locator('#list-error').isHidden());
  });

  test('picks up changes made elsewhere when refreshed', async () => {
    await openPage(page);
    writeUsersFile(['late:x']);
    await page.getByRole('button', { name: '새로 고침' }).click();
    await expectNames(page, ['late']);
  });
});

describe('adding and changing', () => {
  test('adds a user with a generated password that the file then accepts', async () => {
    await openPage(page);
    await page.fill('#username', 'alice');
    assert.equal(await page.locator('#username-hint').textContent(), TEXT.nameNew);
    assert.equal(await page.locator('#submit-button .label').textContent(), '사용자 추가');

    await page.getByRole('button', { name: '강력한 비밀번호 만들기' }).click();
    const password = await page.inputValue('#password');
    assert.equal(await page.inputValue('#password-confirm'), password, 'both fields are filled');
    assert.equal(password.length, 20);
    for (const kind of [/[A-Z]/, /[a-z]/, /[0-9]/, /[^A-Za-z0-9]/]) assert.match(password, kind);
    assert.equal(await page.getAttribute('#password', 'type'), 'text', 'a generated password is shown');
    await page.getByRole('button', { name: '강력한 비밀번호 만들기' }).click();
    assert.notEqual(await page.inputValue('#password'), password, 'each press makes a new password');
    const stored = await page.inputValue('#password');

    await page.getByRole('button', { name: '사용자 추가' }).click();
    await expectMessage(page, 'success', TEXT.added);
    await expectNames(page, ['alice']);
    assert.equal(await page.locator('#user-count').textContent(), '1명');
    assert.deepEqual(fileNames(), ['alice']);
    assert.ok(passwordMatches('alice', stored), 'the file holds the generated password');

    // The form is ready for the next user, with nothing secret left on screen.
    assert.equal(await page.inputValue('#username'), '');
    assert.equal(await page.inputValue('#password'), '');
    assert.equal(await page.getAttribute('#password', 'type'), 'password');
    assert.equal(await focusedId(page), 'username');
  });

  test('changes a password from the row action, replacing the old hash', async () => {
    addWithTool('alice', 'old-secret');
    addWithTool('bob', 'bob-secret');
    const before = hashOf('alice');
    await openPage(page);

    await page.getByRole('button', { name: 'alice 비밀번호 변경' }).click();
    assert.equal(await page.inputValue('#username'), 'alice');
    assert.equal(await focusedId(page), 'password');
    assert.equal(await page.locator('#username-hint').textContent(), TEXT.nameExisting);
    assert.equal(await page.locator('#submit-button .label').textContent(), '비밀번호 변경');

    await page.fill('#password', 'new secret 비밀');
    await page.fill('#password-confirm', 'new secret 비밀');
    await page.getByRole('button', { name: '비밀번호 변경', exact: true }).click();
    await expectMessage(page, 'success', TEXT.added);

    await expectNames(page, ['alice', 'bob']);
    assert.notEqual(hashOf('alice'), before);
    assert.ok(passwordMatches('alice', 'new secret 비밀'));
    assert.ok(!passwordMatches('alice', 'old-secret'));
    assert.ok(passwordMatches('bob', 'bob-secret'), 'other users keep their passwords');
  });

  test('typing an existing name switches the form to changing its password', async () => {
    writeUsersFile(['alice:x']);
    await openPage(page);
    const cases = [
      { name: 'alic', hint: TEXT.nameNew, label: '사용자 추가', invalid: null },
      { name: 'alice', hint: TEXT.nameExisting, label: '비밀번호 변경', invalid: null },
      { name: 'alice!', hint: TEXT.nameInvalid, label: '사용자 추가', invalid: 'true' },
      { name: 'ALICE', hint: TEXT.nameNew, label: '사용자 추가', invalid: null },
    ];
    for (const { name, hint, label, invalid } of cases) {
      await page.fill('#username', name);
      assert.equal(await page.locator('#username-hint').textContent(), hint, name);
      assert.equal(await page.locator('#submit-button .label').textContent(), label, name);
      assert.equal(await page.getAttribute('#username', 'aria-invalid'), invalid, name);
    }
  });

  const refusals = [
    { label: 'a name with a space', name: 'bad name', password: 'pw', text: TEXT.badName, hint: TEXT.nameInvalid },
    { label: 'a name with a Korean letter', name: '홍길동', password: 'pw', text: TEXT.badName, hint: TEXT.nameInvalid },
    { label: 'an empty name', name: '', password: 'pw', text: TEXT.badName },
    { label: 'an empty password', name: 'carol', password: '', text: TEXT.required },
  ];
  for (const { label, name, password, text, hint } of refusals) {
    test(`shows the service's own answer to ${label}`, async () => {
      await openPage(page);
      await fillForm(page, { name, password });
      if (hint) assert.equal(await page.locator('#username-hint').textContent(), hint);
      const answered = page.waitForResponse((response) => response.url().endsWith('/api/users') && response.request().method() === 'POST');
      await page.press('#password-confirm', 'Enter');
      assert.equal((await answered).status(), 400);
      await expectMessage(page, 'error', text);
      assert.deepEqual(fileNames(), []);
      assert.equal(await page.inputValue('#username'), name, 'the form keeps what was typed');
      assert.equal(await focusedId(page), 'password-confirm', 'the focus stays where the person was typing');
    });
  }

  test('adding to a missing password file shows the tool\'s own complaint', async () => {
    removeUsersFile();
    await openPage(page);
    await fillForm(page, { name: 'nobody', password: 'pw' });
    await page.getByRole('button', { name: '사용자 추가' }).click();
    // The service runs the tool with the path exactly as configured, from its own folder.
    const tool = spawnSync('htpasswd', ['-i', 'users.htpasswd', 'nobody'], { cwd: workDir, input: 'pw', encoding: 'utf8' });
    assert.notEqual(tool.status, 0);
    assert.ok(!fs.existsSync(usersFile), 'the tool created no file');
    await expectMessage(page, 'error', `사용자 추가 실패: ${(tool.stdout + tool.stderr).trim()}`);
  });

  test('catches a mismatched confirmation without asking the service', async () => {
    await openPage(page);
    let posts = 0;
    page.on('request', (request) => { if (request.method() === 'POST') posts++; });
    await fillForm(page, { name: 'dave', password: 'one', confirm: 'two' });
    assert.equal(await page.getAttribute('#password-confirm', 'aria-invalid'), 'true');
    await page.getByRole('button', { name: '사용자 추가' }).click();
    await expectMessage(page, 'error', TEXT.mismatch);
    assert.equal(posts, 0);
    assert.equal(await focusedId(page), 'password-confirm');
    assert.deepEqual(fileNames(), []);
  });

  test('copies the generated password to the clipboard', async () => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: service.origin });
    await openPage(page);
    await page.getByRole('button', { name: '강력한 비밀번호 만들기' }).click();
    await page.getByRole('button', { name: '복사' }).click();
    await expectMessage(page, 'info', '비밀번호를 클립보드에 복사했습니다.');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await page.inputValue('#password'));
  });

  test('the show-password toggle reveals and hides both fields', async () => {
    await openPage(page);
    const toggle = page.getByRole('button', { name: '비밀번호 표시' });
    for (const [pressed, type] of [['true', 'text'], ['false', 'password']]) {
      await toggle.click();
      assert.equal(await toggle.getAttribute('aria-pressed'), pressed);
      assert.equal(await page.getAttribute('#password', 'type'), type);
      assert.equal(await page.getAttribute('#password-confirm', 'type'), type);
    }
  });

  test('marks the form busy while the request runs', async () => {
    await openPage(page);
    const held = await holdRequests(page, 'POST', '**/api/users');
    await fillForm(page, { name: 'erin', password: 'pw' });
    await page.getByRole('button', { name: '사용자 추가' }).click();
    await held.arrived;
    assert.equal(await page.getAttribute('#user-form', 'aria-busy'), 'true');
    assert.ok(await page.locator('#submit-button').isDisabled());
    assert.equal(await page.locator('#submit-button .label').textContent(), '저장 중…');
    assert.ok(await page.locator('#submit-button .spinner').isVisible());
    held.release();
    await expectMessage(page, 'success', TEXT.added);
    assert.equal(await page.getAttribute('#user-form', 'aria-busy'), 'false');
    assert.ok(await page.locator('#submit-button').isEnabled());
    await expectNames(page, ['erin']);
  });

  test('says so when the service cannot be reached', async () => {
    await openPage(page);
    await page.route('**/api/users', (route) => route.abort('connectionrefused'));
    await fillForm(page, { name: 'frank', password: 'pw' });
    await page.getByRole('button', { name: '사용자 추가' }).click();
    await expectMessage(page, 'error', TEXT.offline);
  });
});

describe('removing', () => {
  test('removes a user only after it is confirmed in the dialog', async () => {
    writeUsersFile(['alice:x', 'bob:y']);
    await openPage(page);
    const removeAlice = page.getByRole('button', { name: 'alice 삭제' });

    await removeAlice.click();
    assert.ok(await page.locator('#remove-dialog').isVisible());
    assert.equal(await page.locator('#remove-name').textContent(), 'alice');
    assert.equal(await focusedId(page), 'remove-cancel', 'the safe choice has the focus');
    await page.getByRole('button', { name: '취소' }).click();
    assert.ok(await page.locator('#remove-dialog').isHidden());
    assert.deepEqual(fileNames(), ['alice', 'bob']);
    assert.equal(await focusedLabel(page), 'alice 삭제', 'the focus returns to the row');

    await removeAlice.click();
    await page.locator('#remove-dialog').getByRole('button', { name: '삭제' }).click();
    await expectMessage(page, 'success', TEXT.removed('alice'));
    await expectNames(page, ['bob']);
    assert.ok(await page.locator('#remove-dialog').isHidden());
    assert.deepEqual(fileNames(), ['bob']);
  });

  const refusals = [
    { label: 'a name with markup', name: '<b>bold</b>', status: 400, text: TEXT.badNameFormat },
    { label: 'a name with a slash', name: 'a/b', status: 400, text: TEXT.badNameFormat },
    { label: 'a name with a leading space', name: ' spaced', status: 400, text: TEXT.badNameFormat },
    { label: 'an empty name', name: '', status: 400, text: TEXT.noName },
  ];
  for (const { label, name, status, text } of refusals) {
    test(`shows the service's own answer to removing ${label}`, async () => {
      writeUsersFile([`${name}:x`, 'keep:x']);
      await openPage(page);
      const before = fs.readFileSync(usersFile, 'utf8');

      // The name under test is the first row.
      await page.locator('#user-list .user-row').first().getByRole('button', { name: '삭제' }).click();
      assert.equal(await page.locator('#remove-name').textContent(), name === '' ? TEXT.blankName : name);
      const answered = page.waitForResponse((response) => response.request().method() === 'DELETE');
      await page.locator('#remove-dialog').getByRole('button', { name: '삭제' }).click();
      assert.equal((await answered).status(), status);
      await expectMessage(page, 'error', text);
      assert.equal(fs.readFileSync(usersFile, 'utf8'), before, 'the file is untouched');
    });
  }

  test('works with the keyboard alone, and Escape cancels', async () => {
    writeUsersFile(['alice:x', 'bob:y']);
    await openPage(page);
    await page.getByRole('button', { name: 'bob 삭제' }).focus();

    await page.keyboard.press('Enter');
    assert.ok(await page.locator('#remove-dialog').isVisible());
    assert.equal(await focusedId(page), 'remove-cancel');
    await page.keyboard.press('Escape');
    assert.ok(await page.locator('#remove-dialog').isHidden());
    assert.equal(await focusedLabel(page), 'bob 삭제');
    assert.deepEqual(fileNames(), ['alice', 'bob']);

    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'remove-confirm');
    await page.keyboard.press('Enter');
    await expectMessage(page, 'success', TEXT.removed('bob'));
    await expectNames(page, ['alice']);
    assert.equal(await focusedId(page), 'user-list-section', 'the focus lands on the list, not on the page body');
  });

  test('keeps the dialog busy and open while the removal runs', async () => {
    writeUsersFile(['alice:x']);
    await openPage(page);
    const held = await holdRequests(page, 'DELETE', '**/api/users/*');
    await page.getByRole('button', { name: 'alice 삭제' }).click();
    await page.locator('#remove-dialog').getByRole('button', { name: '삭제' }).click();
    await held.arrived;
    assert.equal(await page.getAttribute('#remove-dialog', 'aria-busy'), 'true');
    assert.ok(await page.locator('#remove-confirm').isDisabled());
    assert.ok(await page.locator('#remove-cancel').isDisabled());
    assert.equal(await page.locator('#remove-confirm .label').textContent(), '삭제 중…');
    await page.keyboard.press('Escape');
    assert.ok(await page.locator('#remove-dialog').isVisible(), 'Escape does not walk away from a running removal');
    held.release();
    await expectMessage(page, 'success', TEXT.removed('alice'));
    assert.ok(await page.locator('#remove-dialog').isHidden());
    await expectNames(page, []);
    assert.ok(await page.locator('#list-empty').isVisible());
  });
});

describe('reading replies', () => {
  // Replies the real service gives only with another htpasswd or another client
  // setting, handed to the page directly: it must show each text as sent, less
  // the final line feed.
  const replies = [
    { label: 'a 404 for a name the tool did not find', method: 'DELETE', status: 404,
      body: `${TEXT.notFound('alice')}\n`, text: TEXT.notFound('alice') },
    { label: 'a cross-site refusal', method: 'POST', status: 403,
      body: '다른 출처에서 보낸 요청은 허용되지 않습니다.\n', text: '다른 출처에서 보낸 요청은 허용되지 않습니다.' },
    { label: 'a tool failure with nothing to quote', method: 'DELETE', status: 500,
      body: '사용자 삭제 실패: \n', text: '사용자 삭제 실패: ' },
    { label: 'a text of several lines', method: 'POST', status: 500,
      body: '사용자 추가 실패: first line\nsecond line\n', text: '사용자 추가 실패: first line\nsecond line' },
    { label: 'an empty error body', method: 'POST', status: 502, body: '', text: '요청이 실패했습니다 (HTTP 502).' },
    { label: 'markup in an error text', method: 'POST', status: 500,
      body: '<b>not bold</b> & more\n', text: '<b>not bold</b> & more' },
  ];
  for (const { label, method, status, body, text } of replies) {
    test(`shows ${label} exactly`, async () => {
      writeUsersFile(['alice:x']);
      await openPage(page);
      await page.route('**/api/users**', (route) => (route.request().method() === method
        ? route.fulfill({ status, body, headers: { 'Content-Type': 'text/plain; charset=utf-8' } })
        : route.fallback()));
      if (method === 'POST') {
        await fillForm(page, { name: 'alice', password: 'pw' });
        await page.press('#password-confirm', 'Enter');
      } else {
        await page.getByRole('button', { name: 'alice 삭제' }).click();
        await page.locator('#remove-dialog').getByRole('button', { name: '삭제' }).click();
      }
      await expectMessage(page, 'error', text);
      assert.equal(await page.locator('#toast b').count(), 0);
    });
  }
});

describe('reading listings', () => {
  const listings = [
    { label: 'an object instead of a list', body: '{"username":"alice"}\n', error: '서비스가 보낸 사용자 목록을 읽을 수 없습니다.' },
    { label: 'a body that is not JSON', body: 'alice\n', error: '서비스가 보낸 사용자 목록을 읽을 수 없습니다.' },
    { label: 'an empty list labelled as plain text', body: '[]\n', names: [] },
    { label: 'escaped markup and Korean', body: '[{"username":"\\u003ci\\u003e"},{"username":"김"}]\n', names: ['<i>', '김'] },
  ];
  for (const { label, body, error, names } of listings) {
    test(`handles a listing of ${label}`, async () => {
      await page.route('**/api/users', (route) => route.fulfill({ status: 200, body, headers: { 'Content-Type': 'text/plain; charset=utf-8' } }));
      await openPage(page);
      if (error) {
        assert.equal(await page.locator('#list-error-text').textContent(), error);
        assert.ok(await page.locator('#list-empty').isHidden());
      } else {
        assert.deepEqual(await listedNames(page), names);
        assert.ok(await page.locator('#list-error').isHidden());
        assert.equal(await page.locator('#list-empty').isVisible(), names.length === 0);
        assert.equal(await page.locator('#user-list i').count(), 0);
      }
    });
  }
});

describe("the file's health", () => {
  const APR1 = '$apr1$18ioVF5L$Zs31NCn5hKj8ADy6xxANh/';
  const BCRYPT = '$2y$04$Ug778TS17ZwOZY0lsK9HS.P2do0obnPALjnb7z9WtoeVs9O0Oj6y.';
  const HEALTH = {
    weak: (hash) => `crypt, {SHA}, 평문 해시는 쉽게 풀리므로, 표시된 사용자마다 ‘비밀번호 변경’으로 비밀번호를 다시 저장해 ${hash} 해시로 바꾸세요.`,
    duplicates: '같은 이름이 여러 줄에 있으면 웹 서버는 대개 첫 줄만 읽으므로, 표시된 사용자를 삭제한 뒤 한 번만 다시 추가하세요.',
    unreadable: '이름과 콜론(:)이 없는 줄은 웹 서버가 읽지 못하고 htpasswd도 이 파일을 바꾸지 못하게 하므로, 편집기로 비밀번호 파일을 열어 그 줄을 고치거나 지우세요.',
    healthy: '약한 해시, 중복 이름, 읽을 수 없는 줄이 없습니다.',
  };

  async function figures(page) {
    return page.evaluate(() => Object.fromEntries(['users', 'weak', 'duplicates', 'unreadable', 'new-hash']
      .map((figure) => [figure, document.getElementById(`health-${figure}`).textContent])));
  }

  function problems(page) {
    return page.locator('#health-problems li').allTextContents();
  }

  // Each rendered row's name and mark ('' for none), in list order.
  function marks(page) {
    return page.locator('#user-list .user-row').evaluateAll((rows) => rows.map((row) => {
      const mark = row.querySelector('.row-mark');
      return [row.querySelector('.user-name').textContent, mark.hidden ? '' : mark.textContent,
        row.classList.contains('is-affected')];
    }));
  }

  test('sums up the file above the list, marks the affected rows and shows only them on request', async () => {
    writeUsersFile([`alice:${APR1}`, 'bob:lSEekbSYBQaDI', 'carol:{SHA}GpHWL3ymc5liWkNopqtdSjuqYHM=', `carol:${APR1}`,
      'broken line', 'dave:secret', `erin:${BCRYPT}`, 'frank:lSEekbSYBQaDI', 'frank:pw']);
    await openPage(page);
    await eventually(async () => assert.deepEqual(await figures(page),
      { users: '8', weak: '5', duplicates: '2', unreadable: '1', 'new-hash': 'md5 (htpasswd 기본값)' }));
    assert.deepEqual(await problems(page), [HEALTH.weak('md5'), HEALTH.duplicates, HEALTH.unreadable]);
    // The summary stands above the list.
    const [summary, list] = await Promise.all([page.locator('#file-health').boundingBox(), page.locator('#user-list').boundingBox()]);
    assert.ok(summary.y + summary.height <= list.y, 'the summary is above the list');
    await eventually(async () => assert.deepEqual(await marks(page), [
      ['alice', '', false],
      ['bob', '약한 해시 · crypt', true],
      ['carol', '약한 해시 · {SHA} · 중복 2줄', true],
      ['carol', '약한 해시 · {SHA} · 중복 2줄', true],
      ['broken line', '', false],
      ['dave', '약한 해시 · 평문', true],
      ['erin', '', false],
      ['frank', '약한 해시 · crypt, 평문 · 중복 2줄', true],
      ['frank', '약한 해시 · crypt, 평문 · 중복 2줄', true],
    ]));

    const onlyAffected = page.getByRole('button', { name: '문제 있는 사용자만 보기' });
    await onlyAffected.click();
    await expectNames(page, ['bob', 'carol', 'carol', 'dave', 'frank', 'frank']);
    assert.equal(await page.locator('#user-count').textContent(), '9명 중 6명');
    assert.equal(await page.getAttribute('#affected-only', 'aria-pressed'), 'true');
    // Together with the name filter.
    await page.fill('#filter', 'CAR');
    await expectNames(page, ['carol', 'carol']);
    await page.fill('#filter', '');
    await page.getByRole('button', { name: '모든 사용자 보기' }).click();
    await expectNames(page, ['alice', 'bob', 'carol', 'carol', 'broken line', 'dave', 'erin', 'frank', 'frank']);
    assert.equal(await page.locator('#user-count').textContent(), '9명');
  });

  test('says so when nothing is wrong, and offers no filter then', async () => {
    writeUsersFile([`alice:${APR1}`, '', '# a comment', `erin:${BCRYPT}`]);
    await openPage(page);
    await eventually(async () => assert.deepEqual(await problems(page), [HEALTH.healthy]));
    assert.deepEqual(await figures(page), { users: '2', weak: '0', duplicates: '0', unreadable: '0', 'new-hash': 'md5 (htpasswd 기본값)' });
    assert.ok(await page.locator('#affected-only').isHidden());
    assert.deepEqual((await marks(page)).map(([, mark]) => mark), ['', '']);
  });

  test("changing a weak user's password re-hashes it with the chosen hash, and the summary follows", async () => {
    // A service of its own that hashes new passwords with bcrypt.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-page-bcrypt-'));
    const file = path.join(dir, 'users.htpasswd');
    fs.copyFileSync(PAGE, path.join(dir, 'index.html'));
    fs.writeFileSync(file, `alice:${BCRYPT}\nbob:lSEekbSYBQaDI\ncarol:{SHA}GpHWL3ymc5liWkNopqtdSjuqYHM=\n`);
    const own = await startService(serviceBinary(), dir, { passwordHash: 'bcrypt', hashCost: 4 });
    try {
      await page.goto(`${own.origin}/`);
      await waitForListing(page);
      await eventually(async () => assert.deepEqual(await figures(page),
        { users: '3', weak: '2', duplicates: '0', unreadable: '0', 'new-hash': 'bcrypt (비용 4)' }));
      assert.deepEqual(await problems(page), [HEALTH.weak('bcrypt')]);

      await page.getByRole('button', { name: '문제 있는 사용자만 보기' }).click();
      await expectNames(page, ['bob', 'carol']);
      await page.getByRole('button', { name: 'bob 비밀번호 변경' }).click();
      await page.fill('#password', 'a much better secret');
      await page.fill('#password-confirm', 'a much better secret');
      await page.getByRole('button', { name: '비밀번호 변경', exact: true }).click();
      await expectMessage(page, 'success', TEXT.added);

      await eventually(async () => assert.deepEqual(await figures(page),
        { users: '3', weak: '1', duplicates: '0', unreadable: '0', 'new-hash': 'bcrypt (비용 4)' }));
      // bob has left the affected users; carol is still marked.
      await expectNames(page, ['carol']);
      await page.getByRole('button', { name: '모든 사용자 보기' }).click();
      await eventually(async () => assert.deepEqual(await marks(page),
        [['alice', '', false], ['bob', '', false], ['carol', '약한 해시 · {SHA}', true]]));
      const lines = fs.readFileSync(file, 'utf8').split('\n').filter((line) => line.startsWith('bob:'));
      assert.equal(lines.length, 1);
      assert.ok(lines[0].startsWith('bob:$2y$04$'), lines[0]);
      const check = spawnSync('htpasswd', ['-v', '-i', file, 'bob'], { input: 'a much better secret', encoding: 'utf8' });
      assert.equal(check.status, 0, check.stderr);
    } finally {
      await stopService(own);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('the list does not wait for the summary, nor fail with it', async () => {
    writeUsersFile([`alice:${APR1}`, 'bob:secret']);
    const held = await holdRequests(page, 'GET', '**/api/password-file');
    await openPage(page);
    await held.arrived;
    assert.deepEqual(await listedNames(page), ['alice', 'bob']);
    assert.ok(await page.locator('#file-health').isHidden());
    held.release();
    await eventually(async () => assert.equal(await page.locator('#health-weak').textContent(), '1'));
    assert.ok(await page.locator('#file-health').isVisible());

    // A failed report leaves the list as it is and says so in one line.
    await page.unroute('**/api/password-file');
    await page.route('**/api/password-file', (route) => route.fulfill({ status: 500, body: '사용자 파일을 스캔할 수 없습니다.\n' }));
    await page.getByRole('button', { name: '새로 고침' }).click();
    await eventually(async () => assert.equal(await page.locator('#health-error').textContent(), '비밀번호 파일의 상태를 불러오지 못했습니다.'));
    assert.ok(await page.locator('#file-health').isHidden());
    assert.deepEqual(await listedNames(page), ['alice', 'bob']);
  });
});

describe('a long list', () => {
  // Enough names that only a small part of the list can be in the page at once.
  const LONG = 20000;
  const longNames = Array.from({ length: LONG }, (_, i) => `user-${String(i + 1).padStart(5, '0')}`);

  // The rows in the page, in document order, with where they stand on screen.
  function renderedRows(page) {
    return page.locator('#user-list .user-row').evaluateAll((rows) => rows.map((row) => {
      const box = row.getBoundingClientRect();
      return {
        name: row.querySelector('.user-name').textContent,
        position: Number(row.getAttribute('aria-posinset')),
        size: Number(row.getAttribute('aria-setsize')),
        top: box.top,
        bottom: box.bottom,
        onScreen: box.bottom > 0 && box.top < innerHeight,
      };
    }));
  }

  // The rendered rows are consecutive entries of `expected`, each naming its place
  // in it, stacked without gaps or overlaps, and (unless the list is out of sight)
  // some of them are on screen.
  async function expectWindowOf(page, expected, { inSight = true } = {}) {
    await eventually(async () => {
      const rows = await renderedRows(page);
      assert.ok(rows.length > 0 && rows.length < 200, `${rows.length} rows in the page`);
      rows.forEach((row, i) => {
        assert.equal(row.size, expected.length, 'each row knows the size of the list');
        assert.equal(row.position, rows[0].position + i, 'the rows are consecutive');
        assert.equal(row.name, expected[row.position - 1], `row ${row.position}`);
        if (i > 0) assert.ok(Math.abs(row.top - rows[i - 1].bottom) < 1, `row ${row.position} starts where the one before ends`);
      });
      if (inSight) assert.ok(rows.some((row) => row.onScreen), 'some rows are on screen');
    });
    return renderedRows(page);
  }

  // More than any row on a desktop screen is high, in px.
  const ROW_HEIGHT_BOUND = 80;
  const listHeight = (page) => page.locator('#user-list').evaluate((list) => list.getBoundingClientRect().height);

  async function scrollTo(page, where) {
    await page.evaluate((where) => {
      const list = document.getElementById('user-list');
      const top = list.getBoundingClientRect().top + scrollY;
      scrollTo(0, where === 'end' ? document.documentElement.scrollHeight : top + where * list.offsetHeight);
    }, where);
  }

  const layouts = [
    { label: 'a desktop screen', viewport: { width: 1200, height: 760 }, names: longNames },
    // Every seventh name is long enough to wrap, so rows differ in height.
    { label: 'a phone with names that wrap', viewport: { width: 360, height: 740 }, mobile: true,
      names: longNames.map((name, i) => (i % 7 === 3 ? `${name}-with-a-name-far-too-long-for-one-line-of-a-phone` : name)) },
  ];
  for (const { label, viewport, mobile = false, names } of layouts) {
    test(`scrolls through every row on ${label}, down to the last user`, async () => {
      await context.close();
      await newPage({ viewport, isMobile: mobile, hasTouch: mobile });
      writeUsersFile(names.map((name) => `${name}:x`));
      await openPage(page);
      assert.equal(await page.locator('#user-count').textContent(), `${LONG}명`);
      assert.equal(await page.getAttribute('#user-list', 'aria-labelledby'), 'list-title');
      assert.equal(await page.locator('#user-list').evaluate((list) => list.tagName), 'UL', 'the list is a list');
      // On a phone the list starts below the form, out of sight.
      assert.equal((await expectWindowOf(page, names, { inSight: !mobile }))[0].position, 1, 'the list starts at its first row');

      await scrollTo(page, 0.5);
      const middle = await expectWindowOf(page, names);
      assert.ok(middle[0].position > LONG * 0.4 && middle[0].position < LONG * 0.6, `the middle shows row ${middle[0].position}`);

      await scrollTo(page, 'end');
      await eventually(async () => {
        const rows = await expectWindowOf(page, names);
        assert.equal(rows.at(-1).position, LONG);
        assert.ok(rows.at(-1).onScreen, 'the last user is on screen');
      });
      assert.ok(await page.getByRole('button', { name: `${names.at(-1)} 삭제` }).isVisible());
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.ok(overflow <= 0, `the page is ${overflow}px wider than the screen`);
    });
  }

  test('filters a long list to the matching rows and counts them', async () => {
    writeUsersFile(longNames.map((name) => `${name}:x`));
    await openPage(page);
    const cases = [
      { filter: 'user-1999', names: longNames.filter((name) => name.includes('user-1999')) },
      { filter: '7', names: longNames.filter((name) => name.includes('7')) },
      { filter: '77', names: longNames.filter((name) => name.includes('77')) },
      { filter: 'USER-0000', names: longNames.slice(0, 9) },
      { filter: 'user-2', names: ['user-20000'] },
      { filter: 'user-3', names: [], noMatch: true },
      { filter: '', names: longNames },
    ];
    for (const { filter, names, noMatch = false } of cases) {
      await page.fill('#filter', filter);
      const count = filter === '' ? `${LONG}명` : `${LONG}명 중 ${names.length}명`;
      assert.equal(await page.locator('#user-count').textContent(), count, `filter ${JSON.stringify(filter)}`);
      assert.equal(await page.locator('#list-no-match').isVisible(), noMatch, `filter ${JSON.stringify(filter)}`);
      if (noMatch) {
        assert.deepEqual(await listedNames(page), []);
        continue;
      }
      const rows = await expectWindowOf(page, names);
      assert.equal(rows[0].position, 1, `filter ${JSON.stringify(filter)} starts at its first match`);
      if (names.length < 20) assert.deepEqual(await listedNames(page), names, 'a short result is there whole');
    }
    // Far down a filtered list, and back to everything.
    await page.fill('#filter', '7');
    await scrollTo(page, 'end');
    const matches = longNames.filter((name) => name.includes('7'));
    await eventually(async () => assert.equal((await expectWindowOf(page, matches)).at(-1).name, matches.at(-1)));
    await page.press('#filter', 'Escape');
    assert.equal(await page.locator('#user-count').textContent(), `${LONG}명`);
    await expectWindowOf(page, longNames);
  });

  // The page's height follows a new filter a moment later (the keystroke's own frame
  // only repaints the rows); a key that scrolls the page must find it already right.
  test("the page takes the filtered list's length, at once for End", async () => {
    writeUsersFile(longNames.map((name) => `${name}:x`));
    await openPage(page);
    const matches = longNames.filter((name) => name.includes('7'));
    // From a few rows to thousands: End goes to the last of the thousands.
    await page.fill('#filter', '777');
    const few = longNames.filter((name) => name.includes('777')).length;
    await eventually(async () => assert.ok(await listHeight(page) < few * ROW_HEIGHT_BOUND, 'the list is as long as its few rows'));
    await page.fill('#filter', '7');
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('End');
    await eventually(async () => {
      const rows = await expectWindowOf(page, matches);
      assert.equal(rows.at(-1).position, matches.length);
      assert.ok(rows.at(-1).onScreen, 'the last match is on screen');
    });

    // Left alone after typing, the list ends up as long as its rows.
    await page.keyboard.press('Home');
    await page.fill('#filter', '77');
    const fewer = longNames.filter((name) => name.includes('77'));
    await eventually(async () => {
      const height = await listHeight(page);
      assert.ok(height < fewer.length * ROW_HEIGHT_BOUND, `${height}px for ${fewer.length} rows`);
    });
    await expectWindowOf(page, fewer);
  });

  test('changes a password and removes a user from far down the list', async () => {
    writeUsersFile(longNames.map((name) => `${name}:x`));
    addWithTool('last-one', 'old-secret');
    const names = [...longNames, 'last-one'];
    await openPage(page);
    await scrollTo(page, 'end');

    await page.getByRole('button', { name: 'last-one 비밀번호 변경' }).click();
    assert.equal(await page.inputValue('#username'), 'last-one');
    assert.equal(await focusedId(page), 'password');
    assert.equal(await page.locator('#username-hint').textContent(), TEXT.nameExisting);
    await fillForm(page, { name: 'last-one', password: 'new-secret' });
    await page.press('#password-confirm', 'Enter');
    await expectMessage(page, 'success', TEXT.added);
    assert.ok(passwordMatches('last-one', 'new-secret'));

    await scrollTo(page, 'end');
    const target = longNames.at(-2);
    await page.getByRole('button', { name: `${target} 삭제` }).click();
    assert.equal(await page.locator('#remove-name').textContent(), target);
    await page.locator('#remove-dialog').getByRole('button', { name: '삭제' }).click();
    await expectMessage(page, 'success', TEXT.removed(target));
    const left = names.filter((name) => name !== target);
    await eventually(async () => assert.equal(await page.locator('#user-count').textContent(), `${left.length}명`));
    assert.deepEqual(fileNames(), left);
    assert.equal(await focusedId(page), 'user-list-section');
    await expectWindowOf(page, left);
  });

  test('the keyboard walks through rows past the ones first in the page', async () => {
    writeUsersFile(longNames.map((name) => `${name}:x`));
    await openPage(page);
    const firstRendered = (await renderedRows(page)).length;
    // No animation frames while walking: a Tab may come before the next frame, and
    // the row it reaches must still bring the one after it.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    await page.focus('#filter');
    const steps = firstRendered + 10;
    for (let row = 0; row < steps; row++) {
      for (const action of ['비밀번호 변경', '삭제']) {
        await page.keyboard.press('Tab');
        assert.equal(await focusedLabel(page), `${longNames[row]} ${action}`, `Tab ${2 * row + 1} in the list`);
      }
    }
    assert.ok(await page.evaluate(() => {
      const box = document.activeElement.getBoundingClientRect();
      return box.top >= 0 && box.bottom <= innerHeight;
    }), 'the focused row is on screen');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedLabel(page), `${longNames[steps - 1]} 비밀번호 변경`);

    // The row's actions work from the keyboard as anywhere else.
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#remove-name').textContent(), longNames[steps - 1]);
    await page.keyboard.press('Escape');
    assert.equal(await focusedLabel(page), `${longNames[steps - 1]} 삭제`);

    // Scrolling the focused row out of the page leaves the focus on the list, not on the page body.
    await page.clock.resume();
    await scrollTo(page, 'end');
    await eventually(async () => assert.equal(await focusedId(page), 'user-list-section'));
  });
});

describe('keyboard, small screens and colour schemes', () => {
  test('a user can be added with the keyboard alone, in reading order', async () => {
    await openPage(page);
    await page.keyboard.press('Tab');
    assert.equal(await focusedLabel(page), '사용자 목록으로 건너뛰기');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'username');
    await page.keyboard.type('kim');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'password');
    await page.keyboard.type('k-secret');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'toggle-password');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'password-confirm');
    await page.keyboard.type('k-secret');
    await page.keyboard.press('Enter');
    await expectMessage(page, 'success', TEXT.added);
    await expectNames(page, ['kim']);
    assert.ok(passwordMatches('kim', 'k-secret'));
  });

  test('closing a message by keyboard hands the focus back', async () => {
    await openPage(page);
    await fillForm(page, { name: 'bad name', password: 'pw' });
    await page.press('#password-confirm', 'Enter');
    await expectMessage(page, 'error', TEXT.badName);
    // With an empty list the message's close button comes right after the filter.
    await page.focus('#filter');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'dismiss-message');
    await page.keyboard.press('Enter');
    assert.ok(await page.locator('#toast').evaluate((toast) => !toast.classList.contains('is-shown')));
    assert.equal(await page.locator('#message').textContent(), '');
    assert.equal(await focusedId(page), 'filter');
  });

  test('every control has a name a screen reader can announce', async () => {
    writeUsersFile(['alice:x']);
    await openPage(page);
    const unnamed = await page.evaluate(() => [...document.querySelectorAll('input, button')]
      .filter((element) => !element.closest('[hidden]') && !element.hidden)
      .filter((element) => {
        const labelled = element.labels?.length > 0 || element.getAttribute('aria-label') || element.getAttribute('aria-labelledby');
        return !labelled && element.textContent.trim() === '';
      })
      .map((element) => element.outerHTML));
    assert.deepEqual(unnamed, []);
    assert.equal(await page.getAttribute('#message', 'role'), 'status');
    assert.equal(await page.getAttribute('html', 'lang'), 'ko');
  });

  test('fits a phone-sized screen without sideways scrolling', async () => {
    await context.close();
    await newPage({ viewport: { width: 360, height: 740 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
    writeUsersFile(['alice:x', 'a_rather_long_user_name_for_a_small_screen:x', 'bob:y']);
    await openPage(page);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `the page is ${overflow}px wider than the screen`);
    await page.screenshot({ path: path.join(ARTIFACTS, 'admin-page-phone.png'), fullPage: true, animations: 'disabled' });
  });

  const schemes = [
    { colorScheme: 'light', file: 'admin-page.png', dark: false },
    { colorScheme: 'dark', file: 'admin-page-dark.png', dark: true },
  ];
  for (const { colorScheme, file, dark } of schemes) {
    test(`follows the ${colorScheme} colour scheme (screenshot ${file})`, async () => {
      await context.close();
      await newPage({ colorScheme, viewport: { width: 1200, height: 760 } });
      addWithTool('alice', 'a');
      addWithTool('bob_admin', 'b');
      addWithTool('carol-ops', 'c');
      addWithTool('deploy', 'd');
      await openPage(page);
      await page.getByRole('button', { name: 'bob_admin 비밀번호 변경' }).click();
      await page.getByRole('button', { name: '강력한 비밀번호 만들기' }).click();
      await expectMessage(page, 'info', await page.locator('#message').textContent());
      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      const [r, g, b] = background.match(/\d+/g).map(Number);
      const luminance = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
      assert.equal(luminance < 0.5, dark, `background ${background} under ${colorScheme}`);
      await page.screenshot({ path: path.join(ARTIFACTS, file), fullPage: true, animations: 'disabled' });
    });
  }
});

describe('other sites', () => {
  // A page of another origin that frames the admin page (to lead a click on
  // "삭제" through an invisible frame) gets nothing rendered in the frame.
  // The framing page is served from another port on loopback, so the browser
  // sees a different origin in the same address space.
  test('a page of another origin cannot show the admin page in a frame', async () => {
    addWithTool('alice', 'a');
    const http = await import('node:http');
    const foreign = http.createServer((request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(`<!doctype html><title>other site</title><iframe id="victim" src="${service.origin}/"></iframe>`);
    });
    await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
    try {
      const framedReply = page.waitForResponse((response) => response.url() === `${service.origin}/`);
      await page.goto(`http://127.0.0.1:${foreign.address().port}/`);
      const reply = await framedReply;
      assert.equal(reply.status(), 200, 'the service did answer the frame\'s request');
      assert.equal(reply.headers()['x-frame-options'], 'DENY');
      assert.equal(reply.headers()['content-security-policy'], "frame-ancestors 'none'");

      // Wait until the frame has a document of its own, then look inside it:
      // the browser has put its own error document in place of the page.
      const frame = await eventually(() => {
        const found = page.frames().find((candidate) => candidate !== page.mainFrame());
        assert.ok(found, 'the foreign page has its frame');
        assert.ok(!['', 'about:blank'].includes(found.url()), 'the frame has its document');
        return found;
      });
      const rendered = await frame.evaluate(() => Boolean(document.getElementById('user-list'))).catch(() => false);
      assert.equal(rendered, false, 'the admin page was rendered inside the foreign frame');
      assert.ok(!frame.url().startsWith(service.origin), `the frame shows ${frame.url()}`);
    } finally {
      await new Promise((resolve) => foreign.close(resolve));
    }
  });
});
