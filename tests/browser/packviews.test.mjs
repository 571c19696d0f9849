// The packet views in headless Chromium against the real routeserver process
// and routesim: a recorder with a filter pattern shows only matching packets
// and its export file has one line per shown row; the packet statistics and
// the map population chart show labelled slices in the palette's colours.
// Screenshots go to build/browser-artifacts/. Every wait is bounded.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { artifacts, kWaitMs, startLine, until } from './support.mjs';

const kExportLine = /^\d+ \[\d\d:\d\d:\d\d\] \[0x[0-9a-f]+:-?\d+\]\(\d+\) (?:[0-9A-F]{2} )*$/;

let line, httpPort, browser, getJson;

before(async () => {
  line = await startLine('rs_packviews_', { players: 4, pool: 20 });
  ({ httpPort, browser, getJson } = line);
});

after(async () => {
  await line?.stop();
});

const wait = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: kWaitMs });
const shownHex = (page) => page.$$eval('#recPackets tbody tr', (trs) => trs.map((tr) => tr.cells[5].textContent));

async function openPage() {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 }, acceptDownloads: true });
  await page.goto(`http://127.0.0.1:${httpPort}/`);
  await wait(page, () => document.querySelector('#connection').textContent === 'connected');
  await page.click('.tab[data-tab="watch"]');
  return page;
}

test('a recorder with a filter shows only matching packets and exports them', async () => {
  const page = await openPage();
  await page.click('button[data-tab="packRecord"]');
  await wait(page, () => document.querySelectorAll('#recTabs button').length === 4 &&
    document.querySelectorAll('#recPackets th').length === 6);
  assert.deepEqual(await page.$$eval('#recTabs button', (bs) => bs.map((b) => b.textContent)),
    ['CenterGateServer', 'MapServer', 'RunGate', 'UserDefine']);
  assert.deepEqual(await page.$$eval('#recPackets th', (ths) => ths.map((th) => th.textContent)),
    ['序号', 'SessionID', 'PackOrder', '时间', '长度', '信息']);
  assert.equal(await page.isChecked('#recEnableWatch'), false, 'recording starts off');

  await page.click('#recTabs button[data-recorder="2"]');
  await wait(page, () => document.querySelector('#recTabs button.active')?.textContent === 'RunGate');
  await page.check('#recEnableWatch');
  await wait(page, () => document.querySelectorAll('#recPackets tbody tr').length >= 5);
  const [first] = await shownHex(page);
  const pattern = first.split(' ').slice(0, 4).join(' ');

  await page.click('#recAddFilter');
  assert.equal(await page.textContent('#dialogTitle'), 'InputWatchHexStr');
  await page.fill('#dialogInput', 'not hex');
  await page.click('#dialogOk');
  await wait(page, () => document.querySelector('#dialog').open &&
    document.querySelector('#dialogText').textContent.includes('pairs of hex digits'));
  await page.click('#dialogOk');
  await page.click('#recAddFilter');
  await page.fill('#dialogInput', pattern.toLowerCase());
  await page.click('#dialogOk');
  await wait(page, (p) => document.querySelector('#recPatterns tbody td')?.textContent === p, pattern);

  assert.equal(await page.isDisabled('#recConverseFilter'), true);
  await page.check('#recEnableFilter');
  await page.check('#recConverseFilter');
  await wait(page, () => document.querySelectorAll('#recPackets tbody tr').length >= 1);
  await page.uncheck('#recEnableWatch');  // a fixed list to compare with the file
  await new Promise((r) => setTimeout(r, 600));
  const { total } = await getJson('/api/recorder/rows?offset=0&count=0');
  const shown = await shownHex(page);
  assert.ok(shown.length >= 1);
  for (const hex of shown) assert.ok(hex.includes(pattern), `${hex} lacks ${pattern}`);
  await page.screenshot({ path: path.join(artifacts, 'PackRecord.png'), fullPage: true });

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#recExport')]);
  assert.equal(download.suggestedFilename(), 'RunGate_Recv.txt');
  const lines = readFileSync(await download.path(), 'utf8').split('\n');
  assert.equal(lines.pop(), '', 'the file ends with a newline');
  assert.equal(lines.length, total);
  for (const line of lines) {
    assert.match(line, kExportLine);
    assert.ok(line.includes(pattern), line);
  }

  // Hiding the matching packets shows none of them.
  await page.uncheck('#recEnableFilter');
  assert.equal(await page.isChecked('#recConverseFilter'), false);
  await page.check('#recEnableFilter');
  await until(async () => {
    const s = await getJson('/api/recorder');
    return s.enableFilter && !s.converseFilter;
  }, 'mode 1');
  await new Promise((r) => setTimeout(r, 600));
  for (const hex of await shownHex(page)) assert.ok(!hex.includes(pattern), hex);
  await page.close();
});

test('the packet statistics and the map population show labelled slices', async () => {
  const page = await openPage();
  await page.click('button[data-tab="packDetail"]');
  await wait(page, () => document.querySelectorAll('#gradeDirection option').length === 10);
  assert.equal(await page.textContent('#gradeTabs button.active'), 'atNormal');
  assert.deepEqual(await page.$$eval('#gradeTabs button', (bs) => bs.map((b) => b.textContent)),
    ['atNormal', 'atInner', 'atKickOutPlayer', 'atPlayerLogin', 'atDisconnect', 'atWorldLogic', 'atHeart']);
  // Opening it switched the statistics on: the clients' packets are counted from now.
  for (let i = 0; i < 100; i += 1) {
    await page.click('#gradeRefresh');
    if (await page.$$eval('#tGrade tbody tr', (trs) => trs.length) > 0) break;
    await new Promise((r) => setTimeout(r, 300));
  }
  const header = await page.$$eval('#tGrade th', (ths) => ths.map((th) => th.textContent));
  assert.deepEqual(header.slice(0, 6), ['方向', '类型', 'CMD', 'SubCMD', '数量', '大小']);
  assert.match(header[6], /^Total\d+\.\d\d kb$/);
  const row = await page.$$eval('#tGrade tbody tr:first-child td', (tds) => tds.map((td) => td.textContent));
  assert.equal(row[0], 'RUNGATE_TO_BALANCESERVER');
  assert.equal(row[1], 'atNormal');
  assert.match(row[2], /^\d+\(0x[0-9a-f]+\)$/);
  assert.match(row[6], /^\d+\.\d\d kb$/);

  await page.click('#gradeChart');
  await wait(page, () => window.consolePies.traffic.shown().labels.length > 0);
  const traffic = await page.evaluate(() => window.consolePies.traffic.shown());
  assert.equal(traffic.title, 'RUNGATE_TO_BALANCESERVER');
  for (const label of traffic.labels) assert.match(label, /^0x[0-9a-f]+ 0x[0-9a-f]+$/);
  assert.equal(traffic.colours[0], 'rgb(128, 0, 0)');
  if (traffic.colours.length > 1) assert.equal(traffic.colours[1], 'rgb(0, 128, 0)');
  await page.screenshot({ path: path.join(artifacts, 'PackDetail.png'), fullPage: true });

  await page.click('#packDetail button[data-tab="watch"]');
  await page.click('button[data-tab="mapPlayerChart"]');
  for (let i = 0; i < 100; i += 1) {
    if (await page.evaluate(() => window.consolePies.mapPlayers.shown().labels.length) > 0) break;
    await page.click('#mapChartRefresh');
    await new Promise((r) => setTimeout(r, 300));
  }
  const maps = await page.evaluate(() => window.consolePies.mapPlayers.shown());
  assert.equal(maps.title, '地图服务器人数图表');
  assert.ok(maps.labels.length >= 1);
  for (const label of maps.labels) assert.match(label, /^\d+ : \d+$/);
  assert.equal(maps.colours[0], 'rgb(128, 0, 0)');
  await page.screenshot({ path: path.join(artifacts, 'MapPlayerChart.png'), fullPage: true });
  await page.close();
});
