// The plug-in's controls, drawn generically from the headless control model: every
// control at its bounds inside its parent, with its caption, font, colour, visible and
// enabled state. Nothing here knows what a control is for; a control that takes an
// action gets it as a click that goes back to the station.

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
  const clickable = node.actions.includes('click') && node.enabled;
  el.classList.toggle('clickable', clickable);
  el.onclick = clickable
    ? (event) => {
        event.stopPropagation();
        act({ action: 'control.click', id: node.id });
      }
    : null;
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
