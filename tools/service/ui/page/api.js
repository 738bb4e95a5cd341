// The service's API as the page calls it: the token from the tab's storage
// in the Authorization header of every call, and the event stream read
// through fetch (EventSource cannot send that header).

const tokenKey = 'ruvposd.token';

// Takes the token from the address's fragment (#token=...), which the
// browser never sends, into this tab's storage, and removes it from the
// address bar and the history.
export function takeTokenFromAddress() {
  const fragment = new URLSearchParams(location.hash.slice(1));
  const token = fragment.get('token');
  if (token !== null) {
    sessionStorage.setItem(tokenKey, token);
    history.replaceState(null, '', location.pathname + location.search);
  }
  return sessionStorage.getItem(tokenKey);
}

export class SignedOut extends Error {}

// A failed call: the service's {"error", "message"} or what went wrong.
export class ApiFailure extends Error {
  constructor(status, body) {
    super(body && typeof body.message === 'string' ? body.message : `HTTP ${status}`);
    this.status = status;
    this.body = body;
  }
}

function headers(extra = {}) {
  const token = sessionStorage.getItem(tokenKey) || '';
  return { Authorization: `Bearer ${token}`, ...extra };
}

export async function call(method, path, body, extraHeaders = {}) {
  const init = { method, headers: headers(extraHeaders), cache: 'no-store' };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['Content-Type'] = 'application/json';
  }
  const response = await fetch(path, init);
  let parsed = null;
  try {
    parsed = await response.json();
  } catch {
    parsed = null;
  }
  if (response.status === 401) throw new SignedOut();
  if (!response.ok) throw new ApiFailure(response.status, parsed);
  return parsed;
}

// Reads GET /v1/events until `signal` aborts, calling onEvent(type, data,
// id) for each event; resumes after a break from the last id seen.
export async function readEvents(onEvent, signal, lastId = null) {
  for (;;) {
    try {
      const extra = lastId === null ? {} : { 'Last-Event-ID': String(lastId) };
      const response = await fetch('/v1/events', { headers: headers(extra), signal, cache: 'no-store' });
      if (response.status === 401) throw new SignedOut();
      if (!response.ok) throw new ApiFailure(response.status, null);
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
      let buffer = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += value;
        let end;
        while ((end = buffer.indexOf('\n\n')) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const fields = {};
          for (const line of block.split('\n')) {
            if (line.startsWith(':')) continue;
            const colon = line.indexOf(':');
            if (colon < 0) continue;
            fields[line.slice(0, colon)] = line.slice(colon + 1).replace(/^ /, '');
          }
          if (fields.data === undefined) continue;
          if (fields.id !== undefined) lastId = Number(fields.id);
          let data = null;
          try {
            data = JSON.parse(fields.data);
          } catch {
            continue;
          }
          onEvent(fields.event || 'message', data, lastId);
        }
      }
    } catch (failure) {
      if (signal.aborted || failure instanceof SignedOut) throw failure;
    }
    if (signal.aborted) return;
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}
