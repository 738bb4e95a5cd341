// The Journal view: operations newest first, filtered by state and by day
// (of their start, UTC), the reply's fields, unknown outcomes marked, each
// with a resolve form that says what to look for on the terminal first.
import { call } from './api.js';

const pageSize = 1000;

export class Journal {
  constructor(page, elements) {
    this.page = page;
    this.elements = elements;
    this.rows = new Map();
    elements.filter.addEventListener('submit', (event) => {
      event.preventDefault();
      this.render();
    });
  }

  async load() {
    try {
      let since = 0;
      for (;;) {
        const answer = await call('GET', `/v1/operations?since=${since}&limit=${pageSize}`);
        for (const row of answer.operations) this.rows.set(row.id, row);
        if (answer.operations.length < pageSize || answer.next === null) break;
        since = answer.next;
      }
    } catch (failure) {
      this.page.failed(failure);
      return;
    }
    this.render();
  }

  // A row an event brought: the table shows its latest state.
  changed(row) {
    if (!row || typeof row.id !== 'number') return;
    const before = this.rows.get(row.id);
    this.rows.set(row.id, row);
    const form = this.elements.rows.querySelector(`form[data-id="${row.id}"]`);
    const editing = form && form.contains(document.activeElement);
    if (!editing && (!before || before.state !== row.state || before.resolution !== row.resolution))
      this.render();
  }

  shown() {
    const state = this.elements.state.value;
    const day = this.elements.day.value;
    return [...this.rows.values()]
      .filter((row) => (!state || row.state === state) && (!day || String(row.created).startsWith(day)))
      .sort((a, b) => b.id - a.id);
  }

  render() {
    const t = (key, values) => this.page.t(key, values);
    const body = this.elements.rows;
    body.replaceChildren();
    const rows = this.shown();
    this.elements.empty.hidden = rows.length > 0;
    for (const row of rows) {
      const line = document.createElement('tr');
      line.dataset.id = row.id;
      line.dataset.state = row.state;
      const unknown = row.state === 'unknown' && !row.resolution;
      if (unknown) line.className = 'unknown';
      const cells = [String(row.id), String(row.created), String(row.request && row.request.operation)];
      for (const text of cells) {
        const cell = document.createElement('td');
        cell.textContent = text;
        line.append(cell);
      }
      const state = document.createElement('td');
      state.textContent = this.page.stateText(row.state);
      if (unknown) {
        const mark = document.createElement('strong');
        mark.className = 'mark';
        mark.textContent = t('unknownMark');
        state.append(document.createElement('br'), mark);
      }
      line.append(state, this.details(row));
      body.append(line);
      if (unknown) body.append(this.resolveForm(row));
    }
  }

  details(row) {
    const cell = document.createElement('td');
    const list = document.createElement('dl');
    list.className = 'fields';
    const add = (name, value) => {
      const term = document.createElement('dt');
      term.textContent = name;
      const detail = document.createElement('dd');
      detail.textContent = String(value);
      list.append(term, detail);
    };
    for (const [name, value] of Object.entries(row.request || {}))
      if (name !== 'operation') add(name, value);
    for (const [name, value] of Object.entries(row.reply || {})) add(name, value);
    if (row.error) add(row.error.error, row.error.message);
    if (row.resolution)
      add(this.page.t('phase_resolved'), this.page.t('resolvedAs', {
        outcome: this.page.stateText(row.resolution.outcome), note: row.resolution.note,
        time: row.resolution.time,
      }));
    cell.append(list);
    return cell;
  }

  resolveForm(row) {
    const t = (key, values) => this.page.t(key, values);
    const line = document.createElement('tr');
    line.className = 'resolve';
    const cell = document.createElement('td');
    cell.colSpan = 5;
    const form = document.createElement('form');
    form.dataset.id = row.id;
    const set = document.createElement('fieldset');
    const legend = document.createElement('legend');
    legend.textContent = t('resolveHeading', { id: row.id });
    const hint = document.createElement('p');
    hint.className = 'hint';
    hint.textContent = t('resolveHint');
    set.append(legend, hint);
    const outcomes = document.createElement('fieldset');
    const outcomeLegend = document.createElement('legend');
    outcomeLegend.textContent = t('resolveOutcome');
    outcomes.append(outcomeLegend);
    for (const outcome of ['approved', 'not_approved']) {
      const label = document.createElement('label');
      const radio = document.createElement('input');
      radio.type = 'radio';
      radio.name = `outcome-${row.id}`;
      radio.value = outcome;
      radio.required = true;
      label.append(radio, ` ${this.page.stateText(outcome)}`);
      outcomes.append(label);
    }
    const noteLabel = document.createElement('label');
    const note = document.createElement('input');
    note.name = 'note';
    note.maxLength = 500;
    noteLabel.append(t('resolveNote'), ' ', note);
    const submit = document.createElement('button');
    submit.type = 'submit';
    submit.textContent = t('resolveSubmit');
    const result = document.createElement('p');
    result.setAttribute('role', 'status');
    set.append(outcomes, noteLabel, submit, result);
    form.append(set);
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const chosen = form.querySelector('input[type=radio]:checked');
      if (!chosen) {
        form.querySelector('input[type=radio]').focus();
        return;
      }
      try {
        const resolved = await call('POST', `/v1/operations/${row.id}/resolve`,
          { outcome: chosen.value, note: note.value });
        this.rows.set(resolved.id, resolved);
        this.render();
      } catch (failure) {
        result.textContent = t('resolveFailed', { message: this.page.failed(failure) });
      }
    });
    cell.append(form);
    line.append(cell);
    return line;
  }
}
