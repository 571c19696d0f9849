// The console page in headless Chromium against the real routeserver process
// started with a token: without it the page is refused; opened once with
// ?token= it fills, from a cookie its script and API requests carry, and the
// address bar no longer shows the token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { serverBin, freePort } from './support.mjs';

const kWaitMs = 20000;  // a bound, not an expectation
const kToken = 'browser-Token_0123456789';

let dir, httpPort, server, browser;

before(async () => {
  dir = mkdtempSync(path.join(os.tmpdir(), 'rs_browser_token_'));
  httpPort = await freePort();
  server = spawn(serverBin, ['--dir', dir, '--http', `127.0.0.1:${httpPort}`, '--http-token', kToken],
    { stdio: 'ignore' });
  const deadline = Date.now() + kWaitMs;
  for (;;) {
    try {
      const res = await fetch(`http://127.0.0.1:${httpPort}/api/view`,
        { headers: { Authorization: `Bearer ${kToken}` } });
      if (res.ok) break;
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) throw new Error('the console never answered');
    await new Promise((r) => setTimeout(r, 50));
  }
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu'],
  });
});

after(async () => {
  await browser?.close();
  if (server && server.exitCode === null) {
    const ended = new Promise((resolve) => server.once('exit', resolve));
    server.kill('SIGTERM');
    await ended;
  }
  rmSync(dir, { recursive: true, force: true });
});

test('without the token the page is refused', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const res = await page.goto(`http://127.0.0.1:${httpPort}/`);
  assert.equal(res.status(), 401);
  assert.match(await page.content(), /needs its token/);
  await context.close();
});

test('opened once with its token, the page fills and keeps it out of the address bar', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${httpPort}/?token=${kToken}`);
  await page.waitForFunction(() => document.querySelector('#caption')?.textContent === 'RazozIdaziz', null,
    { timeout: kWaitMs });
  assert.equal(page.url(), `http://127.0.0.1:${httpPort}/`);
  const cookies = await context.cookies();
  const cookie = cookies.find((c) => c.name === 'console_token');
  assert.ok(cookie, 'the token cookie is set');
  assert.equal(cookie.httpOnly, true);
  assert.equal(await page.evaluate(() => document.cookie), '', 'the page script cannot read the token');

  // A reload keeps working from the cookie alone.
  const again = await page.reload();
  assert.equal(again.status(), 200);
  await context.close();
});
