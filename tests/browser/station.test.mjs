// The browser station in a real browser: Debian's Chromium, headless, driven through
// playwright-core. The station runs on stepped time (--speed max) on a free loopback
// port; every wait is for a condition, never for a length of time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const bin = process.env.KORVANE_BIN || path.join(root, 'build/default/bin');
const shots = process.env.KORVANE_SHOTS || path.join(root, 'build/browser');
// Generous: a loaded two-core machine runs the station, the plug-in and Chromium at once.
const LONG = 120_000;

let browser;
let page;
let station;
let url;

function startStation(port = 0) {
  const child = spawn(path.join(bin, 'station'), ['--hmi', '--port', String(port), '--speed', 'max', '--quiet'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const ready = new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const m = output.match(/Korvane browser station: (http:\/\/\S+)/);
      if (m) resolve(m[1]);
    });
    child.stderr.on('data', (chunk) => (output += chunk));
    child.on('exit', (code) => reject(new Error(`station exited with ${code}:\n${output}`)));
  });
  return { child, ready, output: () => output };
}

async function shot(name) {
  await page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });
}

async function serverState() {
  const res = await fetch(new URL('api/state', url));
  return (await res.json()).state;
}

// Waits until check() holds; check may be async and throw (counts as not yet).
async function poll(what, check, timeout = LONG) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      if (await check()) return;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`not within ${timeout} ms: ${what}${last ? ` (${last.message})` : ''}`);
    // The interval between tries, as expect.poll has one.
    await new Promise((r) => setTimeout(r, 50));
  }
}

const valveState = (v) => page.locator(`#mimic g.valve[data-valve="${v}"]`).getAttribute('data-state');
const unitState = (u) => page.locator(`#mimic g.unit[data-unit="${u}"]`).getAttribute('data-state');

async function waitValves(expect) {
  await page.waitForFunction(
    (want) => {
      const moving = document.querySelector('#mimic g.valve[data-state=opening], #mimic g.valve[data-state=closing]');
      return !moving && Object.entries(want).every(([v, s]) => document.querySelector(`#mimic g.valve[data-valve="${v}"]`)?.dataset.state === s);
    },
    expect,
    { timeout: LONG },
  );
}

// Every valve and aggregate of the mimic shows what the panel has right now.
async function mimicMatchesPanel() {
  await poll('the mimic shows every valve and aggregate as the panel has them', async () => {
    const panel = (await serverState()).panel;
    const shown = await page.evaluate(() => ({
      valves: [...document.querySelectorAll('#mimic g.valve')].map((g) => [Number(g.dataset.valve), g.dataset.state]),
      units: [...document.querySelectorAll('#mimic g.unit')].map((g) => [Number(g.dataset.unit), g.dataset.state]),
    }));
    return (
      shown.valves.length > 0 &&
      shown.valves.every(([v, s]) => panel.valves[v - 1] === s) &&
      shown.units.every(([u, s]) => panel.units[u - 1] === s)
    );
  });
}

// The alarm panel's texts lit red (the plug-in's colour for an active alarm).
async function litAlarmTexts() {
  return page.evaluate(() =>
    [...document.querySelectorAll('#controls .ctl[data-name=AlarmPanel] .ctl')]
      .filter((c) => getComputedStyle(c).color === 'rgb(255, 0, 0)' && !c.hidden)
      .map((c) => c.querySelector('.caption').textContent),
  );
}

async function historyRow(text) {
  const row = page.locator('#history-rows tr', { hasText: text }).first();
  await row.waitFor({ timeout: LONG });
  return row;
}

// A control of the dispensing frame of post 1, by its design name.
const frameControl = (name) => page.locator(`#controls .ctl[data-name=RsxFrame1] .ctl[data-name="${name}"]`);
const caption = async (name) => (await frameControl(name).locator(':scope > .caption').textContent());

async function waitAttr(locator, attr, value) {
  await poll(`${attr} becomes ${value}`, async () => (await locator.getAttribute(attr)) === value);
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  station = startStation();
  url = await station.ready;
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  const context = await browser.newContext({ viewport: { width: 1500, height: 1100 }, acceptDownloads: true });
  page = await context.newPage();
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  await page.goto(url);
  await page.locator('#mimic g.valve').first().waitFor();
});

after(async () => {
  await browser?.close();
  if (station && station.child.exitCode === null) station.child.kill('SIGKILL');
});

test('the page draws the installation from the configuration', async () => {
  assert.equal(await page.locator('#banner').isVisible(), false);
  assert.equal(await page.locator('#mimic g.tank').count(), 3);
  for (const v of [1, 2, 3, 10, 11, 20, 21, 22, 23]) assert.equal(await valveState(v), 'closed', `valve ${v}`);
  for (const u of [1, 2, 3, 4]) assert.equal(await unitState(u), 'stopped');
  await page.locator('#controls .ctl[data-name=StateLabel1]').waitFor();
  await shot('01-start');
  assert.ok(await page.locator('#mimic g.tank[data-tank="2"]').isVisible(), 'the last tank is drawn');
});

test('the first phase of a dispensing clicked through the plug-in\'s frame', async () => {
  const res = await fetch(new URL('api/state', url));
  const layout = (await res.json()).layout;
  const tank = layout.tanks[layout.dispenseTank];
  const other = layout.tanks.find((t) => t.product === tank.product && t.index !== tank.index);

  await page.click('button[data-act=mode][data-mode="1"]');
  await page.selectOption('#dispense-post', '1');
  await page.selectOption('#dispense-product', tank.product);
  await page.click('#frame-show');
  const frame = page.locator('#controls .ctl[data-name=RsxFrame1]');
  await waitAttr(frame, 'data-visible', 'true');
  await frameControl('BeforeMassaBtn').waitFor();
  assert.equal(await caption('BeforeMassaBtn'), 'Взвесить');
  assert.equal(await caption('AddSiloBtn'), ' Добавить резервуар');
  assert.ok((await frame.locator('.ctl .caption').allTextContents()).some((t) => t.includes('Масса пустого')), 'the empty weighing is labelled');
  assert.equal(await frameControl('Nasos1').getAttribute('data-on'), 'true', 'Nasos1 is chosen already');
  for (const v of [10, 20, 2, 5, 16, 17]) assert.equal(await valveState(v), 'closed', `valve ${v} before the frame is confirmed`);
  await shot('02a-frame-shown');

  // Confirmed before the weighing: the frame refuses and stays.
  await page.click('#frame-confirm');
  await poll('the refusal is shown', async () => (await page.locator('#toast').textContent()).includes('Необходимо взвесить газовоз'));
  assert.equal(await frame.getAttribute('data-visible'), 'true');

  await frameControl('BeforeMassaBtn').click();
  await poll('the empty weight is read', async () => (await frameControl('BeforeMassa').getAttribute('data-text')) === '123');

  await frameControl('AddSiloBtn').click();
  const select = frameControl('SiloSelect');
  await waitAttr(select, 'data-visible', 'true');
  await poll('the frame offers the tank', async () =>
    (await select.locator('option').allTextContents()).includes(tank.name));
  await select.locator('select').selectOption({ label: tank.name });
  await poll('the frame lists the chosen tank', async () => (await frameControl('SiloListEdit').getAttribute('data-text')) === tank.name);
  assert.equal(await frameControl('Nasos1').getAttribute('data-on'), 'true', 'Nasos1 is kept');
  await shot('02b-frame-filled');

  await page.click('#frame-confirm');
  await waitAttr(frame, 'data-visible', 'false');
  // Post 1's valve, the dispensing header's and the chosen tank's open; the other tank's stays shut.
  const want = { 10: 'open', 20: 'open', [tank.valves[1]]: 'open', 16: 'closed', 17: 'closed' };
  if (other) want[other.valves[1]] = 'closed';
  await waitValves(want);
  assert.equal(await unitState(3), 'stopped', 'no pump before START');
  await mimicMatchesPanel();
  await shot('02c-frame-confirmed');

  await page.click('button[data-press=dispense-start]');
  await page.waitForFunction(() => document.querySelector('#mimic g.unit[data-unit="3"]')?.dataset.state === 'running', null, { timeout: LONG });
  await waitValves({ 16: 'open', 17: 'open', 10: 'open' });
  await poll('the state label tells the pump runs', async () =>
    (await page.locator('#controls .ctl[data-name=StateLabel1] .caption').textContent()) === 'ВЫДАЧА. Насос включен');
  assert.equal(await frame.getAttribute('data-visible'), 'false', 'the frame stays hidden while dispensing');
  await page.click('button[data-press=dispense-stop]');
  await page.waitForFunction(() => document.querySelector('#mimic g.unit[data-unit="3"]')?.dataset.state === 'stopped', null, { timeout: LONG });
  await mimicMatchesPanel();

  await page.click('#dispense-end');
  await waitValves({ 10: 'closed', 20: 'closed', [tank.valves[1]]: 'closed', 16: 'closed', 17: 'closed' });
});

test('one whole dispensing clicked in the page', async () => {
  await page.click('button[data-act=mode][data-mode="1"]');
  await page.selectOption('#dispense-post', '1');
  await page.selectOption('#dispense-product', 'ПБА');
  await page.click('#dispense-start');
  // Post 1's valve, the dispensing header's, and the dispensing valves of both ПБА tanks.
  await waitValves({ 10: 'open', 20: 'open', 2: 'open', 5: 'open', 16: 'closed', 17: 'closed' });
  assert.equal(await unitState(3), 'stopped', 'no pump before START');
  await mimicMatchesPanel();
  await shot('02-dispensing-valves-open');

  const before = Number(await page.locator('#mimic g.tank[data-tank="0"]').getAttribute('data-level'));
  await page.click('button[data-press=dispense-start]');
  await page.waitForFunction(() => document.querySelector('#mimic g.unit[data-unit="3"]')?.dataset.state === 'running', null, { timeout: LONG });
  await waitValves({ 16: 'open', 17: 'open', 10: 'open' });
  await mimicMatchesPanel();
  await poll('the state label tells the pump runs', async () =>
    (await page.locator('#controls .ctl[data-name=StateLabel1] .caption').textContent()) === 'ВЫДАЧА. Насос включен');
  assert.deepEqual(await litAlarmTexts(), [], 'no alarm is lit while dispensing');
  await page.waitForFunction(
    (b) => Number(document.querySelector('#mimic g.tank[data-tank="0"]').dataset.level) < b - 1,
    before,
    { timeout: LONG },
  );
  await historyRow('Нажат ПУСК на посту ВЫДАЧИ');
  await shot('03-pump-running');

  await page.click('button[data-press=dispense-stop]');
  await page.waitForFunction(() => document.querySelector('#mimic g.unit[data-unit="3"]')?.dataset.state === 'stopped', null, { timeout: LONG });
  await historyRow('Нажат СТОП на посту ВЫДАЧИ');
  await page.click('#dispense-phase');
  await page.click('#dispense-end');
  await waitValves({ 10: 'closed', 20: 'closed', 2: 'closed', 5: 'closed', 16: 'closed', 17: 'closed' });
  await mimicMatchesPanel();
  await shot('04-dispensing-done');
});

test('the gas alarm lights its text in the alarm grid and clears', async () => {
  const gas = 'Загазованность на площадке резервуаров';
  await page.click('#gas-toggle');
  await poll('the gas text is lit', async () => (await litAlarmTexts()).includes(gas));
  assert.deepEqual(await litAlarmTexts(), [gas], 'only the gas text is lit');
  await page.locator('#active-alarms li', { hasText: gas }).waitFor();
  await shot('05-gas-alarm');
  await page.click('#gas-toggle');
  await poll('the gas text is out', async () => !(await litAlarmTexts()).includes(gas));
  await historyRow(`Снята ошибка: ${gas}`);
});

test('a stuck valve shows in the history, is acknowledged and exported', async () => {
  await page.selectOption('#fault-valve', '10');
  await page.click('button[data-fault=stuck-closed]');
  await page.selectOption('#dispense-post', '1');
  await page.click('#dispense-start');
  const row = await historyRow('Не открывается клапан №10');
  assert.equal(await row.getAttribute('data-level'), '3');
  assert.equal(await valveState(10), 'fault');
  assert.match(await page.locator('#unacked').textContent(), /^2 to acknowledge/, 'the gas alarm and the valve');
  await shot('06-valve-fault');
  await row.locator('button', { hasText: 'Acknowledge' }).click();
  await poll('the row is acknowledged', async () => (await row.getAttribute('class')).includes('acked'));

  await page.click('button[data-fault=none]');
  await page.click('#dispense-end');
  await waitValves({ 10: 'closed', 20: 'closed', 2: 'closed' });

  // Levels 3 only: the export follows the filter.
  for (const l of ['1', '2', '4']) await page.uncheck(`input[data-level="${l}"]`);
  assert.equal(await page.locator('#history-rows tr[data-level="1"]').first().isVisible(), false);
  const download = page.waitForEvent('download');
  await page.click('#export');
  const file = await (await download).path();
  const rows = readFileSync(file, 'utf8').trim().split('\r\n');
  assert.equal(rows[0], 'id,time_s,level,text,acknowledged_s');
  const stuck = rows.filter((r) => r.includes('Не открывается клапан №10'));
  assert.equal(stuck.length, 1, rows.join('\n'));
  const [, time, level, , acked] = stuck[0].split(',');
  assert.equal(level, '3');
  assert.ok(Number(acked) >= Number(time), `acknowledged at ${acked}, raised at ${time}`);
  assert.ok(rows.slice(1).every((r) => r.split(',')[2] === '3'), 'only level 3 rows');
  for (const l of ['1', '2', '4']) await page.check(`input[data-level="${l}"]`);
});

test('a dropped link shows in the link texts and comes back', async () => {
  const noLink = 'Нет связи с щитом СУГ\\ЖМТ';
  await page.click('#link-toggle');
  await poll('the link text is lit', async () => (await litAlarmTexts()).includes(noLink));
  await page.locator('#link.down').waitFor();
  await historyRow('Нарушена связь с щитом СУГ\\ЖМТ');
  await shot('07-link-lost');
  await page.click('#link-toggle');
  await poll('the link text is out', async () => !(await litAlarmTexts()).includes(noLink));
  await historyRow('Восстановлена связь с щитом СУГ\\ЖМТ');
});

test('the banner shows when the station goes and a fresh snapshot clears it', async () => {
  const port = new URL(url).port;
  const exited = new Promise((r) => station.child.once('exit', r));
  station.child.kill('SIGKILL');
  await exited;
  await page.locator('#banner').waitFor({ state: 'visible', timeout: LONG });
  assert.match(await page.locator('#banner').textContent(), /lost/);
  await shot('08-station-gone');

  station = startStation(port);
  await station.ready;
  await page.locator('#banner').waitFor({ state: 'hidden', timeout: LONG });
  // The new station's history starts empty: the page took its snapshot, not the old rows.
  await poll('the old history is gone', async () => (await page.locator('#history-rows tr', { hasText: 'Не открывается' }).count()) === 0);
  for (const v of [2, 10, 20]) assert.equal(await valveState(v), 'closed');
});
