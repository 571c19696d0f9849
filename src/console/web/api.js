// The console's JSON API: GETs read the server's latest snapshot, actions are
// POSTs with the header the server asks of every action.
const kTimeoutMs = 5000;

async function request(path, options = {}) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), kTimeoutMs);
  try {
    const res = await fetch(path, { ...options, signal: controller.signal, cache: 'no-store' });
    const body = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(body.error || `HTTP ${res.status}`);
    return body;
  } finally {
    clearTimeout(timer);
  }
}

export const getJson = (path) => request(path);
export const postAction = (name, body) => request(`/api/${name}`, {
  method: 'POST',
  headers: { 'X-Console': '1', 'Content-Type': 'application/json' },
  body: body === undefined ? '' : JSON.stringify(body),
});
