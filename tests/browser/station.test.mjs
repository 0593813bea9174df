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

function startStation(port = 0, more = []) {
  const child = spawn(path.join(bin, 'station'), ['--hmi', '--port', String(port), '--speed', 'max', '--quiet', ...more], {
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

// The host's menu: a top-level item, then one of its items, as the operator opens them.
async function pickMenu(top, item) {
  await page.locator(`#menu .menu-top[data-caption="${top}"] > .menu-label`).click();
  await page.locator(`#menu .menu-item[data-caption="${item}"]`).click();
}

// One of the plug-in's top-level windows, by its design name, and a control in it.
const windowOf = (name) => page.locator(`#windows .ctl-root.window[data-name="${name}"]`);
const inWindow = (name, control) => windowOf(name).locator(`.ctl[data-name="${control}"]`);
const captionOf = async (locator) => locator.locator(':scope > .caption').textContent();
const listItems = async (locator) => locator.locator('.item').allTextContents();

// A control's bounds as the page places it, against the model's.
async function bounds(locator) {
  return locator.evaluate((el) => [el.style.left, el.style.top, el.style.width, el.style.height].map((v) => Number.parseInt(v, 10)));
}

// The message box shown now, its text and its buttons.
const messageBox = () => page.locator('#windows .ctl-root.window[data-name=""]').filter({ has: page.locator('.ctl[data-kind=TMessageForm]') });

async function toastSays(text) {
  await poll(`the toast says ${text}`, async () => (await page.locator('#toast').textContent()).includes(text));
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

test('the panel window and the pressure alignment window open from the host menu and take the operator\'s input', async () => {
  await pickMenu('Щит СУГ/ЖМТ ', 'Управление щитом СУГ...');
  const panel = windowOf('ShieldFrm');
  await panel.waitFor();
  assert.equal(await panel.locator('figcaption').textContent(), 'Управление щитом СУГ/ЖМТ');
  assert.match(await panel.getAttribute('class'), /\bmodal\b/);
  // Each control at its design bounds with its caption; the modes as the plug-in allows them.
  const regim = inWindow('ShieldFrm', 'RegimButton');
  assert.equal(await captionOf(regim), 'Установить режим');
  assert.deepEqual(await bounds(regim), [8, 8, 113, 25]);
  assert.deepEqual(await bounds(inWindow('ShieldFrm', 'RegMode')), [129, 1, 145, 155]);
  const modes = inWindow('ShieldFrm', 'RegMode');
  assert.deepEqual(
    (await modes.locator('.radio').allTextContents()).map((t) => t.slice(2)),
    ['Рабочий', 'Ожидание', 'Выдача СУГ', 'Прием СУГ', 'Авар. слив в АЦ', 'Авар. слив в ТРК', 'Ручной'],
  );
  assert.equal(await captionOf(inWindow('ShieldFrm', 'MRLabel')), 'Параметры ручного режима');
  await shot('09a-panel-window');

  // The menu belongs to the host's main window, which takes nothing while this one is modal.
  await pickMenu('Щит СУГ/ЖМТ ', 'Выравнивание давления');
  await toastSays('409');
  assert.equal(await windowOf('PressureAlignmentForm').count(), 0);

  // Manual mode from the window: its pairs are built, valve 10 ticked opens, unticked closes.
  await modes.locator('.radio[data-index="6"]').click();
  await waitAttr(modes, 'data-item-index', '6');
  const valve10 = inWindow('ShieldFrm', 'MR_E_9');
  await valve10.waitFor();
  assert.equal(await captionOf(valve10), 'Кл10');
  await valve10.click();
  await waitAttr(valve10, 'data-checked', 'true');
  await regim.click();
  await waitValves({ 10: 'open' });
  assert.equal((await serverState()).panel.manual, true);
  await shot('09b-panel-window-manual');
  await valve10.click();
  await waitAttr(valve10, 'data-checked', 'false');
  await regim.click();
  await waitValves({ 10: 'closed' });
  await modes.locator('.radio[data-index="0"]').click();
  await valve10.waitFor({ state: 'detached' });
  await regim.click();

  // The internal sounder, ticked and switched on and off from the window.
  const inner = inWindow('ShieldFrm', 'InnerSound');
  await inner.click();
  await waitAttr(inner, 'data-checked', 'true');
  await inWindow('ShieldFrm', 'SoundOn').click();
  await poll('the internal sounder sounds', async () => (await serverState()).panel.sound === 1);
  await inWindow('ShieldFrm', 'SoundOff').click();
  await poll('the sounders are off', async () => (await serverState()).panel.sound === 0);
  await shot('09c-panel-window-sounders');

  // Esc closes it; the host gives its state labels again.
  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'detached' });
  assert.equal(await page.locator('#windows-box').isVisible(), false);

  // The alignment window: three tanks chosen by double clicks, sorted by the pressures the
  // host reports, aligned and stopped.
  const layout = (await (await fetch(new URL('api/state', url))).json()).layout;
  const names = layout.tanks.map((t) => t.name);
  await pickMenu('Щит СУГ/ЖМТ ', 'Выравнивание давления');
  const align = windowOf('PressureAlignmentForm');
  await align.waitFor();
  assert.equal(await align.locator('figcaption').textContent(), 'Выравнивание давления');
  const all = inWindow('PressureAlignmentForm', 'AllSiloList');
  const chosen = inWindow('PressureAlignmentForm', 'AlignmentList');
  const start = inWindow('PressureAlignmentForm', 'StartBtn');
  assert.deepEqual(await listItems(all), [...names].sort());
  assert.equal(await inWindow('PressureAlignmentForm', 'AcceptSliv').getAttribute('data-enabled'), 'false', 'no tank may take the drain post');
  assert.match(await captionOf(inWindow('PressureAlignmentForm', 'Label3')), /двойным щелчком/);
  for (const [k, name] of [names[0], names[2], names[1]].entries()) {
    await all.locator('.item', { hasText: name }).dblclick();
    await poll(`${name} is chosen`, async () => (await listItems(chosen)).length === k + 1);
  }
  assert.deepEqual(await listItems(chosen), [names[0], names[2], names[1]]);
  assert.equal(await captionOf(start), 'Сортировать по давлению');
  await start.click();
  const pressures = (await serverState()).tanks.map((t) => t.pressure);
  const byPressure = [names[0], names[2], names[1]].sort((a, b) => pressures[names.indexOf(a)] - pressures[names.indexOf(b)]);
  await poll('the chosen tanks are sorted by pressure', async () => (await captionOf(start)) === 'ПУСК');
  assert.deepEqual(await listItems(chosen), byPressure);
  await start.click();
  await poll('running', async () => (await captionOf(start)) === 'СТОП');
  assert.equal(await chosen.getAttribute('data-enabled'), 'false');
  const vapour = Object.fromEntries(layout.tanks.map((t) => [t.valves[0], 'open']));
  await waitValves(vapour);
  await mimicMatchesPanel();
  await shot('10-alignment-running');
  await start.click();
  await waitValves(Object.fromEntries(layout.tanks.map((t) => [t.valves[0], 'closed'])));
  await page.keyboard.press('Escape');
  await align.waitFor({ state: 'detached' });
});

test('a receipt clicked through the plug-in\'s receipt frame', async () => {
  const layout = (await (await fetch(new URL('api/state', url))).json()).layout;
  const tank = layout.tanks[layout.receipt.tank];
  const [vapour, , receiving] = tank.valves;
  const header = layout.control[1];
  const frame = page.locator('#controls .ctl[data-name=PrxFrame]');
  const part = (name) => frame.locator(`.ctl[data-name="${name}"]`);
  await page.click('button[data-act=mode][data-mode="1"]');
  // The frame whole on the host's receipt window, as the plug-in designed it.
  assert.equal(await part('Compressor1').getAttribute('data-on'), 'true');
  for (const b of ['StopBtn', 'ContinueBtn', 'ZaborPFEnable', 'ZaborPFDisable'])
    assert.equal(await part(b).getAttribute('data-enabled'), 'false', b);
  assert.ok(await part('ZaborPFDisable').isVisible(), 'the lowest button is inside the window');

  // The operator adds pump 1 to compressor 1; the host opens and starts the receipt.
  await part('Nasos1').click();
  await waitAttr(part('Nasos1'), 'data-on', 'true');
  await page.selectOption('#receipt-tank', String(tank.index));
  await page.click('#receipt-start');
  await poll('the receipt is open', async () => (await page.locator('#receipt-status').textContent()).startsWith(`open into ${tank.name}`));
  await waitAttr(part('CompressorGroup'), 'data-enabled', 'false');
  await waitAttr(part('StopBtn'), 'data-enabled', 'true');
  await waitValves({ [header]: 'open', [vapour]: 'open', [receiving]: 'open' });
  assert.equal(await unitState(1), 'stopped', 'no compressor before START');
  await mimicMatchesPanel();
  await shot('11a-receipt-valves-open');

  const running = async (want) =>
    page.waitForFunction((w) => [1, 3].every((u) => document.querySelector(`#mimic g.unit[data-unit="${u}"]`)?.dataset.state === w), want, { timeout: LONG });
  const level = async () => Number(await page.locator(`#mimic g.tank[data-tank="${tank.index}"]`).getAttribute('data-level'));
  const before = await level();
  await page.click('button[data-press=receipt-start]');
  await running('running');
  await waitValves({ 12: 'open', 13: 'open', 16: 'open', 17: 'open', [receiving]: 'open' });
  await poll('the tank fills', async () => (await level()) > before + 1);
  await mimicMatchesPanel();
  await shot('11b-receipt-running');

  // The pause: the units stop while the frame's reminder waits for the operator's OK.
  await part('StopBtn').click();
  const box = messageBox();
  await box.waitFor();
  assert.equal(await box.locator('figcaption').textContent(), 'Информация');
  assert.equal(await captionOf(box.locator('.ctl[data-name=Message]')), 'Не забудьте выровнить давление с постом слива');
  await running('stopped');
  await shot('11c-receipt-paused');
  await box.locator('.ctl[data-kind=TButton]', { hasText: 'OK' }).click();
  await box.waitFor({ state: 'detached' });
  await waitAttr(part('ContinueBtn'), 'data-enabled', 'true');

  await part('ContinueBtn').click();
  await waitAttr(part('ContinueBtn'), 'data-enabled', 'false');
  await waitValves({ [header]: 'open', [vapour]: 'open', [receiving]: 'open' });
  await page.click('button[data-press=receipt-start]');
  await running('running');
  await page.click('button[data-press=receipt-stop]');
  await running('stopped');
  await historyRow('Нажат СТОП на посту ПРИЕМА');

  await page.click('#receipt-end');
  await poll('the receipt is closed', async () => (await page.locator('#receipt-status').textContent()) === 'no receipt open');
  await waitValves({ [header]: 'closed', [vapour]: 'closed', [receiving]: 'closed', 12: 'closed', 13: 'closed', 16: 'closed', 17: 'closed' });
  await mimicMatchesPanel();
  await shot('11d-receipt-done');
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

test('a 32-tank installation is drawn with every label apart and every valve numbered', async () => {
  const big = startStation(0, ['--root', path.join(root, 'tests/fixtures/station32')]);
  try {
    const bigUrl = await big.ready;
    const layout = (await (await fetch(new URL('api/state', bigUrl))).json()).layout;
    assert.equal(layout.tanks.length, 32);
    const other = await browser.newPage({ viewport: { width: 1500, height: 1100 } });
    await other.goto(bigUrl);
    await other.waitForFunction(() => document.querySelectorAll('#mimic g.tank .tank-level').length === 32 &&
      [...document.querySelectorAll('#mimic g.tank .tank-level')].every((t) => t.textContent !== ''), null, { timeout: LONG });
    // The longest tags as well: the ПБА tanks offered for dispensing, the first also receiving.
    await other.selectOption('#dispense-product', 'ПБА');
    await other.click('#dispense-start');
    await other.selectOption('#receipt-tank', '0');
    await other.click('#receipt-start');
    await other.locator('#mimic g.tank[data-tank="0"] [data-role=tag] tspan').nth(1).waitFor({ timeout: LONG });
    await other.screenshot({ path: path.join(shots, '12-thirty-two-tanks.png'), fullPage: true });
    const drawn = await other.evaluate(() => {
      const box = (t) => {
        const r = t.getBoundingClientRect();
        return { text: t.textContent, x: r.left, y: r.top, w: r.width, h: r.height };
      };
      return {
        labels: [...document.querySelectorAll('#mimic g.tank text, #mimic .valve-number')].map(box).filter((b) => b.text && b.w > 0),
        valves: [...document.querySelectorAll('#mimic [data-valve-label]')].map((t) => Number(t.getAttribute('data-valve-label'))),
      };
    });
    const overlaps = [];
    const { labels } = drawn;
    for (let i = 0; i < labels.length; i++)
      for (let j = i + 1; j < labels.length; j++) {
        const a = labels[i];
        const b = labels[j];
        if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) overlaps.push(`"${a.text}" and "${b.text}"`);
      }
    assert.deepEqual(overlaps, [], 'labels that overlap');
    assert.deepEqual([...new Set(drawn.valves)].sort((a, b) => a - b), layout.valves, 'every valve of the scheme is numbered');
    assert.equal(layout.valves.length, 64);
    await other.close();
  } finally {
    big.child.kill('SIGKILL');
  }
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
