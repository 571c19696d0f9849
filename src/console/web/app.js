// The console page: one-second refresh of the view, the settings and the
// thread list; the buttons queue actions on the server.
import { getJson, postAction } from './api.js';
import { setHeader, setRows } from './tables.js';

const kRefreshMs = 1000;
const $ = (id) => document.getElementById(id);

function showConnected(ok, text) {
  document.body.classList.toggle('disconnected', !ok);
  $('connection').textContent = ok ? 'connected' : `disconnected: ${text}`;
}

function hexColour(colour) {
  // The light's colour is kept as 0xBBGGRR.
  const r = colour & 0xff, g = (colour >> 8) & 0xff, b = (colour >> 16) & 0xff;
  return `rgb(${r}, ${g}, ${b})`;
}

function renderView(v) {
  document.title = v.caption;
  $('caption').textContent = v.caption;
  $('statusText').textContent = v.statusText;
  $('versionLabel').textContent = v.versionLabel;
  $('runTime').textContent = v.startDateTime ? `Start ${v.startDateTime}, ${v.runMinutes} min` : '';
  $('btnStart').disabled = !v.startEnabled;
  $('btnStop').disabled = !v.stopEnabled;
  const light = $('light');
  light.classList.toggle('on', v.statusLight.visible);
  light.style.background = v.statusLight.visible ? hexColour(v.statusLight.colour) : '';
}

const kApplyOf = {
  'RealTimeSetting': ['apply', 'Apply'],
  'IOCP Param For Gate Server': ['apply-iocp-gate', 'Apply'],
  'IOCP Param For Map Server': ['apply-iocp-map', 'Apply'],
};

function settingsGroup(caption) {
  const id = `group-${caption.replace(/[^A-Za-z]/g, '')}`;
  let box = document.getElementById(id);
  if (box) return box;
  box = document.createElement('fieldset');
  box.id = id;
  const legend = document.createElement('legend');
  legend.textContent = caption;
  box.appendChild(legend);
  const table = document.createElement('table');
  table.createTHead();
  table.createTBody();
  box.appendChild(table);
  setHeader(table, ['Key', 'Type', 'Value', 'Default']);
  if (kApplyOf[caption]) {
    const [action, label] = kApplyOf[caption];
    const button = document.createElement('button');
    button.textContent = label;
    button.dataset.action = action;
    box.appendChild(button);
  }
  $('settings').appendChild(box);
  return box;
}

function renderSettings(s) {
  for (const g of s.groups) {
    const table = settingsGroup(g.caption).querySelector('table');
    setRows(table, g.rows.map((r) => [r.key, r.type, r.value, r.default]));
  }
}

function renderThreads(t) {
  setHeader($('threadTable'), t.columns);
  setRows($('threadTable'), t.rows);
}

async function refresh() {
  try {
    const [view, settings, threads] = await Promise.all(
      ['/api/view', '/api/settings', '/api/threads'].map(getJson));
    renderView(view);
    renderSettings(settings);
    renderThreads(threads);
    showConnected(true);
  } catch (e) {
    showConnected(false, e.message);
  }
}

async function act(name) {
  try {
    await postAction(name);
  } catch (e) {
    $('statusText').textContent = `${name}: ${e.message}`;
  }
  refresh();
}

function tick() {
  if ($('cbRefreshGUI').checked) refresh();
}

document.addEventListener('click', (e) => {
  const button = e.target.closest('button');
  if (!button) return;
  if (button.dataset.action) act(button.dataset.action);
  if (button.dataset.tab) {
    for (const t of document.querySelectorAll('.tab')) t.classList.toggle('active', t === button);
    for (const p of document.querySelectorAll('.page')) p.classList.toggle('active', p.id === button.dataset.tab);
  }
});

refresh();
setInterval(tick, kRefreshMs);
