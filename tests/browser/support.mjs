// What the browser tests share: where the programs are, a free port, bounded
// waits, and a line to test against (the server with routesim and a browser).
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
export const serverBin = process.env.ROUTESERVER_BIN || path.join(root, 'build/bin/routeserver');
export const simBin = process.env.ROUTESIM_BIN || path.join(path.dirname(serverBin), 'routesim');
export const artifacts = path.join(root, 'build/browser-artifacts');
export const kWaitMs = 30000;  // a bound, not an expectation: a loaded 2-core machine is slow

export async function freePort() {
  const s = net.createServer();
  await new Promise((resolve) => s.listen(0, '127.0.0.1', resolve));
  const { port } = s.address();
  await new Promise((resolve) => s.close(resolve));
  return port;
}

export async function stop(child) {
  if (!child || child.exitCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await ended;
}

export async function until(check, what) {
  const deadline = Date.now() + kWaitMs;
  for (;;) {
    try {
      if (await check()) return;
    } catch { /* not answering yet */ }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// routeserver (autostarted, `pool` player slots) and routesim (one RunGate with
// `players` clients, two map servers) on free ports, and headless Chromium.
// The result's stop() ends all three and removes the instance folder.
export async function startLine(prefix, { players, pool }) {
  const dir = mkdtempSync(path.join(os.tmpdir(), prefix));
  mkdirSync(artifacts, { recursive: true });
  const [center, runGate, map, httpPort] = [await freePort(), await freePort(), await freePort(), await freePort()];
  mkdirSync(path.join(dir, 'Config'), { recursive: true });
  writeFileSync(path.join(dir, 'Config/Config.ini'),
    `[VornServer]\nedtCenterGateServerPort=${center}\nedtRunGatePort=${runGate}\nedt_MapPort=${map}\n` +
    `edtRunGateThreadNum=2\ncbb_MapThreadNum=2\nedtMaxClientCount=${pool}\n`);
  const sim = spawn(simBin, ['--center-port', String(center), '--rungate-port', String(runGate), '--mapserver-port',
    String(map), '--players', String(players), '--rungates', '1', '--maps', '2', '--duration', '0'],
  { stdio: 'ignore' });
  const server = spawn(serverBin, ['--dir', dir, '--http', `127.0.0.1:${httpPort}`, 'autostart', 'a', 'b'],
    { stdio: 'ignore' });
  const getJson = async (p) => {
    const res = await fetch(`http://127.0.0.1:${httpPort}${p}`);
    return res.ok ? res.json() : null;
  };
  await until(async () => (await getJson('/api/view'))?.running, 'the server to run');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu'],
  });
  return {
    httpPort, getJson, browser,
    async stop() {
      await browser.close();
      await stop(server);
      await stop(sim);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
