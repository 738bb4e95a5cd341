// The Live dialogue view: the phases of one operation as the event stream
// brings them, a picture of the dialogue on the line (the register's and
// the terminal's lanes, each step an arrow down a time axis) and the end's
// reply or error. Everything from the service is put in as text.

const svgNamespace = 'http://www.w3.org/2000/svg';

// Which arrows a phase stands for: the message written before it was
// reached, and the terminal's answer that reached it.
const arrowsOf = {
  request_acknowledged: [['register', 'arrow_request'], ['terminal', 'arrow_ack']],
  amount_writing: [['register', 'arrow_amount']],
  amount_acknowledged: [['terminal', 'arrow_ack']],
  reply_received: [['terminal', 'arrow_reply']],
};

function svg(name, attributes, text) {
  const element = document.createElementNS(svgNamespace, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  if (text !== undefined) element.textContent = text;
  return element;
}

// A byte on the line at 1200 baud, 7E2: a start bit, 7 data bits, parity
// and 2 stop bits.
const byteMs = (11 * 1000) / 1200;

// The frames of the dialogue's decoded lines ("   12.5 ms  ECR->POS  '4'
// SendAmount6, 26 bytes, check 34 ok", "   13.0 ms  POS->ECR  ACK"): when,
// from which side, what, and how many bytes (a line without a count is
// one byte).
export function framesOf(text) {
  const frames = [];
  for (const line of String(text || '').split('\n')) {
    const found = /^\s*([\d.]+) ms {2}(ECR->POS|POS->ECR) {2}(.*)$/.exec(line);
    if (!found) continue;
    const count = /, (\d+) bytes/.exec(found[3]);
    frames.push({
      at: Number(found[1]),
      from: found[2] === 'ECR->POS' ? 'register' : 'terminal',
      label: found[3].split(',')[0],
      bytes: count ? Number(count[1]) : 1,
    });
  }
  return frames;
}

// The time the frames need on the line, beside the time they took.
export function lineTimeOf(frames) {
  const bytes = frames.reduce((sum, frame) => sum + frame.bytes, 0);
  const first = frames.length ? frames[0].at : 0;
  const last = frames.length ? frames[frames.length - 1].at : 0;
  return { bytes, line: Math.round(bytes * byteMs), measured: Math.round(last - first) };
}

function clock(time) {
  // "2027-01-02T05:00:00.123Z" → "05:00:00.123"
  const found = /T(\d\d:\d\d:\d\d(?:\.\d+)?)/.exec(time || '');
  return found ? found[1] : String(time || '');
}

export class LiveDialogue {
  constructor(page, elements) {
    this.page = page;
    this.elements = elements;
    this.operation = null;
    this.steps = [];
  }

  // Starts showing `row` (an operation just started from this page).
  watch(row) {
    if (!this.operation || this.operation.id !== row.id) {
      this.operation = row;
      this.steps = [{ type: 'accepted', time: row.created }];
    }
    this.render();
  }

  event(type, data) {
    const row = data && data.operation;
    if (!row || typeof row.id !== 'number') return;
    if (!this.operation || this.operation.id !== row.id) {
      if (this.operation && this.operation.state === 'running' && row.id < this.operation.id) return;
      this.operation = row;
      this.steps = [];
    }
    this.operation = row;
    if (!this.steps.some((step) => step.type === type))
      this.steps.push({ type, time: data.time });
    this.render();
  }

  render() {
    const { summary, phases, picture, reply, error, frames, lineTime } = this.elements;
    const t = (key, values) => this.page.t(key, values);
    const row = this.operation;
    phases.replaceChildren();
    reply.replaceChildren();
    picture.replaceChildren();
    error.textContent = '';
    frames.textContent = row && row.frames ? row.frames : t('framesNone');
    lineTime.textContent = '';
    const decoded = framesOf(row && row.frames);
    if (decoded.length) {
      const times = lineTimeOf(decoded);
      lineTime.textContent = t('lineTime', times);
    }
    if (!row) {
      summary.textContent = t('liveIdle');
      return;
    }
    summary.dataset.state = row.state;
    summary.textContent = t('liveOperation', {
      id: row.id, operation: row.request && row.request.operation, state: this.page.stateText(row.state),
    });
    const start = Date.parse(this.steps.length ? this.steps[0].time : row.created);
    for (const step of this.steps) {
      const item = document.createElement('li');
      item.dataset.phase = step.type;
      const time = document.createElement('time');
      time.textContent = clock(step.time);
      const elapsed = Date.parse(step.time) - start;
      item.append(time, ` +${Number.isFinite(elapsed) ? elapsed : 0} ms  `, t(`phase_${step.type}`));
      phases.append(item);
    }
    picture.append(decoded.length ? this.framePicture(decoded) : this.picture(start));
    for (const [name, value] of Object.entries(row.reply || {})) {
      const term = document.createElement('dt');
      term.textContent = name;
      const detail = document.createElement('dd');
      detail.textContent = String(value);
      reply.append(term, detail);
    }
    if (row.error) error.textContent = `${row.error.error}: ${row.error.message}`;
  }

  // Once the dialogue has ended: each frame on the line an arrow, at the
  // time it passed.
  framePicture(decoded) {
    const arrows = decoded.map((frame) => ({
      from: frame.from, text: frame.label, at: Math.round(frame.at), time: `+${frame.at} ms`,
    }));
    return this.lanes(arrows, Math.round(decoded[decoded.length - 1].at));
  }

  // The register's lane on the left, the terminal's on the right, time
  // going down; each arrow at the time its step was journalled.
  picture(start) {
    const t = (key) => this.page.t(key);
    const arrows = [];
    for (const step of this.steps)
      for (const [from, label] of arrowsOf[step.type] || [])
        arrows.push({ from, text: t(label), at: Math.max(0, Date.parse(step.time) - start),
          time: clock(step.time) });
    const ends = this.steps.filter((step) => step.type === 'ended' || step.type === 'resolved');
    const last = Math.max(1, ...arrows.map((a) => a.at),
      ...ends.map((step) => Date.parse(step.time) - start));
    return this.lanes(arrows, ends.length ? last : null);
  }

  lanes(arrows, last) {
    const t = (key) => this.page.t(key);
    const width = 520;
    const left = 110;
    const right = 410;
    const top = 40;
    const rowHeight = 36;
    const height = top + rowHeight * (arrows.length + 2);
    const picture = svg('svg', {
      viewBox: `0 0 ${width} ${height}`, role: 'img', 'aria-labelledby': 'live-picture-title',
      class: 'dialogue',
    });
    picture.append(svg('title', { id: 'live-picture-title' }, t('pictureLabel')));
    for (const [x, label] of [[left, 'laneRegister'], [right, 'laneTerminal']]) {
      picture.append(svg('text', { x, y: 20, 'text-anchor': 'middle', class: 'lane' }, t(label)));
      picture.append(svg('line', { x1: x, y1: 28, x2: x, y2: height - 8, class: 'lane' }));
    }
    arrows.forEach((arrow, index) => {
      const y = top + rowHeight * (index + 1);
      const [x1, x2] = arrow.from === 'register' ? [left, right] : [right, left];
      const group = svg('g', { class: `arrow from-${arrow.from}` });
      group.append(svg('title', {}, `${arrow.text} ${arrow.time}`));
      group.append(svg('line', { x1, y1: y, x2: x2 + (x2 > x1 ? -8 : 8), y2: y }));
      const tip = x2 > x1 ? -10 : 10;
      group.append(svg('polygon', { points: `${x2},${y} ${x2 + tip},${y - 5} ${x2 + tip},${y + 5}` }));
      group.append(svg('text', { x: (left + right) / 2, y: y - 6, 'text-anchor': 'middle' }, arrow.text));
      group.append(svg('text', { x: 8, y: y + 4, class: 'time' }, `+${arrow.at} ms`));
      picture.append(group);
    });
    if (last !== null) {
      const y = top + rowHeight * (arrows.length + 1);
      picture.append(svg('text', { x: left, y, class: `end ${this.operation.state}` },
        `${t('arrow_end')}: ${this.page.stateText(this.operation.state)} +${last} ms`));
    }
    return picture;
  }
}
