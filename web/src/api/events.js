import { createParser } from '@/api/sse'

// The server's change stream (GET /api/events, Server-Sent Events), read
// with fetch so that the request carries the stored token (the local
// storage entry "access_token", sent as it is, as client.js does) and, on
// every reconnection, the id of the last event seen as Last-Event-ID.
//
// openEventStream calls onEvent({id, event, data}) for each event and
// onState with "online" once a stream is open, "offline" when it failed,
// was refused (any other error answer, such as the 503 of a server that
// holds as many streams as it takes) or ended (then it tries again after
// RETRY_FIRST ms, doubling up to RETRY_MAX ms; a `retry` field sets the
// first delay), and "absent" when the server does not serve the stream
// (404, 405, or a success other than text/event-stream), after which it
// stops. A 401 also calls onUnauthorized() (the session ended: the page
// signs the person out). close() ends it for good.
// `fetch` and `wait` may be replaced (tests).
export const RETRY_FIRST = 1000
export const RETRY_MAX = 10000

function sleep(ms, signal) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms)
    signal.addEventListener('abort', () => { clearTimeout(timer); resolve() }, { once: true })
  })
}

const isStream = (response) => (response.headers.get('content-type') ?? '').toLowerCase().startsWith('text/event-stream')

export function openEventStream({ url = '/api/events', onEvent, onState, onUnauthorized = () => {}, fetch = globalThis.fetch.bind(globalThis), wait = sleep }) {
  const abort = new AbortController()
  const { signal } = abort
  let lastId = ''
  let first = RETRY_FIRST

  // Reads one answer to its end: "absent" when the stream is not served,
  // "opened" when a stream was open (however it ended), else "failed".
  async function readOnce() {
    const headers = { Accept: 'text/event-stream' }
    const token = window.localStorage.getItem('access_token')
    if (token) headers.Authorization = token
    if (lastId) headers['Last-Event-ID'] = lastId
    const response = await fetch(url, { headers, signal, cache: 'no-store' })
    if (response.status === 404 || response.status === 405 || (response.ok && !isStream(response))) {
      await response.body?.cancel?.().catch(() => {})
      return 'absent'
    }
    if (!response.ok || !response.body) {
      await response.body?.cancel?.().catch(() => {})
      if (response.status === 401) onUnauthorized()
      return 'failed'
    }
    onState('online')
    const parser = createParser((event) => {
      lastId = event.id
      onEvent(event)
    }, (ms) => { first = ms })
    const reader = response.body.getReader()
    const decoder = new TextDecoder()
    try {
      for (;;) {
        const { done, value } = await reader.read()
        if (done) break
        parser.feed(decoder.decode(value, { stream: true }))
      }
    } catch {
      // A broken stream ends like a closed one.
    }
    lastId = parser.lastEventId()
    return 'opened'
  }

  async function run() {
    let delay = 0
    while (!signal.aborted) {
      let outcome = 'failed'
      try {
        outcome = await readOnce()
      } catch {
        // The request failed: try again.
      }
      if (signal.aborted) return
      if (outcome === 'absent') return onState('absent')
      onState('offline')
      delay = outcome === 'opened' || !delay ? first : Math.min(delay * 2, RETRY_MAX)
      await wait(delay, signal)
    }
  }

  run()
  return { close: () => abort.abort() }
}
