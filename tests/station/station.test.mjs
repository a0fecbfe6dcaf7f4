// The live station page in a real headless Chromium: runs of a plan picked
// on the page, on the virtual board and over the link, their progress,
// verdicts, the board's history, each limit's margins, and bad requests.
// The link run goes through a real chain (lyndev_sim's virtual module
// running zavagent, sockrelay in front) where this machine has FUSE.
// Usage: node station.test.mjs ZAVRUN CHROMIUM WORKDIR [SCREENSHOT_DIR]
import { spawn, spawnSync } from 'node:child_process';
import { connect, createServer } from 'node:net';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const [zavrun, chromium, work, shots] = process.argv.slice(2);
const token = 'a-station-token-of-32-characters';
const bin = path.dirname(path.resolve(zavrun));
const keyFile = path.join(work, 'station.key');
writeFileSync(keyFile, 'the station page test\'s station key', { mode: 0o600 });
process.env.ZAV_STATION_KEY_FILE = keyFile;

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

// A start request; the plan, board and profile are the form's defaults
// unless given.
async function post(base, fields) {
  const body = new URLSearchParams({ plan: 'default', board: 'sim', profile: 'healthy', ...fields });
  return fetch(base + '/start', { method: 'POST', redirect: 'manual', body });
}

// Waits until `check` holds, polling.
async function until(check, what) {
  for (let i = 0; i < 600; i++) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('gave up waiting for ' + what);
}

function listening(port) {
  return new Promise((resolve) => {
    const s = connect(port, '127.0.0.1', () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

// The chain a link run goes through: lyndev_sim with its virtual module
// running zavagent, and sockrelay in front; only why where this machine
// cannot mount the simulated device.
async function openChain() {
  const lyndev = path.join(bin, 'lyndev_sim'), relay = path.join(bin, 'sockrelay');
  if (!existsSync(lyndev) || !existsSync(relay) || !existsSync('/dev/fuse'))
    return { why: 'lyndev_sim, sockrelay or /dev/fuse is missing' };
  const mnt = path.join(work, 'mnt');
  mkdirSync(mnt, { recursive: true });
  const sim = spawn(lyndev, ['--module=zavagent', mnt], { cwd: work, stdio: 'ignore' });
  const ended = new Promise((resolve) => sim.on('exit', resolve));
  const up = await Promise.race([
    until(() => existsSync(path.join(mnt, 'lyn0')), 'the simulated device').then(() => true),
    ended.then(() => false),
  ]);
  if (!up) return { why: 'lyndev_sim could not mount the simulated device here' };
  const port = await freePort();
  const relayProcess = spawn(relay, ['-p', String(port), path.join(mnt, 'lyn0')], { cwd: work, stdio: 'ignore' });
  const close = async () => {
    relayProcess.kill();
    sim.kill();
    await ended;
  };
  await until(() => listening(port), 'sockrelay').catch(async (e) => { await close(); throw e; });
  return { board: `link:127.0.0.1:${port}`, close };
}

// The margins the station page shows for one limit: each with its run.
async function marginsOf(page, instance, output) {
  return page.$$eval('#margins tr', (rows, instance, output) => {
    const row = rows.find((r) => r.dataset.test === instance && r.dataset.output === output);
    if (!row) return null;
    return {
      margins: [...row.querySelectorAll('.recent span')].map((s) => [Number(s.title.slice(4)), s.textContent]),
      least: row.querySelector('.least').textContent,
      leastClass: row.querySelector('.least').className,
    };
  }, instance, output);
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
  assert.equal(await page.$eval('#plan', (e) => e.value), 'default');
  assert.equal(await page.$eval('#board', (e) => e.value), 'sim');
  const [live] = await Promise.all([page.waitForNavigation(), page.click('#start')]);
  assert.match(live.url(), /\/live\/KEB-0001$/);
  await page.waitForSelector('#verdict');
  assert.equal(await page.$eval('#verdict', (e) => e.textContent), 'PASS');
  assert.equal(await page.$eval('#context', (e) => e.textContent), 'plan default on the virtual board');
  assert.equal(await page.$('#failed'), null);

  // The live page shows each instance of the plan picked as it starts:
  // follow a second run's stream and keep what it showed before it moved on.
  const watcher = await browser.newPage();
  await watcher.goto(base + '/');
  await watcher.evaluateOnNewDocument(() => {
    window.addEventListener('DOMContentLoaded', () => {
      new MutationObserver(() => {
        const items = [...document.querySelectorAll('#progress li')].map((li) => li.textContent);
        sessionStorage.setItem('seen', JSON.stringify(items));
      }).observe(document.body, { childList: true, subtree: true });
    });
  });
  await watcher.type('#serial', 'KEB-0002');
  await watcher.type('#operator', 'Bob');
  await watcher.select('#profile', 'atwd_a_bit9_stuck_high');
  await watcher.select('#plan', 'production');
  await Promise.all([watcher.waitForNavigation(), watcher.click('#start')]);
  await watcher.waitForSelector('#verdict', { timeout: 120000 });
  const seen = JSON.parse(await watcher.evaluate(() => sessionStorage.getItem('seen')));
  assert.ok(seen.length > 1, 'progress events seen: ' + seen.length);
  assert.match(seen[0], /^1\/\d+ \w+/);
  assert.ok(seen.some((s) => /^\d+\/\d+ wave_floor\.b\.ch1$/.test(s)), 'the production plan\'s instances: ' + seen);
  assert.equal(await watcher.$eval('#context', (e) => e.textContent), 'plan production on the virtual board');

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

  // The virtual board runs one suite at a time, whichever board's.
  const pair = await Promise.all([post(base, { serial: 'KEB-0006', operator: 'Di' }),
                                  post(base, { serial: 'KEB-0007', operator: 'Di' })]);
  assert.deepEqual(pair.map((r) => r.status).sort(), [303, 409]);
  const busy = pair.find((r) => r.status === 409);
  assert.match(await busy.text(), /^the virtual board is running the suite of board KEB-000[67]: wait for its verdict/);
  const ran = pair[0].status === 303 ? 'KEB-0006' : 'KEB-0007';
  assert.match(await (await fetch(base + '/events/' + ran)).text(), /event: verdict\ndata: PASS \d+/);
  let suites = 4, passed = 3;

  // A link that does not answer: its error on the page, nothing stored.
  // (The first page takes clicks again once it is in front.)
  const deadPort = await freePort();
  await page.bringToFront();
  await page.goto(base + '/');
  await page.type('#serial', 'KEB-0008');
  await page.type('#operator', 'Ed');
  await page.$eval('#board', (e) => { e.value = ''; });
  await page.type('#board', `link:127.0.0.1:${deadPort}`);
  await Promise.all([page.waitForNavigation(), page.click('#start')]);
  await page.waitForFunction(() => document.getElementById('state').textContent !== 'running');
  assert.equal(await page.$eval('#state', (e) => e.textContent),
               `the suite was not run to its end or not stored: link:127.0.0.1:${deadPort}: ` +
               `127.0.0.1:${deadPort}: connect: Connection refused`);
  assert.equal((await fetch(base + '/boards/KEB-0008')).status, 404);

  // A plan over a link that answers: the real chain.
  const chain = await openChain();
  if (chain.board) {
    try {
      await page.goto(base + '/');
      await page.type('#serial', 'KEB-0009');
      await page.type('#operator', 'Fay');
      await page.select('#plan', 'production');
      await page.$eval('#board', (e) => { e.value = ''; });
      await page.type('#board', chain.board);
      await Promise.all([page.waitForNavigation(), page.click('#start')]);
      await page.waitForSelector('#verdict', { timeout: 120000 });
      assert.equal(await page.$eval('#verdict', (e) => e.textContent), 'PASS');
      assert.equal(await page.$eval('#context', (e) => e.textContent), 'plan production on ' + chain.board);
      await page.goto(base + '/boards/KEB-0009');
      assert.match(await page.$eval('#history', (e) => e.textContent), new RegExp('Fay.*production.*' + chain.board));
      suites++;
      passed++;
    } finally {
      await chain.close();
    }
  } else {
    console.log('the link run through the chain is left out: ' + chain.why);
  }

  // The board's history lists its run; the station page counts today's yield.
  await page.goto(base + '/boards/KEB-0002');
  assert.match(await page.$eval('#history', (e) => e.textContent), /Bob.*production.*atwd_a_bit9_stuck_high.*FAIL/s);
  await page.goto(base + '/');
  // Today is UTC's: a test that crossed midnight has its runs on two days.
  if (new Date().toISOString().slice(0, 10) === startDay)
    assert.equal(await page.$eval('#yield', (e) => e.textContent),
                 `${passed} of ${suites} suites passed (${Math.floor((passed * 100) / suites)} % yield)`);

  // Each limit's margins over the station's suites: those of instance
  // wave_rest are the store's, run by run (its first result in each run),
  // the fault run's beyond the limit.
  const rest = await marginsOf(page, 'wave_rest', 'wave_rest_mean');
  const history = spawnSync(zavrun, ['history', '--db', path.join(work, 'station.db'), '--test', 'wave_rest',
                                     '--output', 'wave_rest_mean', '--json'], { encoding: 'utf8' });
  assert.equal(history.status, 0, history.stderr);
  const stored = new Map();
  for (const p of JSON.parse(history.stdout).points)
    if (!stored.has(p.run)) stored.set(p.run, p.limits[0].margin);
  assert.equal(rest.margins.length, suites);
  assert.deepEqual(rest.margins.map(([run, text]) => [run, Number(text)]), [...stored.entries()]);
  const least = Math.min(...stored.values());
  assert.ok(least < 0, 'the fault run is beyond the limit: ' + least);
  assert.equal(rest.least, least + ' ATWD count');
  assert.equal(rest.leastClass, 'least FAIL');
  const rms = await marginsOf(page, 'wave_rest', 'wave_rest_rms');
  assert.equal(rms.margins.length, suites);
  assert.equal(rms.leastClass, 'least PASS');
  // Instances of the production plan alone have their own rows.
  assert.equal((await marginsOf(page, 'wave_floor.b.ch1', 'wave_floor_amplitude')).margins.length,
               chain.board ? 2 : 1);
  if (shots) {
    // The station page's top: the form, the yield, the runs and the first
    // limits' margins (the table goes on for every limit).
    await page.screenshot({ path: path.join(shots, 'station.png'), clip: { x: 0, y: 0, width: 1000, height: 1400 } });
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
    ['bad plan', () => post(base, { serial: 'KEB-0004', operator: 'Ann', profile: 'healthy', plan: 'no_such' }), 400,
     /^unknown plan "no_such" \(this station's plans: .*default.*production.*\)/],
    ['no plan', () => post(base, { serial: 'KEB-0004', operator: 'Ann', profile: 'healthy', plan: '' }), 400,
     /^unknown plan ""/],
    ['bad board', () => post(base, { serial: 'KEB-0004', operator: 'Ann', profile: 'healthy', board: 'usb:1' }), 400,
     /^unknown board "usb:1"/],
    ['bad link', () => post(base, { serial: 'KEB-0004', operator: 'Ann', profile: 'healthy', board: 'link:host' }),
     400, /^board "link:host": a module behind sockrelay is link:HOST:PORT/],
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
  const refused = await post(guarded.base, { serial: 'KEB-0005', operator: 'Ann', profile: 'healthy' });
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
// A directory of plan files for --plans.
function plansWith(name, files) {
  const dir = path.join(work, name);
  mkdirSync(dir, { recursive: true });
  for (const [file, text] of Object.entries(files)) writeFileSync(path.join(dir, file), text);
  return dir;
}

function oneTest(name) {
  return `name = "${name}"\n[[instance]]\ntest = "wave_floor"\n`;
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
  ['no plans directory', ['--plans', path.join(work, 'none')], /--plans .*none: not a directory/],
  ['no plan in it', ['--plans', work], /holds no plan \(\*\.toml\)/],
  ['a bad plan', ['--plans', plansWith('bad', { 'a.toml': 'name = "a"\n[[instance]]\ntest = "no_such"\n' })],
   /a\.toml:3: .*no_such/],
  ['two plans of one name', ['--plans', plansWith('twins', { 'a.toml': oneTest('x'), 'b.toml': oneTest('x') })],
   /are both plan "x": give each its own name/],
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
