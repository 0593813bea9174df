// The plug-in's controls, drawn generically from the headless control model: every
// control at its bounds inside its parent, with its caption, font, colour, visible and
// enabled state, and what its kind shows besides (a switch's state, a list's items, an
// edit's text, a check box's tick). A form is drawn as a window: its caption in the title
// bar, its children in its client area. Nothing here knows what a control is for; what
// the operator does to one (click, switch, pick an item, type, a key) goes back to the
// station, which does it on the model.

const views = new WeakMap(); // container -> Map(control id -> element)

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
  if (node.alignment) el.dataset.alignment = node.alignment;
  el.classList.toggle('wrap', !!node.wordWrap);
  el.classList.toggle('default', !!node.default);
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
  // A window's caption is its title bar's, drawn by the box around it.
  const text = node.form ? '' : node.caption.replace(/\r\n|\r/g, '\n');
  if (caption.textContent !== text) caption.textContent = text;
  el.title = node.name ? `${node.kind} ${node.name}` : node.kind;
  const switchable = node.actions.includes('switch');
  const clickable = (switchable || node.actions.includes('click')) && node.enabled && !node.form;
  el.classList.toggle('clickable', clickable);
  el.onclick = clickable
    ? (event) => {
        event.stopPropagation();
        // The second click of a double click is the double click's.
        if (event.detail > 1 && node.actions.includes('dblclick')) return;
        // A switch is asked for the state the operator sees it going to, so a repeated
        // request does not switch it back.
        act(switchable ? { action: 'control.switch', id: node.id, on: !node.on } : { action: 'control.click', id: node.id });
      }
    : null;
  el.ondblclick =
    node.actions.includes('dblclick') && node.enabled && !node.actions.includes('pick')
      ? (event) => {
          event.stopPropagation();
          act({ action: 'control.dblclick', id: node.id });
        }
      : null;
  showValue(el, node, act);
}

function valueChild(el, tag, className) {
  let v = el.querySelector(':scope > .value');
  if (!v || v.tagName !== tag.toUpperCase() || !v.classList.contains(className)) {
    v?.remove();
    v = document.createElement(tag);
    v.className = `value ${className}`;
    el.firstChild.after(v);
  }
  return v;
}

// An edit the operator may type into: what he types goes to the model when he leaves
// the field or presses Enter; the model's text is shown again unless he is typing.
function typedField(el, node, act, text) {
  const memo = 'lines' in node;
  const field = valueChild(el, memo ? 'textarea' : 'input', 'field');
  if (!memo) field.type = 'text';
  if (document.activeElement !== field && field.value !== text) field.value = text;
  field.disabled = !node.enabled;
  // Nothing typed: nothing to send.
  const send = () => (field.value === text ? Promise.resolve(true) : act({ action: 'control.type', id: node.id, text: field.value }));
  field.onclick = (event) => event.stopPropagation();
  field.onchange = send;
  field.onkeydown = async (event) => {
    if (event.key === 'Enter' && !memo) {
      event.preventDefault();
      event.stopPropagation();
      // As on the platform: the text is the edit's first, then Enter is the window's.
      if (await send()) act({ action: 'control.key', id: node.id, key: 'Enter' });
    }
  };
}

// What a kind shows beyond its caption.
function showValue(el, node, act) {
  if ('on' in node) {
    el.dataset.on = node.on;
    valueChild(el, 'span', 'glyph').textContent = node.on ? 'ВКЛ' : 'ВЫКЛ';
  } else if ('checked' in node) {
    el.dataset.checked = node.checked;
    valueChild(el, 'span', 'tick').textContent = node.checked ? '☑' : '☐';
  } else if (node.kind === 'TRadioGroup') {
    const box = valueChild(el, 'div', 'radios');
    box.style.gridTemplateColumns = `repeat(${Math.max(1, node.columns)}, 1fr)`;
    box.replaceChildren(
      ...node.items.map((label, index) => {
        const item = document.createElement('div');
        const enabled = node.enabled && node.itemsEnabled[index];
        item.className = 'radio';
        item.dataset.index = index;
        item.classList.toggle('chosen', index === node.itemIndex);
        item.classList.toggle('disabled', !enabled);
        item.textContent = `${index === node.itemIndex ? '◉' : '○'} ${label}`;
        item.onclick = (event) => {
          event.stopPropagation();
          if (enabled) act({ action: 'control.pick', id: node.id, index });
        };
        return item;
      }),
    );
    el.dataset.itemIndex = node.itemIndex;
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
    const double = node.actions.includes('dblclick');
    list.replaceChildren(
      ...node.items.map((label, index) => {
        const item = document.createElement('div');
        item.className = 'item';
        item.dataset.index = index;
        item.textContent = label;
        item.classList.toggle('selected', index === node.itemIndex);
        item.onclick = (event) => {
          event.stopPropagation();
          if (node.enabled && event.detail < 2) act({ action: 'control.pick', id: node.id, index });
        };
        item.ondblclick = (event) => {
          event.stopPropagation();
          if (node.enabled && double) act({ action: 'control.pick', id: node.id, index, double: true });
        };
        return item;
      }),
    );
    el.dataset.itemIndex = node.itemIndex;
  } else if ('text' in node || 'lines' in node) {
    const text = 'lines' in node ? node.lines.join('\n') : node.text;
    if (node.actions.includes('type')) typedField(el, node, act, text);
    else {
      const box = valueChild(el, 'div', 'text');
      if (box.textContent !== text) box.textContent = text;
    }
    el.dataset.text = text;
  }
}

function place(node, parentEl, seen, act, elements) {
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
  for (const child of node.children) place(child, el, seen, act, elements);
  return el;
}

// The model sizes captions with its own metric; a browser font that runs wider is
// squeezed into the control's bounds rather than spilling over its neighbours. A caption
// that wraps is made smaller as a whole until its lines fit the control, as the model's
// narrower metric has them fit.
function fitCaptions(ids, elements) {
  for (const id of ids) {
    const el = elements.get(id);
    const caption = el.firstChild;
    caption.style.transform = '';
    caption.style.width = '';
    if (el.hidden || !el.clientWidth || !caption.textContent) continue;
    if (!el.classList.contains('wrap')) {
      const ratio = el.clientWidth / caption.scrollWidth;
      if (ratio < 1) caption.style.transform = `scaleX(${ratio.toFixed(3)})`;
      continue;
    }
    const w = el.clientWidth;
    const h = el.clientHeight;
    let scale = 1;
    for (; scale > 0.6; scale -= 0.05) {
      caption.style.width = `${w / scale}px`;
      if (caption.scrollWidth <= w / scale + 0.5 && caption.offsetHeight <= h / scale + 0.5) break;
    }
    if (scale < 1) caption.style.transform = `scale(${scale.toFixed(3)})`;
  }
}

// Each root gets a box of its own: a window with its title bar for a form, else a figure
// named after the host's control.
export function renderControls(container, roots, act) {
  let elements = views.get(container);
  if (!elements) {
    elements = new Map();
    views.set(container, elements);
  }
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
    const form = root.form;
    box.classList.toggle('window', !!form);
    box.classList.toggle('modal', !!form?.modal);
    box.dataset.name = root.name;
    box.firstChild.textContent = form ? root.caption : root.name || root.kind;
    const surface = box.lastChild;
    const width = form ? form.clientWidth : root.width;
    const height = form ? form.clientHeight : root.height;
    surface.style.width = `${width}px`;
    surface.style.height = `${height}px`;
    const el = place(root, surface, seen, act, elements);
    el.classList.add('root');
    // A root's own position is on the host's screen or form, which the page does not
    // have; a window's children sit in its client area.
    el.style.left = '0px';
    el.style.top = '0px';
    el.style.width = `${width}px`;
    el.style.height = `${height}px`;
    boxes.push(box);
  }
  container.replaceChildren(...boxes);
  fitCaptions(seen, elements);
  for (const [id, el] of elements) {
    if (!seen.has(id)) {
      el.remove();
      elements.delete(id);
    }
  }
}
