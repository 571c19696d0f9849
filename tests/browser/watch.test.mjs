// The console's watch views in headless Chromium against the real routeserver
// process and routesim (center gate, login, data and game servers, map
// servers, one RunGate with a few clients): every tab fills with live figures
// (a screenshot of each is written under build/browser-artifacts/), a player
// is found, watched and kicked from the page, and the debug switch asks first.
// Every wait is bounded.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifacts, kWaitMs, startLine, until } from './support.mjs';

const kPlayers = 4;
const kPool = 20;

let line, httpPort, browser, getJson;

before(async () => {
  line = await startLine('rs_watch_', { players: kPlayers, pool: kPool });
  ({ httpPort, browser, getJson } = line);
});

after(async () => {
  await line?.stop();
});

const wait = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: kWaitMs });
const rowCount = (page, table) => page.$$eval(`#${table} tbody tr`, (trs) => trs.length);

test('every tab fills with live figures', async () => {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(`http://127.0.0.1:${httpPort}/`);
  await wait(page, () => document.querySelector('#connection').textContent === 'connected');
  const shot = (name) => page.screenshot({ path: path.join(artifacts, `${name}.png`), fullPage: true });
  await shot('Setting');

  await page.click('.tab[data-tab="watch"]');
  await wait(page, () => document.querySelector('#centerGate').textContent === 'CenterGate Connect=1');
  await wait(page, () => document.querySelector('[data-subtab="wManager"]').textContent === 'Manager : prepare = 1');
  await wait(page, () => /^PackTotal : \d+, Max : \d+$/.test(document.querySelector('[data-label="packTotal"]').textContent));
  assert.match(await page.textContent('[data-label="startTime"]'), /^StartTime : .+, RunTime : \d+ Min$/);
  assert.match(await page.textContent('[data-label="loginQueue"]'), /^LoginQueueCnt : \d+, DataBaseLoadPlayer : \d+$/);
  await wait(page, () => window.consoleGraphs.points('loginQueue')[0].length >= 3);
  await shot('Watch-Manager');

  await page.click('[data-subtab="wRunGate"]');
  await wait(page, () => document.querySelector('#tRunGate tbody tr td')?.textContent === '127.0.0.1');
  assert.match(await page.textContent('[data-label="runGateCaption"]'), /^RunGateSendQueue: {2}\d+, RecvSpeed : \d+\/s$/);
  await wait(page, () => window.consoleGraphs.points('runGate')[0].some((v) => v > 0));
  await shot('Watch-RunGate');

  await page.click('[data-subtab="wMapServer"]');
  await wait(page, () => document.querySelectorAll('#tMapServer tbody tr').length === 2);
  // Each connection shows the map registered over it, initialised.
  await wait(page, () => [...document.querySelectorAll('#tMapServer tbody tr')]
    .every((tr) => /^[1-9]\d*$/.test(tr.cells[2].textContent) && tr.cells[6].textContent === '1'));
  assert.match(await page.textContent('[data-label="mapServerCaption"]'), /, Cnt: 2$/);
  await shot('Watch-MapServer');

  for (const [sub, table, rows] of [['wDataServer', null, 0], ['wGameServer', 'tGameServer', 0],
    ['wInterfaceServer', 'tInterfaceServer', 0], ['wRunGateIOCP', 'tRunGateIocp', 14],
    ['wMapServerIOCP', 'tMapServerIocp', 14]]) {
    await page.click(`[data-subtab="${sub}"]`);
    if (table) assert.equal(await rowCount(page, table), rows, sub);
    await shot(`Watch-${sub.slice(1)}`);
  }
  assert.equal(await page.textContent('[data-label="interfaceRecv"]'), 'Total Recv Pack Count : 0');
  assert.match(await page.textContent('#tRunGateIocp tbody tr:nth-child(4) td'), /^\+IOCPObjTotal:\d+个$/);

  await page.click('.tab[data-tab="playerPool"]');
  const caption = `PlayerPool : ${kPool} (Online : ${kPlayers}) Free(${kPool - kPlayers})`;
  await wait(page, (c) => document.querySelector('[data-label="poolCaption"]').textContent === c, caption);
  assert.equal(await rowCount(page, 'tPool'), kPool);
  await wait(page, (n) => [...document.querySelectorAll('#tPool tbody tr')]
    .filter((tr) => tr.cells[7].textContent === 'True' && tr.cells[2].textContent !== '').length === n, kPlayers);
  assert.equal(await page.$eval('#tPool tbody td:nth-child(2)', (td) => getComputedStyle(td).textAlign), 'right');
  await shot('PlayerPool');

  await page.click('.tab[data-tab="onlinePlayer"]');
  await wait(page, (n) => document.querySelectorAll('#tOnline tbody tr').length === n, kPlayers);
  const header = await page.$$eval('#tOnline th', (ths) => ths.map((th) => th.textContent));
  assert.equal(header.includes('IsAlloc'), false);
  assert.equal(header.at(-1), 'ApexNotKick');
  await shot('OnlinePlayer');

  await page.click('.tab[data-tab="mapPlayer"]');
  await wait(page, () => document.querySelectorAll('#tMapPlayer tbody tr').length >= 1);
  assert.match(await page.textContent('[data-label="mapPlayerCount"]'), /^Cnt = [1-9]\d*$/);
  await shot('MapPlayer');

  await page.click('.tab[data-tab="funcReg"]');
  assert.equal(await page.textContent('[data-label="funcRegCount"]'), 'Reg Count 0');
  await shot('FuncReg');
  await page.click('.tab[data-tab="threads"]');
  await wait(page, () => document.querySelector('#threadTable tbody').textContent.includes('ServerCoreSendThread'));
  await shot('Thread');
  await page.click('.tab[data-tab="debug"]');
  await shot('Debug');
  await page.close();
});

test('a player is found, watched and kicked from the page', async () => {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(`http://127.0.0.1:${httpPort}/`);
  await page.click('.tab[data-tab="playerPool"]');
  await wait(page, () => [...document.querySelectorAll('#tPool tbody tr')]
    .some((tr) => tr.cells[7].textContent === 'True' && tr.cells[2].textContent !== ''));
  const [index, accID] = await page.$$eval('#tPool tbody tr', (trs) => {
    const tr = trs.find((r) => r.cells[7].textContent === 'True' && r.cells[2].textContent !== '');
    return [Number(tr.dataset.index), tr.cells[2].textContent];
  });

  const find = async (text) => {
    await page.click('#btnFindPlayer');
    assert.equal(await page.textContent('#dialogTitle'), 'Player Search');
    assert.equal(await page.textContent('#dialogText'), 'Input Player Accid:');
    assert.equal(await page.inputValue('#dialogInput'), 'SomeAccid');
    await page.fill('#dialogInput', text);
    await page.click('#dialogOk');
  };
  await find(accID);
  await wait(page, (i) => document.querySelector('#tPool tr.selected')?.dataset.index === String(i), index);

  await find('NoSuchAccount');
  await wait(page, () => document.querySelector('#dialog').open && document.querySelector('#dialogText').textContent === 'No Exist!');
  await page.click('#dialogOk');
  assert.deepEqual(await page.$$eval('#tPool tr.selected', (trs) => trs.map((tr) => Number(tr.dataset.index))), [index],
    'a failed search leaves the selection');

  await page.click('#btnWatchPlayer');
  await wait(page, (i) => document.querySelector(`#tPool tr[data-index="${i}"]`).cells[18].textContent === '1', index);

  await page.click('#btnKickPlayers');
  const gone = async () => {
    const res = await fetch(`http://127.0.0.1:${httpPort}/api/find-player`, {
      method: 'POST', headers: { 'X-Console': '1' }, body: JSON.stringify({ accID }) });
    return (await res.json()).found === false;
  };
  await until(gone, 'the kicked player to leave his slot');
  await page.close();
});

test('the debug switch asks first and Cancel leaves it off', async () => {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${httpPort}/`);
  await page.click('.tab[data-tab="debug"]');
  await page.check('#cbDebugModule');
  await wait(page, () => document.querySelector('#dialog').open);
  assert.equal(await page.textContent('#dialogTitle'), 'Confirm');
  assert.equal(await page.textContent('#dialogText'), 'It Will Open Debug Module, Are You Sure?');
  await page.click('#dialogCancel');
  // The page unticks the box once the dialog has closed, a task after the click.
  await wait(page, () => !document.querySelector('#cbDebugModule').checked);
  // A snapshot taken after the Cancel must still show the switch off.
  const before = (await getJson('/api/view')).takenAt;
  await until(async () => (await getJson('/api/view')).takenAt !== before, 'a newer snapshot');
  const settings = await getJson('/api/settings');
  const row = settings.groups.flatMap((g) => g.rows).find((r) => r.key === 'cbDebugModule');
  assert.equal(row.value, false);

  await page.check('#cbDebugModule');
  await wait(page, () => document.querySelector('#dialog').open);
  await page.click('#dialogOk');
  await until(async () => (await getJson('/api/settings')).groups.flatMap((g) => g.rows)
    .find((r) => r.key === 'cbDebugModule').value === true, 'the debug switch to be on');
  await page.close();
});
