// The technician's page in headless Chromium against a ruvposd on the
// simulated terminal: sign-in by the printed link, each view doing its
// work, the attacks a browser can make, accessibility and the keyboard.
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { texts } from '../page/texts.js';
import {
  CARD, MASKED, Service, Terminal, accessibilityFaults, launch, newPage, screenshots, served,
  tabTo, waitFor,
} from './support.mjs';

const phases = ['accepted', 'request_acknowledged', 'amount_writing', 'amount_acknowledged',
  'reply_received', 'ended'];
const text = (page, selector) => page.locator(selector).innerText();
const policy = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; " +
  "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

test('both languages have every text, and every text the page names is there', () => {
  assert.deepEqual(Object.keys(texts.bg).sort(), Object.keys(texts.en).sort());
  const html = readFileSync(new URL('../page/index.html', import.meta.url), 'utf8');
  const scripts = ['app.js', 'live.js', 'journal.js']
    .map((name) => readFileSync(new URL(`../page/${name}`, import.meta.url), 'utf8')).join('\n');
  const named = [...html.matchAll(/data-(?:text|label)="(\w+)"/g), ...scripts.matchAll(/\bt\('(\w+)'/g)]
    .map((found) => found[1]);
  assert.ok(named.length > 40, `${named.length} texts named`);
  assert.deepEqual(named.filter((key) => !(key in texts.en)), []);
});

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser.close();
});

async function signIn(service, locale) {
  const page = await newPage(browser, locale);
  const link = service.link();
  assert.match(link, new RegExp(`^http://127\\.0\\.0\\.1:${service.port}/ui#token=${service.token}$`));
  page.response = await page.goto(link);
  await waitFor(page, () => document.getElementById('terminal-port').textContent !== '');
  return page;
}

async function checkAccessible(page, view) {
  assert.deepEqual(await accessibilityFaults(page), [], `axe on the ${view} view`);
}

test('sign-in by the printed link, the terminal view, the connection test, both languages', async () => {
  await served(['--cardholder', CARD], async (terminal, service) => {
    const page = await signIn(service);
    // The token is kept for the tab and gone from the address bar and the history.
    assert.equal(new URL(page.url()).hash, '');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('ruvposd.token')), service.token);
    assert.equal(await page.evaluate(() => document.cookie), '');
    // Served without the token, with the headers that keep the page to itself.
    assert.equal(page.response.request().headers().authorization, undefined);
    assert.deepEqual(['content-security-policy', 'x-content-type-options', 'referrer-policy']
      .map((name) => page.response.headers()[name]), [policy, 'nosniff', 'no-referrer']);
    assert.equal(await text(page, '#terminal-port'), terminal.port);
    assert.equal(await text(page, '#terminal-state'), 'idle');
    assert.match(await text(page, '#terminal-line'), /1200 baud, 7 data bits, parity even, 2 stop bits/);
    assert.equal(await text(page, '#terminal-version'), (await service.get('/v1/terminal')).library_version);
    assert.equal(await text(page, '#terminal-last'), 'none');
    await page.click('#test-connection');
    await waitFor(page, () => ['passed', 'failed'].includes(document.getElementById('test-result').dataset.outcome));
    assert.equal(await text(page, '#test-result'), 'The terminal answered: the connection works.');
    await checkAccessible(page, 'terminal');
    await screenshots(page, 'terminal');

    // A reload keeps the tab signed in; the chosen language is remembered.
    await page.selectOption('#language', 'bg');
    assert.equal(await text(page, '#terminal-heading'), 'Терминал');
    await page.reload();
    await waitFor(page, () => document.getElementById('terminal-port').textContent !== '');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'bg');
    assert.equal(await text(page, '#terminal-state'), 'свободен');
    assert.match(await text(page, '#terminal-line'), /1200 бода, 7 бита данни, четност четна, 2 стопови бита/);
    await checkAccessible(page, 'terminal (Bulgarian)');
    await screenshots(page, 'terminal-bg');

    // A browser in Bulgarian starts in Bulgarian, one in English in English.
    for (const [locale, heading] of [['bg-BG', 'Терминал'], ['en-GB', 'Terminal'], ['de-DE', 'Terminal']]) {
      const other = await signIn(service, locale);
      assert.equal(await text(other, '#terminal-heading'), heading, locale);
      await other.context().close();
    }

    // A wrong or old token, and none at all: a plain message and how to get a new link.
    for (const address of [`${service.origin}/ui#token=${'0'.repeat(64)}`, `${service.origin}/ui`]) {
      const stranger = await newPage(browser);
      await stranger.goto(address);
      await waitFor(stranger, () => !document.getElementById('notice').hidden);
      assert.match(await text(stranger, '#notice'), /not signed in[\s\S]*ruvposd ui/, address);
      assert.equal(await text(stranger, '#terminal-port'), '');
      await stranger.context().close();
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

async function payFromThePage(page, amount) {
  await page.click('button[data-view="pay"]');
  await page.fill('#pay-amount', String(amount));
  await page.click('#pay-form button[type="submit"]');
  await waitFor(page, () => !document.getElementById('pay-confirm').hidden);
  const confirmation = await text(page, '#pay-confirm-text');
  await page.click('#pay-yes');
  await waitFor(page, () => !document.getElementById('view-live').hidden);
  return confirmation;
}

const endedIn = (wanted) => document.getElementById('live-summary').dataset.state === wanted;

test('a test payment watched live through its phases to its end, and one the terminal aborts', async () => {
  // The reply comes late, so that the live view is seen before the end.
  await served(['--cardholder', CARD, '--fault', 'reply:delay:3000'], async (terminal, service) => {
    const page = await signIn(service);
    await page.click('button[data-view="pay"]');
    assert.match(await text(page, '.warning'), /real money moves/);
    // Nothing that is not a whole positive amount is sent.
    for (const typed of ['', '0', '-5', '12.50', '1e3', '1234567890']) {
      await page.fill('#pay-amount', typed);
      await page.click('#pay-form button[type="submit"]');
      assert.equal(await text(page, '#pay-result'), 'Type a whole amount of stotinki from 1 to 999999999.', typed);
      assert.equal(await page.isHidden('#pay-confirm'), true, typed);
    }
    // Cancelled at the confirmation: nothing is sent.
    await page.fill('#pay-amount', '700');
    await page.click('#pay-form button[type="submit"]');
    await page.click('#pay-no');
    assert.deepEqual(await service.operations(), []);

    const confirmation = await payFromThePage(page, 1500);
    assert.match(confirmation, /15\.00.*Real money moves/);
    await waitFor(page, () => document.querySelector('#live-phases [data-phase="amount_acknowledged"]'));
    assert.equal(await page.evaluate(() => document.getElementById('live-summary').dataset.state), 'running');
    // While it runs, the steps: the request and its ACK, the amount.
    assert.equal(await page.locator('#live-picture svg g.arrow').count(), 4);
    await checkAccessible(page, 'live (running)');
    await screenshots(page, 'live-running');
    await waitFor(page, endedIn, 'approved');
    const shown = await page.$$eval('#live-phases li', (items) => items.map((item) => item.dataset.phase));
    assert.deepEqual(shown, phases);
    // At the end, the frames on the line, each an arrow: the request, the
    // amount request, the amount and the reply, each with its ACK.
    assert.equal(await page.locator('#live-picture svg g.arrow').count(), 8);
    assert.equal(await page.locator('#live-picture svg g.from-terminal').count(), 4);
    const frames = await text(page, '#live-frames');
    assert.match(frames, /ECR->POS {2}'1' RequestApproval1, 6 bytes/);
    assert.match(frames, /CardholderId +16\*{12}1234/);
    // The line's time for those bytes at 1200 baud beside the measured time,
    // which the reply's 3 s delay makes far longer.
    const lineTime = await text(page, '#live-line-time');
    const [, bytes, line, measured] = /(\d+) bytes.* (\d+) ms.* (\d+) ms/.exec(lineTime);
    assert.equal(Number(line), Math.round((Number(bytes) * 11 * 1000) / 1200));
    assert.ok(Number(measured) >= 3000, lineTime);
    const reply = await page.$$eval('#live-reply dt', (terms) =>
      Object.fromEntries(terms.map((term) => [term.textContent, term.nextElementSibling.textContent])));
    assert.equal(reply.CardholderId, MASKED);
    assert.equal(reply.AMount, '000000001500');
    assert.equal(await page.locator(`text=${CARD}`).count(), 0);
    await checkAccessible(page, 'live');
    await screenshots(page, 'live');
    await page.click('button[data-view="pay"]');
    await checkAccessible(page, 'test payment');
    await screenshots(page, 'pay');
    const [row] = await service.operations();
    assert.deepEqual([row.request, row.state], [{ operation: 'functionOne', amount: 1500 }, 'approved']);
    await page.click('button[data-view="terminal"]');
    await waitFor(page, () => /approved/.test(document.getElementById('terminal-last').textContent));
    assert.match(await text(page, '#terminal-last'), new RegExp(`operation ${row.id}, functionOne: approved`));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  await served(['--fault', 'reply:abort:17'], async (terminal, service) => {
    const page = await signIn(service);
    await payFromThePage(page, 2500);
    await waitFor(page, endedIn, 'not_approved');
    assert.match(await text(page, '#live-summary'), /not approved/);
    assert.match(await text(page, '#live-error'), /^terminal_response: ./);
    const [row] = await service.operations();
    assert.equal(await text(page, '#live-error'), `${row.error.error}: ${row.error.message}`);
    await checkAccessible(page, 'live (aborted)');
    await screenshots(page, 'live-aborted');
    await page.context().close();
  });
});

const hostile = '<script>window.__ran = 1</script><img src=x onerror="window.__ran = 2">';

test('an unknown outcome after a kill mid-dialogue, resolved from the page; the journal filtered', async () => {
  // Silent while the reply is awaited: the amount went out, the outcome is unknown.
  const terminal = await Terminal.start(['--cardholder', CARD], 'next\nfault reply:silence\nnext\n');
  let service = await Service.start(terminal, null, []);
  const stateDir = service.stateDir;
  try {
    const first = await service.post('/v1/operations?wait=30', { operation: 'functionOne', amount: 900 }, 'first');
    assert.equal(first.body.state, 'approved');
    let page = await signIn(service);
    await payFromThePage(page, 1200);
    await waitFor(page, () => document.querySelector('#live-phases [data-phase="amount_acknowledged"]'));
    await service.stop('SIGKILL');
    await page.context().close();

    service = await Service.start(terminal, stateDir);
    page = await signIn(service);
    assert.match(await text(page, '#terminal-unresolved'), /operation 2, functionOne/);
    await page.click('button[data-view="journal"]');
    await waitFor(page, () => document.querySelectorAll('#journal-rows tr[data-id]').length === 2);
    assert.deepEqual(await page.$$eval('#journal-rows tr[data-id]', (rows) => rows.map((row) => row.dataset.id)),
      ['2', '1']);
    assert.match(await text(page, 'tr[data-id="2"]'), /UNKNOWN — look at the terminal/);
    assert.match(await text(page, 'tr.resolve'), /First look at the terminal/);
    assert.equal(await page.locator('tr.resolve').count(), 1);
    await checkAccessible(page, 'journal (unknown)');
    await screenshots(page, 'journal-unknown');

    // Resolved by keyboard alone, with a note that is markup: shown as text, run never.
    await tabTo(page, 'tr.resolve input[type="radio"]');
    await page.keyboard.press('Space');
    await tabTo(page, 'tr.resolve input[name="note"]');
    await page.keyboard.type(hostile);
    await tabTo(page, 'tr.resolve button[type="submit"]');
    await page.keyboard.press('Enter');
    await waitFor(page, () => document.querySelector('#journal-rows tr[data-id="2"]').dataset.state === 'approved');
    const resolved = (await service.operations()).find((row) => row.id === 2);
    assert.deepEqual([resolved.state, resolved.resolution.note], ['approved', hostile]);
    assert.match(await text(page, 'tr[data-id="2"]'), /resolved as approved: <script>window.__ran = 1<\/script><img/);
    assert.equal(await page.locator('#journal-rows img, #journal-rows script').count(), 0);
    await page.reload();
    await page.click('button[data-view="journal"]');
    await waitFor(page, () => document.querySelectorAll('#journal-rows tr[data-id]').length === 2);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.locator('#journal-rows img, #journal-rows script').count(), 0);

    // The filter: by state, by day (of the start, UTC), both.
    const today = resolved.created.slice(0, 10);
    const table = [
      ['approved', '', ['2', '1']],
      ['not_approved', '', []],
      ['', today, ['2', '1']],
      ['approved', '2001-01-01', []],
      ['', '', ['2', '1']],
    ];
    for (const [state, day, ids] of table) {
      await page.selectOption('#filter-state', state);
      await page.fill('#filter-day', day);
      await page.click('#journal-filter button[type="submit"]');
      assert.deepEqual(await page.$$eval('#journal-rows tr[data-id]', (rows) => rows.map((row) => row.dataset.id)),
        ids, `${state} ${day}`);
      assert.equal(await page.isVisible('#journal-empty'), ids.length === 0, `${state} ${day}`);
    }
    await checkAccessible(page, 'journal');
    await screenshots(page, 'journal');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await service.close();
    await terminal.stop();
  }
});

test('every action by keyboard alone: the views, the connection test, a payment, the language', async () => {
  await served([], async (terminal, service) => {
    const page = await signIn(service);
    await tabTo(page, '#test-connection');
    await page.keyboard.press('Enter');
    await waitFor(page, () => document.getElementById('test-result').dataset.outcome === 'passed');
    await tabTo(page, 'button[data-view="pay"]');
    await page.keyboard.press('Space');
    await tabTo(page, '#pay-amount');
    await page.keyboard.type('1800');
    await page.keyboard.press('Enter');
    // The confirmation takes the focus on its safe answer; Escape closes it.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pay-no');
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#pay-confirm'), true);
    await page.keyboard.press('Enter');
    await tabTo(page, '#pay-yes');
    await page.keyboard.press('Enter');
    await waitFor(page, endedIn, 'approved');
    await tabTo(page, 'button[data-view="journal"]');
    await page.keyboard.press('Enter');
    await waitFor(page, () => document.querySelectorAll('#journal-rows tr[data-id]').length === 1);
    await tabTo(page, '#filter-state');
    await page.keyboard.press('ArrowDown');
    await tabTo(page, '#journal-filter button[type="submit"]');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.getElementById('filter-state').value), 'running');
    assert.equal(await page.locator('#journal-rows tr[data-id]').count(), 0);
    await tabTo(page, '#language');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'bg');
    assert.equal((await service.operations()).length, 1);
    assert.equal(terminal.requests(), 1);
    await page.context().close();
  });
});

// A page of another origin: a form that posts a payment, and a script that
// tries by fetch (simple and with the token, were it stolen).
function attackerSite(target, token) {
  const body = JSON.stringify({ operation: 'functionOne', amount: 100 });
  const page = `<!doctype html><html><body>
<form id="f" method="POST" enctype="text/plain" action="${target}/v1/operations">
<input name='${body.slice(0, -1)}, "x": "' value='"}'></form>
<script>
window.results = [];
const attempts = [
  () => fetch('${target}/v1/operations', { method: 'POST', mode: 'no-cors', body: '${body}' }),
  () => fetch('${target}/v1/operations', { method: 'POST', headers: { Authorization: 'Bearer ${token}',
    'Content-Type': 'application/json', 'Idempotency-Key': 'evil' }, body: '${body}' }),
  () => fetch('${target}/v1/terminal', { headers: { Authorization: 'Bearer ${token}' } }).then((r) => r.text()),
];
Promise.all(attempts.map((a) => a().then((r) => 'answered: ' + (typeof r === 'string' ? r : r.status),
  (e) => 'refused'))).then((r) => { window.results = r; window.done = true; });
</script></body></html>`;
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(page);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('attacks from the browser move no money and read no data', async () => {
  await served([], async (terminal, service) => {
    const page = await newPage(browser);
    // DNS rebinding: a foreign name that resolves to loopback.
    const rebound = `http://evil.test:${service.port}`;
    for (const route of ['/ui', '/v1/terminal', '/v1/operations']) {
      const response = await page.goto(rebound + route);
      assert.equal(response.status(), 421, route);
      assert.doesNotMatch(await response.text(), new RegExp(terminal.port), route);
    }
    const fromRebound = await page.evaluate(async ([token]) => {
      const response = await fetch('/v1/operations', { method: 'POST', headers: {
        Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', 'Idempotency-Key': 'rebound' },
      body: JSON.stringify({ operation: 'functionOne', amount: 100 }) });
      return response.status;
    }, [service.token]);
    assert.equal(fromRebound, 421);

    // A page of another origin, by fetch and by a plain form.
    const site = await attackerSite(service.origin, service.token);
    try {
      const address = `http://127.0.0.1:${site.address().port}/`;
      await page.goto(address);
      await waitFor(page, () => window.done === true);
      // The no-cors answer is opaque (status 0, nothing readable); the others fail.
      assert.deepEqual(await page.evaluate(() => window.results), ['answered: 0', 'refused', 'refused']);
      const [answer] = await Promise.all([page.waitForNavigation(), page.evaluate(() => document.getElementById('f').submit())]);
      assert.equal(answer.status(), 403);
      assert.doesNotMatch(await answer.text(), /"id"/);
    } finally {
      site.close();
    }
    assert.deepEqual(await service.operations(), []);
    assert.equal(terminal.requests(), 0);
    await page.context().close();
  });
});
