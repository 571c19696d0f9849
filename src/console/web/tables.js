// Tables that keep their rows between refreshes: only changed cells are
// rewritten, so the page does not jump while the operator reads it.
export function setHeader(table, columns) {
  const thead = table.tHead;
  if (thead.dataset.columns === columns.join('\u0001')) return;
  thead.dataset.columns = columns.join('\u0001');
  thead.replaceChildren();
  const tr = thead.insertRow();
  for (const c of columns) {
    const th = document.createElement('th');
    th.textContent = c;
    tr.appendChild(th);
  }
}

const isNumber = (v) => typeof v === 'number' || (typeof v === 'string' && /^-?(\d+(\.\d+)?|0x[0-9a-f]+)$/.test(v));

// `rows` may hold null for a row not copied yet: it shows empty cells.
// `firstIndex` numbers the rows (data-index) for selection.
export function setRows(table, rows, firstIndex = 0, width = 0) {
  const body = table.tBodies[0];
  while (body.rows.length > rows.length) body.deleteRow(-1);
  rows.forEach((row, i) => {
    const cells = row || new Array(width).fill('');
    const tr = body.rows[i] || body.insertRow();
    tr.dataset.index = String(firstIndex + i);
    tr.classList.toggle('pending', row === null);
    while (tr.cells.length > cells.length) tr.deleteCell(-1);
    cells.forEach((value, j) => {
      const td = tr.cells[j] || tr.insertCell();
      const text = String(value);
      if (td.textContent !== text) td.textContent = text;
      td.classList.toggle('num', isNumber(value));
    });
  });
}

export function setTable(table, t) {
  setHeader(table, t.columns);
  setRows(table, t.rows, 0, t.columns.length);
}
