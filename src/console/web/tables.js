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

const isNumber = (v) => typeof v === 'number' || (typeof v === 'string' && /^-?\d+(\.\d+)?$/.test(v));

export function setRows(table, rows) {
  const body = table.tBodies[0];
  while (body.rows.length > rows.length) body.deleteRow(-1);
  rows.forEach((cells, i) => {
    const tr = body.rows[i] || body.insertRow();
    while (tr.cells.length > cells.length) tr.deleteCell(-1);
    cells.forEach((value, j) => {
      const td = tr.cells[j] || tr.insertCell();
      const text = String(value);
      if (td.textContent !== text) td.textContent = text;
      td.classList.toggle('num', isNumber(value));
    });
  });
}
