// The plug-in's controls, drawn generically from the headless control model: every
// control at its bounds inside its parent, with its caption, font, colour, visible and
// enabled state, and what its kind shows besides (a switch's state, a list's items, an
// edit's text). Nothing here knows what a control is for; what the operator does to one
// (click, switch, pick an item) goes back to the station, which does it on the model.

const elements = new Map(); // control id -> element

function fontFamily(name) {
  // The platform's bitmap fonts are not on the page's computer.
  return `"${name}", Tahoma, "DejaVu Sans", Verdana, sans-serif`;
}

function update(el, node, act) {
  el.dataset.kind = node.kind;
  el.dataset.name = node.name;
  el.dataset.visible = node.visible;
  el.dataset.enabled = node.enabled;
  if (node.border) el.dataset.border = node.border;
  const s = el.style;
  s.left = `${node.left}px`;
  s.top = `${node.top}px`;
  s.width = `${node.width}px`;
  s.height = `${node.height}px`;
  s.fontFamily = fontFamily(node.font.name);
  s.fontSize = `${node.font.size}pt`;
  s.fontWeight = node.font.bold ? 'bold' : 'normal';
  s.color = node.font.color;
  s.lineHeight = `${Math.ceil((node.font.size * 96) / 72) + 2}px`;
  el.hidden = !node.visible;
  el.classList.toggle('disabled', !node.enabled);
  let caption = el.firstChild;
  if (!caption || !caption.classList || !caption.classList.contains('caption')) {
    caption = document.createElement('span');
    caption.className = 'caption';
    el.prepend(caption);
  }
  const text = node.caption.replace(/\r\n|\r/g, '\n');
  if (caption.textContent !== text) caption.textContent = text;
  el.title = node.name ? `${node.kind} ${node.name}` : node.kind;
  const switchable = node.actions.includes('switch');
  const clickable = (switchable || node.actions.includes('click')) && node.enabled;
  el.classList.toggle('clickable', clickable);
  el.onclick = clickable
    ? (event) => {
        event.stopPropagation();
        // A switch is asked for the state the operator sees it going to, so a repeated
        // request does not switch it back.
        act(switchable ? { action: 'control.switch', id: node.id, on: !node.on } : { action: 'control.click', id: node.id });
      }
    : null;
  showValue(el, node, act);
}

function valueChild(el, tag, className) {
  let v = el.querySelector(':scope > .value');
  if (!v || v.tagName !== tag.toUpperCase()) {
    v?.remove();
    v = document.createElement(tag);
    v.className = `value ${className}`;
    el.firstChild.after(v);
  }
  return v;
}

// What a kind shows beyond its caption.
function showValue(el, node, act) {
  if ('on' in node) {
    el.dataset.on = node.on;
    valueChild(el, 'span', 'glyph').textContent = node.on ? 'ВКЛ' : 'ВЫКЛ';
  } else if (node.kind === 'TComboBox') {
    // A native list: the browser's own drop-down is how an operator picks.
    const select = valueChild(el, 'select', 'combo');
    const labels = node.itemIndex < 0 ? [node.text || '', ...node.items] : node.items;
    if (select.options.length !== labels.length || [...select.options].some((o, k) => o.textContent !== labels[k])) {
      select.replaceChildren(
        ...labels.map((label, k) => {
          const o = document.createElement('option');
          o.value = String(node.itemIndex < 0 ? k - 1 : k);
          o.textContent = label;
          return o;
        }),
      );
    }
    select.value = String(node.itemIndex);
    select.disabled = !node.enabled;
    select.onclick = (event) => event.stopPropagation();
    select.onchange = async () => {
      const index = Number(select.value);
      // Refused: show the model's choice again.
      if (index < 0 || !(await act({ action: 'control.pick', id: node.id, index }))) select.value = String(node.itemIndex);
    };
    el.dataset.itemIndex = node.itemIndex;
    el.dataset.text = node.text;
  } else if (node.kind === 'TListBox') {
    const list = valueChild(el, 'div', 'list');
    list.replaceChildren(
      ...node.items.map((label, index) => {
        const item = document.createElement('div');
        item.className = 'item';
        item.dataset.index = index;
        item.textContent = label;
        item.classList.toggle('selected', index === node.itemIndex);
        item.onclick = (event) => {
          event.stopPropagation();
          if (node.enabled) act({ action: 'control.pick', id: node.id, index });
        };
        return item;
      }),
    );
    el.dataset.itemIndex = node.itemIndex;
  } else if ('text' in node || 'lines' in node) {
    const text = 'lines' in node ? node.lines.join('\n') : node.text;
    const box = valueChild(el, 'div', 'text');
    if (box.textContent !== text) box.textContent = text;
    el.dataset.text = text;
  }
}

function place(node, parentEl, seen, act) {
  let el = elements.get(node.id);
  if (!el) {
    el = document.createElement('div');
    el.className = 'ctl';
    el.dataset.id = node.id;
    elements.set(node.id, el);
  }
  seen.add(node.id);
  update(el, node, act);
  if (el.parentElement !== parentEl) parentEl.append(el);
  for (const child of node.children) place(child, el, seen, act);
  return el;
}

// The model sizes captions with its own metric; a browser font that runs wider is
// squeezed into the control's bounds rather than spilling over its neighbours.
function fitCaptions(ids) {
  for (const id of ids) {
    const el = elements.get(id);
    const caption = el.firstChild;
    caption.style.transform = '';
    if (el.hidden || !el.clientWidth) continue;
    const ratio = el.clientWidth / caption.scrollWidth;
    if (ratio < 1) caption.style.transform = `scaleX(${ratio.toFixed(3)})`;
  }
}

// Roots are the controls the host handed the plug-in; each gets a box of its own.
export function renderControls(container, roots, act) {
  const seen = new Set();
  const boxes = [];
  for (const root of roots) {
    let box = container.querySelector(`:scope > .ctl-root[data-root="${root.id}"]`);
    if (!box) {
      box = document.createElement('figure');
      box.className = 'ctl-root';
      box.dataset.root = root.id;
      const title = document.createElement('figcaption');
      box.append(title, document.createElement('div'));
      box.lastChild.className = 'ctl-surface';
    }
    box.firstChild.textContent = root.name || root.kind;
    const surface = box.lastChild;
    surface.style.width = `${root.width}px`;
    surface.style.height = `${root.height}px`;
    const el = place(root, surface, seen, act);
    el.classList.add('root');
    // A root's own position is on the host's form, which the page does not have.
    el.style.left = '0px';
    el.style.top = '0px';
    boxes.push(box);
  }
  container.replaceChildren(...boxes);
  fitCaptions(seen);
  for (const [id, el] of elements) {
    if (!seen.has(id)) {
      el.remove();
      elements.delete(id);
    }
  }
}
