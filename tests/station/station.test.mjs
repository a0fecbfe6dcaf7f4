// The live station page in a real headless Chromium: runs started from the
// page, their progress, verdicts and the board's history, and bad requests.
// Usage: node station.test.mjs ZAVRUN CHROMIUM WORKDIR [SCREENSHOT_DIR]
import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:net';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [zavrun, chromium, work, shots] = process.argv.slice(2);
const token = 'a-station-token-of-32-characters';

function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Starts `zavrun serve` and waits for its "station page on" line.
async function serve(name, extra = []) {
  const port = await freePort();
  const child = spawn(zavrun, ['serve', '--db', path.join(work, name + '.db'), '--station', 'bench-1',
                               '--port', String(port), ...extra]);
  await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => { out += d; if (out.includes('station page on')) resolve(); });
    child.on('exit', (code) => reject(new Error('zavrun serve exited ' + code)));
  });
  return { child, base: `http://127.0.0.1:${port}` };
}

async function post(base, fields) {
  return fetch(base + '/start', { method: 'POST', redirect: 'manual', body: new URLSearchParams(fields) });
}

const browser = await puppeteer.launch({
  executablePath: chromium,
  userDataDir: path.join(work, 'profile'),
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const startDay = new Date().toISOString().slice(0, 10);
const { child, base } = await serve('station');
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 700 });

  // A healthy board from the form: every test's progress arrives, then PASS.
  await page.goto(base + '/');
  await page.type('#serial', 'KEB-0001');
  await page.type('#operator', 'Ann');
  await page.select('#profile', 'healthy');
  const [live] = await Promise.all([page.waitForNavigation(), page.click('#start')]);
  assert.match(live.url(), /\/live\/KEB-0001$/);
  await page.waitForSelector('#verdict');
  assert.equal(await page.$eval('#verdict', (e) => e.textContent), 'PASS');
  assert.equal(await page.$('#failed'), null);

  // The live page shows each test as it starts: follow a second run's
  // stream and keep what it showed before it moved on.
  const watcher = await browser.newPage();
  await watcher.goto(base + '/');
  await watcher.evaluateOnNewDocument(() => {
    window.addEventListener('DOMContentLoaded', () => {
      new MutationObserver(() => {
        sessionStorage.setItem('seen', String(document.querySelectorAll('#progress li').length));
        sessionStorage.setItem('first', document.querySelector('#progress li')?.textContent ?? '');
      }).observe(document.body, { childList: true, subtree: true });
    });
  });
  await watcher.type('#serial', 'KEB-0002');
  await watcher.type('#operator', 'Bob');
  await watcher.select('#profile', 'atwd_a_bit9_stuck_high');
  await Promise.all([watcher.waitForNavigation(), watcher.click('#start')]);
  await watcher.waitForSelector('#verdict', { timeout: 120000 });
  const seen = Number(await watcher.evaluate(() => sessionStorage.getItem('seen')));
  const first = await watcher.evaluate(() => sessionStorage.getItem('first'));
  assert.ok(seen > 1, 'progress events seen: ' + seen);
  assert.match(first, /^1\/\d+ \w+/);

  // A failing fault profile: a FAIL banner with the failed outputs.
  assert.equal(await watcher.$eval('#verdict', (e) => e.textContent), 'FAIL');
  const failed = await watcher.$eval('#failed', (e) => e.textContent);
  assert.match(failed, /wave_rest/);
  assert.match(failed, /FAILED/);
  await Promise.all([watcher.waitForNavigation(), watcher.click('#report')]);
  assert.match(await watcher.content(), /wave_rest/);

  // A second start for a board whose suite runs is refused; the page that
  // watched the run closing loses nothing: the run is stored.
  const [a, b] = await Promise.all([
    post(base, { serial: 'KEB-0003', operator: 'Cy', profile: 'healthy' }),
    post(base, { serial: 'KEB-0003', operator: 'Cy', profile: 'healthy' }),
  ]);
  const statuses = [a.status, b.status].sort();
  assert.deepEqual(statuses, [303, 409]);
  const refusal = a.status === 409 ? await a.text() : await b.text();
  assert.match(refusal, /board KEB-0003 is already running a suite/);
  const leaving = await browser.newPage();
  await leaving.goto(base + '/live/KEB-0003');
  await leaving.close();
  const stream = await fetch(base + '/events/KEB-0003');
  assert.match(await stream.text(), /event: verdict\ndata: PASS \d+/);

  // The board's history lists its run; the station page counts today's yield.
  await page.goto(base + '/boards/KEB-0002');
  assert.match(await page.$eval('#history', (e) => e.textContent), /Bob.*atwd_a_bit9_stuck_high.*FAIL/s);
  await page.goto(base + '/');
  // Today is UTC's: a test that crossed midnight has its runs on two days.
  if (new Date().toISOString().slice(0, 10) === startDay)
    assert.equal(await page.$eval('#yield', (e) => e.textContent), '2 of 3 suites passed (66 % yield)');
  if (shots) {
    await page.screenshot({ path: path.join(shots, 'station.png'), fullPage: true });
    await page.goto(base + '/boards/KEB-0002');
    await page.screenshot({ path: path.join(shots, 'board.png'), fullPage: true });
  }

  // Bad requests: a clear 4xx and nothing stored or started.
  const before = await (await fetch(base + '/')).text();
  for (const [what, request, status, message] of [
    ['unknown serial', () => fetch(base + '/boards/KEB-9999'), 404, /no runs of board KEB-9999/],
    ['malformed serial', () => post(base, { serial: 'KEB 1', operator: 'Ann', profile: 'healthy' }), 400, /serial/],
    ['empty serial', () => post(base, { serial: '', operator: 'Ann', profile: 'healthy' }), 400, /serial/],
    ['bad profile', () => post(base, { serial: 'KEB-0004', operator: 'Ann', profile: 'no_such' }), 400,
     /unknown fault profile "no_such"/],
    ['no run', () => fetch(base + '/live/KEB-0004'), 404, /no run of board KEB-0004/],
    ['unknown run', () => fetch(base + '/runs/999'), 404, /999/],
  ]) {
    const response = await request();
    assert.equal(response.status, status, what);
    assert.match(await response.text(), message, what);
  }
  assert.equal(await (await fetch(base + '/')).text(), before);
} finally {
  child.kill();
}

// Served with a token: refused without it or with a wrong one, accepted with it.
const guarded = await serve('guarded', ['--token', token]);
try {
  for (const [what, url, status, message] of [
    ['missing token', '/', 401, /needs its token/],
    ['wrong token', '/?token=' + 'x'.repeat(token.length), 401, /wrong token/],
  ]) {
    const response = await fetch(guarded.base + url);
    assert.equal(response.status, status, what);
    assert.match(await response.text(), message, what);
  }
  const refused = await fetch(guarded.base + '/start', {
    method: 'POST', redirect: 'manual', body: new URLSearchParams({ serial: 'KEB-0005', operator: 'Ann', profile: 'healthy' }),
  });
  assert.equal(refused.status, 401);
  const page = await browser.newPage();
  await page.goto(guarded.base + '/?token=' + token);
  await page.type('#serial', 'KEB-0005');
  await page.type('#operator', 'Ann');
  await Promise.all([page.waitForNavigation(), page.click('#start')]);
  await page.waitForSelector('#verdict');
  assert.equal(await page.$eval('#verdict', (e) => e.textContent), 'PASS');
  assert.equal((await fetch(guarded.base + '/boards/KEB-0005')).status, 401);
} finally {
  guarded.child.kill();
  await browser.close();
}
// Options that cannot serve: status 2 with what is wrong, nothing served
// and no store created.
for (const [what, args, message] of [
  ['no store', ['--port', '1'], /give --db or set ZAVRUN_DB/],
  ['off loopback without a token', ['--address', '0.0.0.0'], /needs a token: give --token or --token-file/],
  ['short token', ['--token', 'short'], /at least 16 characters/],
  ['two tokens', ['--token', token, '--token-file', path.join(work, 'none')], /give one/],
  ['unreadable token file', ['--token-file', path.join(work, 'none')], /cannot read the token/],
  ['bad port', ['--port', '70000'], /--port must be 1 to 65535/],
  ['a positional', ['extra'], /usage: zavrun serve/],
]) {
  const db = path.join(work, 'refused.db');
  const withDb = what === 'no store' ? args : [...args, '--db', db];
  const result = spawnSync(zavrun, ['serve', ...withDb], { encoding: 'utf8', env: { ...process.env, ZAVRUN_DB: '' } });
  assert.equal(result.status, 2, what);
  assert.match(result.stderr, message, what);
  assert.equal(existsSync(db), false, what);
}
console.log('station page: all checks passed');
