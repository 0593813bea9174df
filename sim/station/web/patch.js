// JSON Patch (RFC 6902) as the station sends it: add, remove and replace.
function tokens(path) {
  if (path === '') return [];
  return path.slice(1).split('/').map((t) => t.replace(/~1/g, '/').replace(/~0/g, '~'));
}

export function applyPatch(doc, ops) {
  for (const op of ops) {
    const keys = tokens(op.path);
    if (keys.length === 0) {
      doc = op.op === 'remove' ? null : op.value;
      continue;
    }
    let parent = doc;
    for (const key of keys.slice(0, -1)) parent = parent[Array.isArray(parent) ? Number(key) : key];
    const last = keys[keys.length - 1];
    if (Array.isArray(parent)) {
      const index = last === '-' ? parent.length : Number(last);
      if (op.op === 'add') parent.splice(index, 0, op.value);
      else if (op.op === 'remove') parent.splice(index, 1);
      else parent[index] = op.value;
    } else if (op.op === 'remove') {
      delete parent[last];
    } else {
      parent[last] = op.value;
    }
  }
  return doc;
}

// The top-level members of the state that a list of operations touches.
export function touched(ops) {
  const out = new Set();
  for (const op of ops) {
    const keys = tokens(op.path);
    if (keys.length === 0) return null;
    out.add(keys[0]);
  }
  return out;
}
