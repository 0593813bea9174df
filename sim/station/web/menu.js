// The host's main menu, drawn from the model: its top-level items in a bar, each opening
// the list of its own items (and theirs, one level further each), with the caption, the
// shortcut, the tick and the enabled state the model gives. Picking an item goes to the
// station, which picks it on the model as the operator would.

let openPath = []; // ids of the items open from the bar down

function close(nav) {
  openPath = [];
  for (const list of nav.querySelectorAll('.menu-items')) list.hidden = true;
  for (const item of nav.querySelectorAll('.open')) item.classList.remove('open');
}

function showOpen(nav) {
  for (const list of nav.querySelectorAll('.menu-items')) {
    const owner = Number(list.parentElement.dataset.id);
    list.hidden = !openPath.includes(owner);
    list.parentElement.classList.toggle('open', !list.hidden);
  }
}

function entry(item, depth, nav, act) {
  const li = document.createElement('li');
  li.className = depth === 0 ? 'menu-top' : 'menu-item';
  li.dataset.id = item.id;
  li.dataset.caption = item.caption;
  li.classList.toggle('disabled', !item.enabled);
  const label = document.createElement('span');
  label.className = 'menu-label';
  label.textContent = `${depth > 0 ? (item.checked ? '✓ ' : '  ') : ''}${item.caption}`;
  li.append(label);
  if (item.shortcut) {
    const key = document.createElement('span');
    key.className = 'menu-shortcut';
    key.textContent = item.shortcut;
    li.append(key);
  }
  const children = item.items.filter((c) => c.visible);
  if (children.length) {
    const list = document.createElement('ul');
    list.className = 'menu-items';
    list.hidden = true;
    list.append(...children.map((c) => entry(c, depth + 1, nav, act)));
    li.append(list);
  }
  li.onclick = (event) => {
    event.stopPropagation();
    if (!item.enabled) return;
    if (children.length) {
      const at = openPath.indexOf(item.id);
      openPath = at >= 0 ? openPath.slice(0, at) : [...openPath.slice(0, depth), item.id];
      showOpen(nav);
      return;
    }
    close(nav);
    act({ action: 'host.menu', id: item.id });
  };
  return li;
}

export function renderMenu(nav, items, act) {
  const bar = document.createElement('ul');
  bar.className = 'menu-bar';
  bar.append(...items.filter((i) => i.visible).map((i) => entry(i, 0, nav, act)));
  nav.replaceChildren(bar);
  showOpen(nav);
  if (!nav.dataset.wired) {
    nav.dataset.wired = '1';
    document.addEventListener('click', () => close(nav));
  }
}
