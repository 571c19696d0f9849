// The console page in headless Chromium against the real routeserver process
// and a center gate that only accepts: the page fills, Start and Stop work
// from it, the Refresh box pauses it, and it shows the server gone and back.
// Every wait is bounded; timers of the paused page move on a fake clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { serverBin, freePort } from './support.mjs';

const kWaitMs = 20000;  // a bound, not an expectation: a loaded 2-core machine is slow

let dir, gate, httpPort, server, browser;
const gateSockets = new Set();

function startServer() {
  server = spawn(serverBin, ['--dir', dir, '--http', `127.0.0.1:${httpPort}`], { stdio: 'ignore' });
  return server;
}

async function stopServer() {
  if (!server || server.exitCode !== null) return;
  const ended = new Promise((resolve) => server.once('exit', resolve));
  server.kill('SIGTERM');
  await ended;
}

async function waitForServing() {
  const deadline = Date.now() + kWaitMs;
  for (;;) {
    try {
      const res = await fetch(`http://127.0.0.1:${httpPort}/api/view`);
      if (res.ok) return;
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) throw new Error('the console never answered');
    await new Promise((r) => setTimeout(r, 50));
  }
}

before(async () => {
  dir = mkdtempSync(path.join(os.tmpdir(), 'rs_browser_'));
  gate = net.createServer((socket) => {
    gateSockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => gateSockets.delete(socket));
  });
  await new Promise((resolve) => gate.listen(0, '127.0.0.1', resolve));
  httpPort = await freePort();
  mkdirSync(path.join(dir, 'Config'), { recursive: true });
  writeFileSync(path.join(dir, 'Config/Config.ini'),
    `[VornServer]\nedtCenterGateServerPort=${gate.address().port}\nedtRunGatePort=${await freePort()}\n` +
    `edt_MapPort=${await freePort()}\nedtRunGateThreadNum=2\ncbb_MapThreadNum=2\nedtMaxClientCount=50\n`);
  startServer();
  await waitForServing();
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu'],
  });
});

after(async () => {
  await browser?.close();
  await stopServer();
  for (const s of gateSockets) s.destroy();
  gate?.close();
  rmSync(dir, { recursive: true, force: true });
});

const text = (page, selector, expected) =>
  page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [selector, expected],
    { timeout: kWaitMs });

test('the page fills, and Start and Stop work from it', async () => {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${httpPort}/`);
  await text(page, '#caption', 'RazozIdaziz');
  await text(page, '#statusText', 'Wait Click Start...');
  await text(page, '#connection', 'connected');
  assert.equal(await page.textContent('#versionLabel'), 'Version NO : 153518004');
  assert.equal(await page.isEnabled('#btnStart'), true);
  assert.equal(await page.isEnabled('#btnStop'), false);

  // Every settings tab, with its Apply button where it has one; numbers on the right.
  const legends = await page.$$eval('#settings legend', (ls) => ls.map((l) => l.textContent));
  assert.deepEqual(legends, ['Setting(Need Restart On Change)', 'RealTimeSetting', 'IOCP Param For Gate Server',
    'IOCP Param For Map Server']);
  assert.equal(await page.locator('#settings button[data-action]').count(), 3);
  const portCell = page.locator('#settings tr', { hasText: 'edtRunGatePort' }).locator('td').nth(2);
  assert.equal(await portCell.evaluate((td) => getComputedStyle(td).textAlign), 'right');

  await page.click('#btnStart');
  await text(page, '#statusText', 'Running...');
  await page.waitForFunction(() => !document.querySelector('#btnStop').disabled, null, { timeout: kWaitMs });
  assert.equal(await page.isEnabled('#btnStart'), false);
  assert.notEqual(await page.evaluate(() => document.querySelector('#light').style.background), '');

  await page.click('.tab[data-tab="threads"]');
  await page.waitForFunction(() => document.querySelector('#threadTable tbody').textContent
    .includes('ServerCoreSendThread'), null, { timeout: kWaitMs });
  const header = await page.$$eval('#threadTable th', (ths) => ths.map((th) => th.textContent));
  assert.deepEqual(header, ['Thread Name', 'Thread ID', 'CPU Useage', 'Kernel CPU Useage', 'Thread State']);

  await page.click('#btnStop');
  await text(page, '#statusText', 'Disconnect');
  await page.waitForFunction(() => !document.querySelector('#btnStart').disabled, null, { timeout: kWaitMs });
  await page.close();
});

async function until(check, what) {
  const deadline = Date.now() + kWaitMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('a setting edited on the page is kept, and Save writes it to its file', async () => {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${httpPort}/`);
  await text(page, '#connection', 'connected');
  const editor = page.locator('#settings tr[data-key="edtServerNO"] input');
  await editor.fill('42');
  await editor.dispatchEvent('change');
  const serverNO = async () => (await (await fetch(`http://127.0.0.1:${httpPort}/api/settings`)).json())
    .groups.flatMap((g) => g.rows).find((r) => r.key === 'edtServerNO').value;
  await until(async () => (await serverNO()) === 42, 'the new value in the settings');
  const file = path.join(dir, 'Config/Config.ini');
  assert.doesNotMatch(readFileSync(file, 'utf8'), /edtServerNO\s*=\s*42/, 'kept in memory until Save');

  await page.click('#btnSave');
  await until(() => /edtServerNO\s*=\s*42/.test(readFileSync(file, 'utf8')), 'Save to write the file');
  await page.close();
});

test('the Refresh box pauses the one-second refresh', async () => {
  const page = await browser.newPage();
  await page.clock.install();
  const views = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/view')) views.push(r); });
  await page.goto(`http://127.0.0.1:${httpPort}/`);
  await text(page, '#connection', 'connected');

  await page.uncheck('#cbRefreshGUI');
  const paused = views.length;
  await page.clock.runFor(5000);
  assert.equal(views.length, paused, 'no request while the box is unticked');

  await page.check('#cbRefreshGUI');
  const next = page.waitForRequest((r) => r.url().endsWith('/api/view'), { timeout: kWaitMs });
  await page.clock.runFor(1000);
  await next;
  assert.ok(views.length > paused, 'ticked again, the page refreshes');
  await page.close();
});

test('the page shows the server gone and picks it up again after a restart', async () => {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${httpPort}/`);
  await text(page, '#connection', 'connected');

  await stopServer();
  await page.waitForSelector('body.disconnected', { timeout: kWaitMs });
  assert.match(await page.textContent('#connection'), /^disconnected/);

  startServer();
  await waitForServing();
  await page.waitForSelector('body:not(.disconnected)', { timeout: kWaitMs });
  await text(page, '#statusText', 'Wait Click Start...');
  await page.close();
});
