// What the browser tests run against: ruvpos-sim on a pty, a ruvposd on a
// port of the system's choice, `ruvposd ui` for the link, Debian's Chromium
// through playwright-core, axe-core, and the screenshots each view leaves.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const env = process.env;
const modules = env.RUVPOSD_UI_MODULES;
const require = createRequire(path.join(modules, 'index.js'));
const { chromium } = require('playwright-core');
const axeSource = readFileSync(path.join(modules, 'axe-core', 'axe.min.js'), 'utf8');
const output = env.RUVPOSD_UI_OUTPUT;

export const CARD = '4000123412341234';
export const MASKED = '16************1234';

function preloaded() {
  const copy = { ...env };
  delete copy.DISPLAY;
  delete copy.WAYLAND_DISPLAY;
  if (env.RUVPOS_SHIM) copy.LD_PRELOAD = [env.LD_PRELOAD, env.RUVPOS_SHIM].filter(Boolean).join(':');
  return copy;
}

// Lines of a stream as they come; next(pattern) waits for one that matches.
class Lines {
  constructor(stream) {
    this.seen = [];
    this.waiting = [];
    this.ended = false;
    readline.createInterface({ input: stream }).on('line', (line) => {
      this.seen.push(line);
      this.wake();
    }).on('close', () => {
      this.ended = true;
      this.wake();
    });
  }

  wake() {
    for (const check of [...this.waiting]) check();
  }

  next(pattern, what) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = this.seen.map((line) => pattern.exec(line)).find(Boolean);
        if (found || this.ended) {
          this.waiting.splice(this.waiting.indexOf(check), 1);
          if (found) resolve(found);
          else reject(new Error(`${what}: ended without a line like ${pattern}: ${this.seen.join('\n')}`));
        }
      };
      this.waiting.push(check);
      check();
    });
  }
}

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve()
    : new Promise((resolve) => child.once('exit', resolve));
}

export class Terminal {
  // ruvpos-sim --pty --trace with `args`, until stopped by SIGTERM; a
  // scenario's lines go to a file.
  static async start(args = [], scenario = null) {
    const terminal = new Terminal();
    terminal.dir = mkdtempSync(path.join(tmpdir(), 'ruvposd-ui-sim-'));
    if (scenario) {
      const plan = path.join(terminal.dir, 'plan.txt');
      writeFileSync(plan, scenario);
      args = [...args, '--scenario', plan];
    }
    terminal.process = spawn(env.RUVPOS_SIM, ['--pty', '--trace', '--until-signal', ...args],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    terminal.out = new Lines(terminal.process.stdout);
    terminal.errors = new Lines(terminal.process.stderr);
    terminal.port = (await terminal.out.next(/^(\/dev\/\S+)$/, 'ruvpos-sim'))[1];
    return terminal;
  }

  // The requests for approval the terminal was written: the trace's
  // register-to-terminal frames of the first kind.
  requests() {
    return this.out.seen.filter((line) => line.includes("ECR->POS  '1'")).length;
  }

  async stop() {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill('SIGTERM');
    await exited(this.process);
    rmSync(this.dir, { recursive: true, force: true });
  }
}

export class Service {
  static async start(terminal, stateDir = null, args = []) {
    const service = new Service();
    service.ownsDir = stateDir === null;
    service.stateDir = stateDir || mkdtempSync(path.join(tmpdir(), 'ruvposd-ui-state-'));
    service.process = spawn(env.RUVPOSD, ['run', '--port', terminal.port, '--state-dir',
      service.stateDir, '--listen', '127.0.0.1:0', ...args],
    { stdio: ['ignore', 'ignore', 'pipe'], env: preloaded() });
    service.log = new Lines(service.process.stderr);
    service.port = Number((await service.log.next(/listening on http:\/\/127\.0\.0\.1:(\d+)/, 'ruvposd'))[1]);
    service.origin = `http://127.0.0.1:${service.port}`;
    service.token = readFileSync(path.join(service.stateDir, 'token'), 'utf8').trim();
    return service;
  }

  // The link `ruvposd ui` prints, as a technician would run it.
  link() {
    const run = spawnSync(env.RUVPOSD, ['ui', '--state-dir', this.stateDir, '--listen',
      `127.0.0.1:${this.port}`], { env: preloaded(), encoding: 'utf8' });
    if (run.status !== 0) throw new Error(`ruvposd ui failed: ${run.stderr}`);
    return run.stdout.trim();
  }

  // The API called directly, with the token, to check what the page did.
  async get(route) {
    const response = await fetch(this.origin + route, { headers: { Authorization: `Bearer ${this.token}` } });
    return response.json();
  }

  async post(route, body, key) {
    const headers = { Authorization: `Bearer ${this.token}`, 'Content-Type': 'application/json' };
    if (key) headers['Idempotency-Key'] = key;
    const response = await fetch(this.origin + route, { method: 'POST', headers, body: JSON.stringify(body) });
    return { status: response.status, body: await response.json() };
  }

  async operations() {
    return (await this.get('/v1/operations?since=0&limit=1000')).operations;
  }

  async stop(signal = 'SIGTERM') {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill(signal);
    await exited(this.process);
  }

  async close() {
    await this.stop();
    if (this.ownsDir) rmSync(this.stateDir, { recursive: true, force: true });
  }
}

// A terminal and a service on it, closed after `body` whatever it throws.
export async function served(simArgs, body, scenario = null) {
  const terminal = await Terminal.start(simArgs, scenario);
  let service = null;
  try {
    service = await Service.start(terminal);
    return await body(terminal, service);
  } finally {
    if (service) await service.close();
    await terminal.stop();
  }
}

export async function launch() {
  return chromium.launch({
    executablePath: env.RUVPOSD_CHROMIUM || '/usr/bin/chromium',
    args: ['--host-resolver-rules=MAP evil.test 127.0.0.1'],
  });
}

// A page in a context of its own (its own storage), at a register's size.
export async function newPage(browser, locale = 'en-US') {
  const context = await browser.newContext({ viewport: { width: 1024, height: 600 }, locale });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error));
  page.on('console', (message) => {
    if (message.type() === 'error') page.errors.push(new Error(message.text()));
  });
  return page;
}

export const sizes = [[1024, 600], [1920, 1080]];

// The view shown at both sizes, kept as test output.
export async function screenshots(page, name) {
  mkdirSync(output, { recursive: true });
  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height });
    await page.screenshot({ path: path.join(output, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: sizes[0][0], height: sizes[0][1] });
}

// axe-core's serious and critical findings on the page as it is now. The
// script goes in through the debugger, as the page's CSP lets no inline
// script in.
export async function accessibilityFaults(page) {
  return page.evaluate(`${axeSource};
    axe.run(document, { resultTypes: ['violations'] }).then((result) => result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', ')))`);
}

// Presses Tab until the focused element matches `selector` (at most
// `limit` times): what is reached so is reachable by keyboard alone.
export async function tabTo(page, selector, limit = 60) {
  for (let i = 0; i < limit; ++i) {
    if (await page.evaluate((s) => document.activeElement && document.activeElement.matches(s), selector)) return;
    await page.keyboard.press('Tab');
  }
  throw new Error(`Tab never reached ${selector}`);
}

export function waitFor(page, predicate, argument) {
  return page.waitForFunction(predicate, argument, { timeout: 60000, polling: 50 });
}
