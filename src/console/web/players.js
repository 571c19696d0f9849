// The paged player lists: the page asks the server for the rows it shows
// (offset, count) and gets the list's length with them, so a pool of any size
// costs one page of rows a second. The pool list keeps a selection and a
// focused row across refreshes and pages.
import { getJson } from './api.js';
import { setHeader, setRows } from './tables.js';

export const kPageRows = 50;

export class PlayerList {
  constructor(name, table, pager) {
    this.name = name;
    this.table = table;
    this.pager = pager;
    this.offset = 0;
    this.total = 0;
    this.selected = new Set();
    this.focus = -1;
    this.onChange = () => {};
    this.buildPager();
    table.tBodies[0].addEventListener('click', (e) => this.click(e));
  }

  buildPager() {
    const make = (text, step) => {
      const b = document.createElement('button');
      b.textContent = text;
      b.addEventListener('click', () => this.goTo(this.offset + step * kPageRows));
      return b;
    };
    this.prev = make('◀', -1);
    this.next = make('▶', 1);
    this.range = document.createElement('span');
    this.range.className = 'range';
    this.pager.replaceChildren(this.prev, this.range, this.next);
  }

  goTo(offset) {
    const last = Math.max(0, Math.floor((this.total - 1) / kPageRows) * kPageRows);
    this.offset = Math.min(Math.max(0, offset), last);
    return this.load();
  }

  // Shows the page that holds pool index `index` and selects it alone.
  async select(index) {
    this.selected = new Set([index]);
    this.focus = index;
    this.offset = Math.floor(index / kPageRows) * kPageRows;
    await this.load();
    this.table.querySelector(`tbody tr[data-index="${index}"]`)?.scrollIntoView({ block: 'center' });
  }

  async load() {
    const data = await getJson(`/api/players?list=${this.name}&offset=${this.offset}&count=${kPageRows}`);
    this.total = data.total;
    setHeader(this.table, data.columns);
    setRows(this.table, data.rows, data.offset, data.columns.length);
    const end = Math.min(this.total, this.offset + data.rows.length);
    this.range.textContent = this.total ? ` ${this.offset + 1}–${end} of ${this.total} ` : ' 0 of 0 ';
    this.prev.disabled = this.offset === 0;
    this.next.disabled = end >= this.total;
    this.paintSelection();
  }

  click(e) {
    const tr = e.target.closest('tr');
    if (!tr || !this.table.classList.contains('selectable')) return;
    const index = Number(tr.dataset.index);
    if (e.ctrlKey || e.metaKey) {
      if (this.selected.has(index)) this.selected.delete(index); else this.selected.add(index);
    } else if (e.shiftKey && this.focus >= 0) {
      const [a, b] = [Math.min(this.focus, index), Math.max(this.focus, index)];
      for (let i = a; i <= b; i += 1) this.selected.add(i);
    } else {
      this.selected = new Set([index]);
    }
    this.focus = index;
    this.paintSelection();
  }

  paintSelection() {
    for (const tr of this.table.tBodies[0].rows) {
      const i = Number(tr.dataset.index);
      tr.classList.toggle('selected', this.selected.has(i));
      tr.classList.toggle('focused', i === this.focus);
    }
    this.onChange();
  }
}
