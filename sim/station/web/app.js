// The browser station's page: one event stream brings a snapshot, then only what
// changed; every button posts one JSON action that the station's UI thread carries out.
import { applyPatch, touched } from './patch.js';
import { Mimic } from './mimic.js';
import { renderControls } from './controls.js';
import { renderMenu } from './menu.js';

const $ = (sel) => document.querySelector(sel);
const mimic = new Mimic($('#mimic'));
const HISTORY_ROWS = 500;

let layout = null;
let state = null;
let seq = 0;
const history = []; // oldest first
const historyRows = new Map(); // id -> row

// The operator's inputs reach the station in the order he made them: a double click
// after its first click, Enter after the text typed.
let sending = Promise.resolve();
function act(action) {
  const sent = sending.then(() => send(action));
  sending = sent;
  return sent;
}

async function send(action) {
  const toast = $('#toast');
  try {
    const res = await fetch('api/action', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(action),
    });
    const body = await res.json().catch(() => ({}));
    toast.textContent = res.ok ? '' : `${res.status}: ${body.error || res.statusText}`;
    toast.classList.toggle('error', !res.ok);
    return res.ok;
  } catch (e) {
    toast.textContent = `not sent: ${e.message}`;
    toast.classList.add('error');
    return false;
  }
}

// --- The stream -------------------------------------------------------------------

function connect() {
  const source = new EventSource('events');
  source.addEventListener('snapshot', (e) => {
    const m = JSON.parse(e.data);
    seq = m.seq;
    layout = m.layout;
    state = m.state;
    history.length = 0;
    history.push(...m.history);
    buildStatic();
    $('#journal').textContent = '';
    appendJournal(m.journal);
    rebuildHistory();
    render(null);
    clock(m.t);
    setConnected(true);
  });
  source.addEventListener('update', (e) => {
    const m = JSON.parse(e.data);
    if (m.seq <= seq) return;
    seq = m.seq;
    let parts = new Set();
    if (m.state) {
      state = m.state;
      parts = null;
    }
    if (m.ops && state) {
      state = applyPatch(state, m.ops);
      const t = touched(m.ops);
      if (t === null) parts = null;
      else if (parts) for (const p of t) parts.add(p);
    }
    if (m.history) {
      history.push(...m.history);
      for (const entry of m.history) addHistoryRow(entry);
      trimHistory();
    }
    if (m.acks) for (const a of m.acks) acknowledge(a.id, a.t);
    if (m.journal) appendJournal(m.journal);
    if (state && layout && (parts === null || parts.size)) render(parts);
    clock(m.t);
    document.body.dataset.seq = seq;
  });
  source.onerror = () => {
    // The browser reconnects by itself; the snapshot that follows clears the banner.
    setConnected(false);
  };
}

function setConnected(up) {
  $('#banner').hidden = up;
  document.body.classList.toggle('disconnected', !up);
  document.body.dataset.connected = up;
}

function clock(t) {
  if (typeof t === 'number') $('#clock').textContent = t.toFixed(1);
}

// --- Rendering ----------------------------------------------------------------------

function options(select, items) {
  const keep = select.value;
  select.replaceChildren(
    ...items.map(([value, label]) => {
      const o = document.createElement('option');
      o.value = value;
      o.textContent = label;
      return o;
    }),
  );
  if ([...select.options].some((o) => o.value === keep)) select.value = keep;
}

function buildStatic() {
  mimic.build(layout);
  options($('#dispense-product'), layout.products.map((p) => [p, p]));
  const tanks = layout.tanks.map((t) => [String(t.index), t.name]);
  options($('#receipt-tank'), tanks);
  options($('#level-tank'), tanks);
  options($('#fault-valve'), layout.valves.map((v) => [String(v), `valve ${v}`]));
  if (!$('#receipt-tank').dataset.set) {
    $('#receipt-tank').value = String(layout.receipt.tank);
    $('#receipt-tank').dataset.set = '1';
  }
}

function render(parts) {
  const all = parts === null;
  if (all || parts.has('panel') || parts.has('tanks')) mimic.update(state);
  if (all || parts.has('controls')) renderControls($('#controls'), state.controls, act);
  if (all || parts.has('windows')) {
    // Shown first: the captions are fitted to what the browser lays out.
    $('#windows-box').hidden = state.windows.length === 0;
    renderControls($('#windows'), state.windows, act);
    // While a window is modal the rest of the host's screen takes no input.
    const modal = state.windows.some((w) => w.form.modal);
    document.body.classList.toggle('modal-up', modal);
    document.body.dataset.windows = state.windows.map((w) => w.name).join(' ');
  }
  if (all || parts.has('menu')) renderMenu($('#menu'), state.menu, act);
  if (all || parts.has('labels')) {
    $('#labels').replaceChildren(
      ...state.labels.map((l) => {
        const span = document.createElement('span');
        span.textContent = l;
        return span;
      }),
    );
  }
  if (all || parts.has('alarms')) {
    $('#active-alarms').replaceChildren(
      ...state.alarms.map((a) => {
        const li = document.createElement('li');
        li.textContent = a;
        return li;
      }),
    );
  }
  if (all || parts.has('panel')) {
    const up = state.panel.link;
    $('#link').textContent = up ? 'panel link up' : 'panel link DOWN';
    $('#link').classList.toggle('down', !up);
    for (const b of document.querySelectorAll('[data-ground]')) {
      const [kind, device] = b.dataset.ground.split('-');
      const ok = state.panel.grounding[kind][Number(device) - 1];
      b.classList.toggle('active', !ok);
      b.textContent = `УЗА-${device} ${ok ? 'connected' : 'LOST'}`;
    }
  }
  if (all || parts.has('field')) {
    const f = state.field;
    $('#link-toggle').textContent = f.linkDown ? 'Restore the link' : 'Drop the link';
    $('#link-toggle').classList.toggle('active', f.linkDown);
    $('#gas-toggle').textContent = f.gas ? 'Clear gas alarm' : 'Raise gas alarm';
    $('#gas-toggle').classList.toggle('active', f.gas);
    for (const b of document.querySelectorAll('[data-compressor]')) {
      const failed = f.compressorFailed[Number(b.dataset.compressor) - 1];
      b.textContent = `${failed ? 'Repair' : 'Fail'} К${b.dataset.compressor}`;
      b.classList.toggle('active', failed);
    }
  }
  if (all || parts.has('host') || parts.has('tanks')) {
    const names = (ids) => ids.map((i) => layout.tanks[i].name).join(', ');
    $('#dispense-status').textContent = state.host.dispense
      .map((d, k) => `post ${k + 1}: ${d.requested ? `dispensing from ${names(d.tanks)}` : 'idle'}, ${d.dispensed} cm out`)
      .join('; ');
    const r = state.host.receipt;
    $('#receipt-status').textContent = r.open
      ? `open into ${layout.tanks[r.tank].name}, tanker holds ${r.tanker} cm`
      : 'no receipt open';
  }
}

// --- History ------------------------------------------------------------------------

function fmt(t) {
  return Number(t).toFixed(1);
}

function addHistoryRow(entry) {
  const tr = document.createElement('tr');
  tr.dataset.id = entry.id;
  tr.dataset.level = entry.level;
  tr.className = `level-${entry.level}`;
  const cells = [fmt(entry.t), String(entry.level), entry.text];
  for (const c of cells) {
    const td = document.createElement('td');
    td.textContent = c;
    tr.append(td);
  }
  const ack = document.createElement('td');
  ack.className = 'ack';
  tr.append(ack);
  historyRows.set(entry.id, tr);
  $('#history-rows').prepend(tr);
  showAck(tr, entry);
}

function showAck(tr, entry) {
  const cell = tr.querySelector('.ack');
  if (entry.ack !== undefined) {
    cell.textContent = fmt(entry.ack);
    tr.classList.add('acked');
    tr.classList.remove('unacked');
  } else if (entry.level === 3) {
    const b = document.createElement('button');
    b.textContent = 'Acknowledge';
    b.onclick = () => act({ action: 'history.ack', id: entry.id });
    cell.replaceChildren(b);
    tr.classList.add('unacked');
  }
  countUnacked();
}

function acknowledge(id, t) {
  const entry = history.find((e) => e.id === id);
  if (entry) entry.ack = t;
  const tr = historyRows.get(id);
  if (tr && entry) showAck(tr, entry);
}

function countUnacked() {
  const n = $('#history-rows').querySelectorAll('tr.unacked').length;
  $('#unacked').textContent = n ? `${n} to acknowledge` : '';
}

function trimHistory() {
  const body = $('#history-rows');
  while (body.rows.length > HISTORY_ROWS) {
    const last = body.lastElementChild;
    historyRows.delete(Number(last.dataset.id));
    last.remove();
  }
}

function rebuildHistory() {
  $('#history-rows').replaceChildren();
  historyRows.clear();
  for (const entry of history.slice(-HISTORY_ROWS)) addHistoryRow(entry);
  countUnacked();
}

function applyFilter() {
  const levels = [...document.querySelectorAll('[data-level]')].filter((c) => c.checked).map((c) => c.dataset.level);
  const table = $('#history-rows');
  for (const l of ['1', '2', '3', '4']) table.classList.toggle(`hide-${l}`, !levels.includes(l));
  $('#export').href = `api/history.csv?levels=${levels.join('')}`;
}

function appendJournal(lines) {
  if (!lines || !lines.length) return;
  const pre = $('#journal');
  const all = (pre.textContent ? pre.textContent.split('\n') : []).concat(lines).slice(-50);
  pre.textContent = all.join('\n');
}

// --- Buttons ------------------------------------------------------------------------

function wire() {
  for (const b of document.querySelectorAll('[data-act=mode]'))
    b.onclick = () => act({ action: 'host.mode', mode: Number(b.dataset.mode) });
  const post = () => Number($('#dispense-post').value);
  $('#dispense-start').onclick = () =>
    act({ action: 'host.dispense', post: post(), product: $('#dispense-product').value });
  $('#frame-show').onclick = () => act({ action: 'host.frame', post: post(), product: $('#dispense-product').value });
  $('#frame-confirm').onclick = () => act({ action: 'host.frame-confirm', post: post() });
  $('#dispense-phase').onclick = () => act({ action: 'host.second-phase', post: post() });
  $('#dispense-end').onclick = () => act({ action: 'host.dispense-end', post: post() });
  $('#receipt-start').onclick = () => act({ action: 'host.receipt', tank: Number($('#receipt-tank').value) });
  $('#receipt-end').onclick = () => act({ action: 'host.receipt-end' });
  for (const b of document.querySelectorAll('[data-press]'))
    b.onclick = () => act({ action: 'field.press', button: b.dataset.press });
  for (const b of document.querySelectorAll('[data-ground]'))
    b.onclick = () => {
      const [kind, device] = b.dataset.ground.split('-');
      const ok = state.panel.grounding[kind][Number(device) - 1];
      act({ action: 'field.grounding', post: kind, device: Number(device), connected: !ok });
    };
  for (const b of document.querySelectorAll('[data-fault]'))
    b.onclick = () => act({ action: 'field.valve', valve: Number($('#fault-valve').value), fault: b.dataset.fault });
  $('#link-toggle').onclick = () => act({ action: 'field.link', down: !state.field.linkDown });
  $('#gas-toggle').onclick = () => act({ action: 'field.gas', on: !state.field.gas });
  for (const b of document.querySelectorAll('[data-compressor]'))
    b.onclick = () => {
      const c = Number(b.dataset.compressor);
      act({ action: 'field.compressor', compressor: c, failed: !state.field.compressorFailed[c - 1] });
    };
  $('#level-set').onclick = () =>
    act({ action: 'field.level', tank: Number($('#level-tank').value), level: Number($('#level-value').value) });
  $('#ack-all').onclick = () => act({ action: 'history.ack', id: 0 });
  // Esc goes to the window the operator is in: the one holding the focus, else the modal
  // one, else the last one shown.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !state) return;
    const inside = document.activeElement?.closest?.('#windows .ctl-root');
    const modal = state.windows.find((w) => w.form.modal);
    const id = inside ? Number(inside.dataset.root) : (modal || state.windows.at(-1))?.id;
    if (id) act({ action: 'control.key', id, key: 'Escape' });
  });
  for (const c of document.querySelectorAll('[data-level]')) c.onchange = applyFilter;
  applyFilter();
}

wire();
connect();
