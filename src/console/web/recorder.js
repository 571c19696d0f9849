// The packet recorder page ("封包记录"): the recorders as a tab row, Recv or
// Send below, the watch patterns with the filter switches, and the packets
// the selected way shows, a page of rows at a time. The server keeps the
// selection and the recorders; this page only asks and shows.
import { getJson, postAction } from './api.js';
import { setHeader, setRows } from './tables.js';
import { ask, tell } from './dialogs.js';

const kPageRows = 100;
const $ = (id) => document.getElementById(id);

export class RecorderPage {
  constructor(notice) {
    this.notice = notice;
    this.state = null;
    this.offset = 0;
    this.total = 0;
    this.patternFocus = -1;
    this.rowFocus = -1;
    this.hex = [];
    this.followEnd = true;  // show the newest page until the operator pages back
    this.generation = 0;
    this.pending = 0;  // actions sent and not answered yet
    $('recTabs').addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (b) this.select(Number(b.dataset.recorder), this.state?.send ?? false);
    });
    $('recWays').addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (b) this.select(this.state?.selected ?? 0, b.dataset.way === 'send');
    });
    $('recEnableWatch').addEventListener('change', (e) => this.act('enable-watch', { on: e.target.checked }));
    const filter = () => {
      // ConverseFilter only counts while EnableFilter is on; mode 0 shows both off.
      const on = $('recEnableFilter').checked;
      if (!on) $('recConverseFilter').checked = false;
      $('recConverseFilter').disabled = !on;
      this.act('filter', { enableFilter: on, converseFilter: on && $('recConverseFilter').checked });
    };
    $('recEnableFilter').addEventListener('change', filter);
    $('recConverseFilter').addEventListener('change', filter);
    $('recEnableAll').addEventListener('change', (e) => this.act('enable-all', { on: e.target.checked }));
    $('recAddFilter').addEventListener('click', () => this.addFilter());
    $('recDel').addEventListener('click', () => this.act('del-filter', { index: this.patternFocus }));
    $('recClearFilters').addEventListener('click', () => this.act('clear-filters'));
    $('recCopy').addEventListener('click', () => this.copy());
    $('recClear').addEventListener('click', () => this.act('clear'));
    $('recPrev').addEventListener('click', () => this.page(-1));
    $('recNext').addEventListener('click', () => this.page(1));
    $('recPatterns').tBodies[0].addEventListener('click', (e) => {
      const tr = e.target.closest('tr');
      if (tr) this.patternFocus = Number(tr.dataset.index);
      this.paintFocus();
    });
    $('recPackets').tBodies[0].addEventListener('click', (e) => {
      const tr = e.target.closest('tr');
      if (tr) this.rowFocus = Number(tr.dataset.index);
      this.paintFocus();
    });
    setHeader($('recPatterns'), ['Pattern']);
  }

  async open() {
    await this.select(this.state?.selected ?? 0, this.state?.send ?? false);
  }

  async select(recorder, send) {
    this.offset = 0;
    this.followEnd = true;
    this.patternFocus = -1;
    this.rowFocus = -1;
    await this.act('select', { recorder, send });
  }

  async act(name, body) {
    // A refresh under way, or one that starts before the answer, may show the
    // state before this action: it is dropped.
    this.generation += 1;
    this.pending += 1;
    let state;
    try {
      state = await postAction(`recorder/${name}`, body);
    } catch (e) {
      this.notice(`${name}: ${e.message}`);
      return false;
    } finally {
      this.pending -= 1;
    }
    if (name === 'add-filter' || name === 'del-filter' || name === 'clear-filters') this.patternFocus = -1;
    this.render(state);
    await this.load().catch((e) => this.notice(`${name}: ${e.message}`));
    return true;
  }

  async addFilter() {
    const pattern = await ask({ title: 'InputWatchHexStr', text: 'InputWatchHexStr', input: '' });
    if (pattern === null) return;
    try {
      this.render(await postAction('recorder/add-filter', { pattern }));
      await this.load();
    } catch (e) {
      await tell('InputWatchHexStr', e.message);
    }
  }

  async copy() {
    const text = this.hex[this.rowFocus - this.offset];
    if (text === undefined) return;
    $('recCopyText').value = text;
    try {
      await navigator.clipboard.writeText(text);
      this.notice('复制: copied');
    } catch {
      $('recCopyText').select();  // no clipboard here: the text is selected to copy by hand
    }
  }

  page(step) {
    const last = Math.max(0, Math.floor((this.total - 1) / kPageRows) * kPageRows);
    this.offset = Math.min(Math.max(0, this.offset + step * kPageRows), last);
    this.followEnd = this.offset === last;
    this.load();
  }

  render(s) {
    this.state = s;
    const tabs = $('recTabs');
    if (tabs.children.length !== s.recorders.length)
      tabs.replaceChildren(...s.recorders.map((r, i) => {
        const b = document.createElement('button');
        b.className = 'rtab';
        b.dataset.recorder = String(i);
        b.textContent = r.name;
        return b;
      }));
    [...tabs.children].forEach((b, i) => b.classList.toggle('active', i === s.selected));
    for (const b of $('recWays').children) b.classList.toggle('active', (b.dataset.way === 'send') === s.send);
    $('recEnableWatch').checked = s.enableWatch;
    $('recEnableFilter').checked = s.enableFilter;
    $('recConverseFilter').checked = s.converseFilter;
    $('recConverseFilter').disabled = !s.enableFilter;
    $('recEnableAll').checked = s.recorders.every((r) => r.recv.enabled && r.send.enabled);
    setRows($('recPatterns'), s.patterns.map((p) => [p]));
    const r = s.recorders[s.selected];
    const way = s.send ? r.send : r.recv;
    $('recWayName').textContent = `${way.name}: ${way.packCount} packets, ${way.records} kept`;
    this.paintFocus();
  }

  async load() {
    if (this.followEnd && this.total > 0)
      this.offset = Math.max(0, Math.floor((this.total - 1) / kPageRows) * kPageRows);
    const page = await getJson(`/api/recorder/rows?offset=${this.offset}&count=${kPageRows}`);
    this.total = page.total;
    if (this.followEnd && this.offset + kPageRows < page.total) return this.load();
    setHeader($('recPackets'), page.columns);
    setRows($('recPackets'), page.rows, page.offset, page.columns.length);
    this.hex = page.rows.map((row) => row[5]);
    $('recRange').textContent = page.total ? `${page.offset + 1}-${page.offset + page.rows.length} of ${page.total}`
      : '0 of 0';
    this.paintFocus();
  }

  async refresh() {
    if (this.pending > 0) return;
    const generation = this.generation;
    const state = await getJson('/api/recorder');
    if (generation !== this.generation) return;
    this.render(state);
    await this.load();
  }

  paintFocus() {
    for (const tr of $('recPatterns').tBodies[0].rows)
      tr.classList.toggle('focused', Number(tr.dataset.index) === this.patternFocus);
    for (const tr of $('recPackets').tBodies[0].rows)
      tr.classList.toggle('focused', Number(tr.dataset.index) === this.rowFocus);
  }
}
