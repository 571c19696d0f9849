// The console page: a one-second refresh of the view, the settings, the
// thread list, the watch views and the player lists in view; the buttons
// queue actions on the server.
import { getJson, postAction } from './api.js';
import { setHeader, setRows, setTable } from './tables.js';
import { Graphs } from './graphs.js';
import { PlayerList } from './players.js';
import { ask, tell } from './dialogs.js';

const kRefreshMs = 1000;
const $ = (id) => document.getElementById(id);
const graphs = new Graphs($);
const pool = new PlayerList('pool', $('tPool'), document.querySelector('.pager[data-list="pool"]'));
const online = new PlayerList('online', $('tOnline'), document.querySelector('.pager[data-list="online"]'));
window.consoleGraphs = graphs;  // read by the browser tests

function showConnected(ok, text) {
  document.body.classList.toggle('disconnected', !ok);
  $('connection').textContent = ok ? 'connected' : `disconnected: ${text}`;
}

function hexColour(colour) {
  // The light's colour is kept as 0xBBGGRR.
  const r = colour & 0xff, g = (colour >> 8) & 0xff, b = (colour >> 16) & 0xff;
  return `rgb(${r}, ${g}, ${b})`;
}
const rgb = ([r, g, b]) => `rgb(${r}, ${g}, ${b})`;

function notice(text) {
  $('notice').textContent = text;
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

// The switches on the watch and debug tabs show the settings they write.
function syncSwitch(box, value) {
  if (!box.dataset.busy) box.checked = value === true;
}

// Each value is an editor: a change goes to the server at once (in memory
// until Save; the "Need Restart On Change" keys count from the next Start).
function settingEditor(r) {
  const input = document.createElement('input');
  input.type = { bool: 'checkbox', int: 'number', text: 'text' }[r.type] || 'text';
  if (r.type === 'int') input.step = '1';
  input.dataset.key = r.key;
  input.addEventListener('change', async () => {
    const value = input.type === 'checkbox' ? input.checked
      : input.type === 'number' ? Number(input.value) : input.value;
    input.dataset.busy = '1';
    await act('set-setting', { key: r.key, value });
    delete input.dataset.busy;
  });
  return input;
}

function showSetting(input, value) {
  if (document.activeElement === input || input.dataset.busy) return;
  if (input.type === 'checkbox') input.checked = value === true;
  else if (input.value !== String(value)) input.value = String(value);
}

function renderSettingRows(table, rows) {
  const body = table.tBodies[0];
  rows.forEach((r, i) => {
    let tr = body.rows[i];
    if (!tr || tr.dataset.key !== r.key) {
      tr = body.insertRow(i);
      tr.dataset.key = r.key;
      for (let j = 0; j < 4; j += 1) tr.insertCell();
      tr.cells[2].appendChild(settingEditor(r));
      tr.cells[2].classList.toggle('num', r.type === 'int');
      tr.cells[3].classList.toggle('num', r.type === 'int');
    }
    tr.cells[0].textContent = r.key;
    tr.cells[1].textContent = r.type;
    showSetting(tr.cells[2].firstChild, r.value);
    if (tr.cells[3].textContent !== String(r.default)) tr.cells[3].textContent = String(r.default);
  });
  while (body.rows.length > rows.length) body.deleteRow(-1);
}

function renderSettings(s) {
  for (const g of s.groups) {
    renderSettingRows(settingsGroup(g.caption).querySelector('table'), g.rows);
    for (const r of g.rows) {
      if (r.key === 'btEnableWatch') syncSwitch($('cbEnableWatch'), r.value);
      if (r.key === 'cbDebugModule') syncSwitch($('cbDebugModule'), r.value);
    }
  }
}

function renderThreads(t) {
  setHeader($('threadTable'), t.columns);
  setRows($('threadTable'), t.rows);
}

function renderLights(lights, status) {
  const box = $('logLights');
  if (box.children.length !== lights.length) {
    box.replaceChildren(...lights.map(() => {
      const cell = document.createElement('span');
      cell.className = 'log-light';
      cell.innerHTML = '<b></b><i></i>';
      return cell;
    }));
  }
  lights.forEach((l, i) => {
    const [lamp, name] = box.children[i].children;
    lamp.textContent = l.text;
    lamp.style.background = rgb(l.background);
    name.textContent = l.name;
    name.style.color = rgb(l.nameColour);
  });
  $('logStatus').style.background = rgb(status);
}

const kTables = { runGate: 'tRunGate', mapServer: 'tMapServer', gameServer: 'tGameServer',
  interfaceServer: 'tInterfaceServer', mapPlayer: 'tMapPlayer', funcReg: 'tFuncReg',
  runGateIocp: 'tRunGateIocp', mapServerIocp: 'tMapServerIocp' };

let lastWatch = null;
function renderWatch(w) {
  const fresh = w.takenAt !== lastWatch;  // one graph point per snapshot, however often the page asks
  lastWatch = w.takenAt;
  for (const l of w.labels)
    for (const el of document.querySelectorAll(`[data-label="${l.id}"]`))
      if (el.textContent !== l.text) el.textContent = l.text;
  for (const [name, id] of Object.entries(kTables)) setTable($(id), w.tables[name]);
  paintRunGateFocus();
  if (fresh) graphs.add(w.graphs);
  renderLights(w.lights, w.statusLight);
}

async function refresh() {
  try {
    const [view, settings, threads, watch] = await Promise.all(
      ['/api/view', '/api/settings', '/api/threads', '/api/watch'].map(getJson));
    renderView(view);
    renderSettings(settings);
    renderThreads(threads);
    renderWatch(watch);
    await Promise.all([pool.load(), online.load()]);
    showConnected(true);
  } catch (e) {
    showConnected(false, e.message);
  }
}

async function act(name, body) {
  try {
    const answer = await postAction(name, body);
    notice(`${name}: ${answer.queued ? 'queued' : 'done'}`);
    return answer;
  } catch (e) {
    notice(`${name}: ${e.message}`);
    return null;
  } finally {
    setTimeout(refresh, 200);
  }
}

// ---- player pool actions ----
pool.onChange = () => {
  $('btnKickPlayers').disabled = pool.selected.size === 0;
  $('btnWatchPlayer').disabled = pool.focus < 0;
};

$('btnFindPlayer').addEventListener('click', async () => {
  const accID = await ask({ title: 'Player Search', text: 'Input Player Accid:', input: 'SomeAccid' });
  if (accID === null) return;
  try {
    const answer = await postAction('find-player', { accID });
    if (answer.found) await pool.select(answer.poolIndex);
    else await tell('RazozIdaziz', answer.message);
  } catch (e) {
    notice(`find-player: ${e.message}`);
  }
});
$('btnKickPlayers').addEventListener('click', () => act('kick-players', { indexes: [...pool.selected] }));
$('btnWatchPlayer').addEventListener('click', () => act('watch-player', { index: pool.focus }));

// ---- RunGate list: one focused row ----
let runGateFocus = -1;
function paintRunGateFocus() {
  for (const tr of $('tRunGate').tBodies[0].rows)
    tr.classList.toggle('focused', Number(tr.dataset.index) === runGateFocus);
  $('btnKickRunGate').disabled = runGateFocus < 0;
}
$('tRunGate').tBodies[0].addEventListener('click', (e) => {
  const tr = e.target.closest('tr');
  if (!tr) return;
  runGateFocus = Number(tr.dataset.index);
  paintRunGateFocus();
});
$('btnKickRunGate').addEventListener('click', () => act('kick-rungate', { index: runGateFocus }));

// ---- switches and the debug tab ----
async function flip(box, action) {
  box.dataset.busy = '1';
  await act(action, { on: box.checked });
  delete box.dataset.busy;
}
$('cbEnableWatch').addEventListener('change', () => flip($('cbEnableWatch'), 'enable-watch'));
$('cbDebugModule').addEventListener('change', async () => {
  const box = $('cbDebugModule');
  if (box.checked) {
    box.dataset.busy = '1';
    const ok = await ask({ title: 'Confirm', text: 'It Will Open Debug Module, Are You Sure?' });
    delete box.dataset.busy;
    if (ok === null) {
      box.checked = false;
      return;
    }
  }
  flip(box, 'debug-module');
});
$('btnForceVersion').addEventListener('click', () => act('force-version', { version: $('cbForceVersion').value }));
$('btDelFamily').addEventListener('click', () => act('delete-family', { family: Number($('edtFamily').value) }));

function tick() {
  if ($('cbRefreshGUI').checked) refresh();
}

function showTab(kind, name) {
  const [buttons, pages, key] = kind === 'tab' ? ['.tab', '.page', 'tab'] : ['.subtab', '.subpage', 'subtab'];
  for (const t of document.querySelectorAll(buttons)) t.classList.toggle('active', t.dataset[key] === name);
  for (const p of document.querySelectorAll(pages)) p.classList.toggle('active', p.id === name);
}

document.addEventListener('click', (e) => {
  const button = e.target.closest('button');
  if (!button) return;
  if (button.dataset.action) act(button.dataset.action);
  if (button.dataset.tab) showTab('tab', button.dataset.tab);
  if (button.dataset.subtab) showTab('subtab', button.dataset.subtab);
});

refresh();
setInterval(tick, kRefreshMs);
