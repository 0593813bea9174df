// The installation as a P&ID-style mimic, laid out from the configuration alone: tanks
// in rows of at most eight, each row with its vapour header above and its two liquid
// headers below, joined at the left to the buses over the aggregates and the posts.
// The same configuration always gives the same drawing.

const NS = 'http://www.w3.org/2000/svg';
const PER_ROW = 8;
const CW = 130; // column width
const ROW_H = 340;
const TANK_W = 64;
const TANK_H = 150;

function el(name, attrs = {}, parent = null) {
  const node = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  if (parent) parent.append(node);
  return node;
}

function text(parent, x, y, content, cls = '', anchor = 'middle') {
  const t = el('text', { x, y, class: cls, 'text-anchor': anchor }, parent);
  t.textContent = content;
  return t;
}

function pipe(parent, points, cls = 'pipe') {
  return el('polyline', { points: points.map((p) => p.join(',')).join(' '), class: cls }, parent);
}

// A valve symbol (two triangles) centred on x, y; vertical: on a vertical pipe.
function valve(parent, number, x, y, vertical = true) {
  if (!number) return null;
  const g = el('g', { class: 'valve', 'data-valve': number, 'data-state': 'closed', transform: `translate(${x},${y})` }, parent);
  const s = 7;
  const shape = vertical
    ? `M${-s},${-s} L${s},${-s} L${-s},${s} L${s},${s} Z`
    : `M${-s},${-s} L${s},${s} L${s},${-s} L${-s},${s} Z`;
  el('path', { d: shape, class: 'valve-body' }, g);
  const label = text(g, vertical ? 11 : 0, vertical ? 4 : -10, String(number), 'valve-number', vertical ? 'start' : 'middle');
  label.setAttribute('data-valve-label', number);
  const title = el('title', {}, g);
  title.textContent = `valve ${number}`;
  return g;
}

function tankGeometry(index) {
  const row = Math.floor(index / PER_ROW);
  const col = index % PER_ROW;
  return { row, x: 70 + col * CW, top: 40 + row * ROW_H };
}

export class Mimic {
  constructor(svg) {
    this.svg = svg;
  }

  build(layout) {
    this.layout = layout;
    const svg = this.svg;
    svg.replaceChildren();
    const n = layout.tanks.length;
    const rows = Math.max(1, Math.ceil(n / PER_ROW));
    const cols = Math.min(Math.max(n, 1), PER_ROW);
    const width = Math.max(70 + cols * CW + 40, 1100);
    const yb = 40 + rows * ROW_H + 10; // vapour bus; liquid-in and -out below it
    const height = yb + 380;
    svg.setAttribute('viewBox', `0 0 ${width} ${height}`);
    svg.dataset.tanks = n;
    const pipes = el('g', { class: 'pipes' }, svg);
    const parts = el('g', { class: 'parts' }, svg);
    const busV = yb, busIn = yb + 16, busOut = yb + 32;

    // Trunks at the left join every row's headers to the buses.
    pipe(pipes, [[20, 48], [20, busV], [width - 30, busV]], 'pipe vapour');
    pipe(pipes, [[32, 40 + ROW_H - 40], [32, busIn], [width - 30, busIn]], 'pipe liquid-in');
    pipe(pipes, [[44, 40 + ROW_H - 56], [44, busOut], [width - 30, busOut]], 'pipe liquid-out');
    text(parts, width - 32, busV - 4, 'vapour', 'bus-label', 'end');
    text(parts, width - 32, busIn - 4, 'liquid from the receiving post', 'bus-label', 'end');
    text(parts, width - 32, busOut + 12, 'liquid to the pumps', 'bus-label', 'end');

    for (let r = 0; r < rows; r++) {
      const top = 40 + r * ROW_H;
      const last = Math.min(n, (r + 1) * PER_ROW) - 1;
      const right = tankGeometry(last).x + TANK_W;
      pipe(pipes, [[20, top + 8], [right, top + 8]], 'pipe vapour');
      pipe(pipes, [[44, top + ROW_H - 56], [right, top + ROW_H - 56]], 'pipe liquid-out');
      pipe(pipes, [[32, top + ROW_H - 40], [right, top + ROW_H - 40]], 'pipe liquid-in');
    }

    layout.tanks.forEach((tank, i) => {
      const { x, top } = tankGeometry(i);
      const g = el('g', { class: 'tank', 'data-tank': i }, parts);
      const body = top + 70;
      const [vapour, out, inlet] = tank.valves;
      pipe(pipes, [[x + 12, top + 8], [x + 12, body]], 'pipe vapour');
      pipe(pipes, [[x + 22, body + TANK_H], [x + 22, top + ROW_H - 56]], 'pipe liquid-out');
      pipe(pipes, [[x + 48, body + TANK_H], [x + 48, top + ROW_H - 40]], 'pipe liquid-in');
      valve(parts, vapour, x + 12, top + 32);
      valve(parts, out, x + 22, body + TANK_H + 22);
      valve(parts, inlet, x + 48, body + TANK_H + 46);
      text(g, x + TANK_W / 2, top + 62, tank.name, 'tank-name');
      el('rect', { x, y: body, width: TANK_W, height: TANK_H, rx: 14, class: 'tank-shell' }, g);
      el('rect', { x: x + 2, y: body + TANK_H - 2, width: TANK_W - 4, height: 0, rx: 12, class: 'tank-fill' }, g);
      for (const [mark, cls] of [[tank.max, 'limit max'], [tank.min, 'limit min']]) {
        const y = body + TANK_H - (mark / tank.scale) * TANK_H;
        el('line', { x1: x - 4, x2: x + TANK_W + 4, y1: y, y2: y, class: cls }, g);
      }
      text(g, x + TANK_W / 2, body + TANK_H / 2 + 4, '', 'tank-level');
      // Inside the shell's top: below it the valves' symbols take the room.
      text(g, x + TANK_W / 2, body + 13, tank.product, 'tank-product');
      const hi = el('g', { class: 'flag high', transform: `translate(${x + TANK_W + 4},${body + 6})` }, g);
      el('rect', { width: 30, height: 14, rx: 3 }, hi);
      text(hi, 15, 11, 'MAX');
      const lo = el('g', { class: 'flag low', transform: `translate(${x + TANK_W + 4},${body + TANK_H - 20})` }, g);
      el('rect', { width: 30, height: 14, rx: 3 }, lo);
      text(lo, 15, 11, 'MIN');
      // One short word a line, so that the tags stay in the gap to the next tank.
      const tag = text(g, x + TANK_W + 6, body + TANK_H / 2 - 6, '', 'tank-tag', 'start');
      tag.dataset.role = 'tag';
    });

    // Aggregates: compressors draw vapour from the bus, pumps liquid; their delivery
    // goes to the receiving post's vapour line and the dispensing header.
    const unitX = { 1: 270, 2: 370, 3: 540, 4: 640 };
    const lineY = yb + 240;
    for (const unit of layout.units) {
      const x = unitX[unit.unit];
      const from = unit.kind === 'compressor' ? busV : busOut;
      pipe(pipes, [[x, from], [x, lineY]], `pipe ${unit.kind === 'compressor' ? 'vapour' : 'liquid-out'}`);
      valve(parts, unit.valves[0], x, yb + 80);
      valve(parts, unit.valves[1], x, yb + 190);
      const g = el('g', { class: `unit ${unit.kind}`, 'data-unit': unit.unit, 'data-state': 'stopped', transform: `translate(${x},${yb + 135})` }, parts);
      el('circle', { r: 20, class: 'unit-body' }, g);
      if (unit.kind === 'compressor') el('path', { d: 'M-12,-10 L12,-4 L12,4 L-12,10 Z', class: 'unit-mark' }, g);
      else el('path', { d: 'M-8,-12 L14,0 L-8,12 Z', class: 'unit-mark' }, g);
      text(g, -26, 5, unit.name, 'unit-name', 'end');
      text(g, 0, 36, '', 'unit-state');
    }
    pipe(pipes, [[150, lineY], [unitX[2], lineY]], 'pipe vapour');
    pipe(pipes, [[unitX[3], lineY], [width - 60, lineY]], 'pipe liquid-out');

    // The receiving post: liquid up to its bus through the receiving control valve,
    // vapour from the compressors through its own vapour valves.
    const postY = yb + 280;
    const recv = el('g', { class: 'post receipt', 'data-post': 'receipt' }, parts);
    pipe(pipes, [[80, busIn], [80, postY]], 'pipe liquid-in');
    pipe(pipes, [[140, lineY], [150, lineY]], 'pipe vapour');
    pipe(pipes, [[140, lineY], [140, postY]], 'pipe vapour');
    valve(parts, layout.control[1], 80, yb + 110);
    (layout.receipt.vapour || []).forEach((v, k) => valve(parts, v, 180 + k * 40, lineY, false));
    this.post(recv, 40, postY, 'Receiving post 0', [1, 2], 'receipt');

    // The dispensing header: the dispensing control valve, then one valve per post.
    valve(parts, layout.control[0], 720, lineY, false);
    const postX = [840, 980];
    layout.dispense.forEach((post, k) => {
      const x = postX[k];
      pipe(pipes, [[x, lineY], [x, postY]], 'pipe liquid-out');
      valve(parts, post.valve, x, lineY + 20);
      const g = el('g', { class: 'post dispense', 'data-post': String(post.post) }, parts);
      this.post(g, x - 50, postY, `Dispensing post ${post.post}`, [k + 1], 'dispense', post.unit);
    });
    // Control valves beyond the two the drawing knows sit on the liquid bus.
    (layout.control || []).slice(2).forEach((v, k) => valve(parts, v, width - 120 - k * 40, busOut, false));
  }

  post(g, x, y, title, devices, kind, unit) {
    el('rect', { x, y, width: 100, height: 84, rx: 6, class: 'post-body' }, g);
    text(g, x + 50, y + 14, title, 'post-name');
    if (unit) text(g, x + 50, y + 27, `served by ${['', 'К1', 'К2', 'Н1', 'Н2'][unit] || unit}`, 'post-unit');
    for (const [k, which] of [['start', 'ПУСК'], ['stop', 'СТОП']].entries()) {
      const lamp = el('g', { class: `lamp ${which[0]}`, 'data-button': `${kind}-${which[0]}`, transform: `translate(${x + 25 + k * 50},${y + 44})` }, g);
      el('circle', { r: 8 }, lamp);
      text(lamp, 0, 20, which[1], 'lamp-label');
    }
    devices.forEach((device, k) => {
      const dx = x + 20 + k * 60 + (devices.length === 1 ? 30 : 0);
      const gd = el('g', { class: 'grounding', 'data-grounding': `${kind}-${device}`, 'data-state': 'connected', transform: `translate(${dx},${y + 100})` }, g);
      el('path', { d: 'M0,-14 L0,-4 M-9,-4 L9,-4 M-6,0 L6,0 M-3,4 L3,4', class: 'ground' }, gd);
      text(gd, 0, 17, `УЗА-${device}`, 'ground-label');
    });
  }

  update(state) {
    const panel = state.panel;
    for (const g of this.svg.querySelectorAll('g.valve')) {
      const v = Number(g.dataset.valve);
      const s = panel.valves[v - 1] || 'closed';
      if (g.dataset.state !== s) g.dataset.state = s;
      g.querySelector('title').textContent = `valve ${v}: ${s}`;
    }
    for (const g of this.svg.querySelectorAll('g.unit')) {
      const s = panel.units[Number(g.dataset.unit) - 1];
      g.dataset.state = s;
      g.querySelector('.unit-state').textContent = s;
    }
    this.layout.tanks.forEach((tank, i) => {
      const g = this.svg.querySelector(`g.tank[data-tank="${i}"]`);
      const t = state.tanks[i];
      const shell = g.querySelector('.tank-shell');
      const fill = g.querySelector('.tank-fill');
      const body = Number(shell.getAttribute('y'));
      const h = Math.max(0, Math.min(1, t.level / tank.scale)) * (TANK_H - 4);
      fill.setAttribute('y', body + TANK_H - 2 - h);
      fill.setAttribute('height', h);
      g.querySelector('.tank-level').textContent = `${t.level.toFixed(1)} cm`;
      g.dataset.level = t.level;
      g.querySelector('.flag.high').classList.toggle('on', t.high);
      g.querySelector('.flag.low').classList.toggle('on', t.low);
      const tags = [];
      if (t.state & 1) tags.push('offered');
      if (t.state & 8) tags.push('receives');
      const tag = g.querySelector('[data-role=tag]');
      if (tag.dataset.tags !== tags.join(' ')) {
        tag.dataset.tags = tags.join(' ');
        tag.replaceChildren(
          ...tags.map((word, k) => {
            const line = document.createElementNS(NS, 'tspan');
            line.setAttribute('x', tag.getAttribute('x'));
            line.setAttribute('dy', k === 0 ? '0' : '12');
            line.textContent = word;
            return line;
          }),
        );
      }
    });
    const buttons = panel.buttons;
    for (const lamp of this.svg.querySelectorAll('g.lamp')) {
      const key = lamp.dataset.button.replace(/-(\w)/, (_, c) => c.toUpperCase());
      lamp.classList.toggle('on', !!buttons[key]);
    }
    for (const gd of this.svg.querySelectorAll('g.grounding')) {
      const [kind, device] = gd.dataset.grounding.split('-');
      const ok = panel.grounding[kind][Number(device) - 1];
      gd.dataset.state = ok ? 'connected' : 'lost';
    }
    this.svg.classList.toggle('link-down', !panel.link);
  }
}
