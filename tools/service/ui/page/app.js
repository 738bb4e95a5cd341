// The technician's page: sign-in from the link's fragment, the language,
// the four views and the calls behind the Terminal and Test payment views.
import { ApiFailure, SignedOut, call, readEvents, takeTokenFromAddress } from './api.js';
import { Journal } from './journal.js';
import { LiveDialogue } from './live.js';
import { format, preferredLanguage, texts } from './texts.js';

const languageKey = 'ruvposd.language';
const $ = (id) => document.getElementById(id);

const page = {
  language: 'en',
  t(key, values) {
    return format(page.language, key, values);
  },
  stateText(state) {
    return page.t(`state_${state}`);
  },
  // A failed call: a sign-in gone shows how to get a new link; anything
  // else is the caller's to show, as text.
  failed(failure) {
    if (failure instanceof SignedOut) {
      showNotice('signedOut', 'signInHow');
      return '';
    }
    if (failure instanceof ApiFailure) return failure.message;
    showNotice('unreachable', null);
    return String(failure.message || failure);
  },
  rerender: [],
};

function showNotice(key, howKey) {
  $('notice').hidden = false;
  $('notice').dataset.key = key;
  $('notice').dataset.how = howKey || '';
  $('notice-text').textContent = page.t(key);
  $('notice-how').textContent = howKey ? page.t(howKey) : '';
}

function clearNotice() {
  $('notice').hidden = true;
}

function applyLanguage(language) {
  page.language = language in texts ? language : 'en';
  document.documentElement.lang = page.language;
  $('language').value = page.language;
  for (const element of document.querySelectorAll('[data-text]'))
    element.textContent = page.t(element.dataset.text);
  for (const element of document.querySelectorAll('[data-label]'))
    element.setAttribute('aria-label', page.t(element.dataset.label));
  document.title = page.t('title');
  if (!$('notice').hidden) showNotice($('notice').dataset.key, $('notice').dataset.how || null);
  for (const render of page.rerender) render();
}

function showView(name) {
  for (const button of document.querySelectorAll('#views button')) {
    const current = button.dataset.view === name;
    if (current) button.setAttribute('aria-current', 'page');
    else button.removeAttribute('aria-current');
  }
  for (const view of document.querySelectorAll('.view')) view.hidden = view.id !== `view-${name}`;
  if (name === 'terminal') terminal.load();
  if (name === 'journal') journal.load();
}

const terminal = {
  status: null,
  async load() {
    try {
      terminal.status = await call('GET', '/v1/terminal');
      clearNotice();
    } catch (failure) {
      page.failed(failure);
      return;
    }
    terminal.render();
  },
  render() {
    const s = terminal.status;
    if (!s) return;
    $('terminal-port').textContent = s.port;
    let state = page.t(s.state === 'busy' ? 'busy' : 'idle');
    if (s.running && s.running.test) state = page.t('busyTest');
    else if (s.running)
      state = page.t('busyWith', {
        id: s.running.id, operation: s.running.operation, phase: page.t(`phase_${s.running.phase}`),
      });
    $('terminal-state').textContent = state;
    const parity = `parity_${s.line.parity}`;
    $('terminal-line').textContent = page.t('lineValue', {
      ...s.line, parity: parity in texts.en ? page.t(parity) : s.line.parity,
    });
    $('terminal-ecr').textContent = `${s.ecr} / ${s.operator}`;
    $('terminal-version').textContent = s.library_version;
    const last = s.last_dialogue;
    $('terminal-last').textContent = last
      ? page.t('lastValue', { ...last, state: page.stateText(last.state) })
      : page.t('none');
    const list = $('terminal-unresolved');
    list.replaceChildren();
    for (const row of s.unresolved) {
      const item = document.createElement('li');
      item.textContent = page.t('unresolvedItem', row);
      list.append(item);
    }
    if (s.unresolved.length === 0) {
      const item = document.createElement('li');
      item.textContent = page.t('unresolvedNone');
      list.append(item);
    }
  },
  async test() {
    const result = $('test-result');
    result.dataset.outcome = 'testing';
    result.textContent = page.t('testing');
    try {
      const answer = await call('POST', '/v1/terminal/test');
      if (answer && answer.ok === true) {
        result.dataset.outcome = 'passed';
        result.textContent = page.t('testPassed');
      } else {
        const error = (answer && answer.error) || {};
        result.dataset.outcome = 'failed';
        result.textContent = page.t('testFailed', { message: error.message || error.error || '' });
      }
    } catch (failure) {
      result.dataset.outcome = 'failed';
      result.textContent = page.t('testFailed', { message: page.failed(failure) });
    }
    terminal.load();
  },
};

const pay = {
  amount: 0,
  ask(event) {
    event.preventDefault();
    const text = $('pay-amount').value.trim();
    const result = $('pay-result');
    if (!/^[0-9]{1,9}$/.test(text) || Number(text) < 1) {
      result.textContent = page.t('payAmountInvalid');
      $('pay-amount').setAttribute('aria-invalid', 'true');
      $('pay-amount').focus();
      return;
    }
    $('pay-amount').removeAttribute('aria-invalid');
    result.textContent = '';
    pay.amount = Number(text);
    $('pay-confirm-text').textContent = page.t('payConfirm', { amount: (pay.amount / 100).toFixed(2) });
    $('pay-confirm').hidden = false;
    $('pay-no').focus();
  },
  close() {
    $('pay-confirm').hidden = true;
    $('pay-amount').focus();
  },
  async confirm() {
    $('pay-confirm').hidden = true;
    const result = $('pay-result');
    try {
      const row = await call('POST', '/v1/operations',
        { operation: 'functionOne', amount: pay.amount },
        { 'Idempotency-Key': `ui-${crypto.randomUUID()}` });
      result.textContent = page.t('payStarted', { id: row.id });
      live.watch(row);
      showView('live');
      $('live-heading').focus();
    } catch (failure) {
      result.textContent = page.t('payRefused', { message: page.failed(failure) });
    }
  },
};

const live = new LiveDialogue(page, {
  summary: $('live-summary'), phases: $('live-phases'), picture: $('live-picture'),
  reply: $('live-reply'), error: $('live-error'), frames: $('live-frames'),
  lineTime: $('live-line-time'),
});
const journal = new Journal(page, {
  filter: $('journal-filter'), state: $('filter-state'), day: $('filter-day'),
  rows: $('journal-rows'), empty: $('journal-empty'),
});
page.rerender.push(() => terminal.render(), () => live.render(), () => journal.render());

function start() {
  const token = takeTokenFromAddress();
  applyLanguage(localStorage.getItem(languageKey) || preferredLanguage(navigator.languages));
  $('language').addEventListener('change', () => {
    localStorage.setItem(languageKey, $('language').value);
    applyLanguage($('language').value);
  });
  for (const button of document.querySelectorAll('#views button'))
    button.addEventListener('click', () => showView(button.dataset.view));
  $('test-connection').addEventListener('click', () => terminal.test());
  $('terminal-refresh').addEventListener('click', () => terminal.load());
  $('pay-form').addEventListener('submit', pay.ask);
  $('pay-yes').addEventListener('click', () => pay.confirm());
  $('pay-no').addEventListener('click', () => pay.close());
  $('pay-confirm').addEventListener('keydown', (event) => {
    if (event.key === 'Escape') pay.close();
  });
  $('live-heading').tabIndex = -1;
  showView('terminal');
  if (!token) {
    showNotice('signedOut', 'signInHow');
    return;
  }
  const stop = new AbortController();
  readEvents((type, data) => {
    live.event(type, data);
    journal.changed(data.operation);
    if (!$('view-terminal').hidden) terminal.load();
  }, stop.signal).catch((failure) => page.failed(failure));
}

start();
