// A stand-in for the server's change stream, for openEventStream's `fetch`
// and `wait` options. Each fetch is recorded ({url, headers}) and answered
// with `answer` ({status, type}) and a body the test writes to: send(text)
// adds a chunk to the open stream, end() closes it, fail() breaks it. With
// `down` set, fetch fails as an unreachable server does. wait(ms) is
// recorded in `waits` and resolves when the test calls next().
export function fakeEvents() {
  const fake = {
    requests: [],
    answer: { status: 200, type: 'text/event-stream' },
    down: false,
    waits: [],
    stream: null,
  }

  function openBody() {
    const queue = []
    let waiting = null
    const put = (item) => {
      if (waiting) {
        const resolve = waiting
        waiting = null
        resolve(item)
      } else queue.push(item)
    }
    const bytes = new TextEncoder()
    const body = {
      cancelled: false,
      cancel: async () => { body.cancelled = true },
      getReader: () => ({
        read: () => {
          const item = queue.length ? queue.shift() : new Promise((resolve) => { waiting = resolve })
          return Promise.resolve(item).then((it) => {
            if (it === 'fail') throw new TypeError('network error')
            return it
          })
        },
      }),
      send: (text) => put({ done: false, value: bytes.encode(text) }),
      end: () => put({ done: true, value: undefined }),
      fail: () => put('fail'),
    }
    return body
  }

  fake.fetch = async (url, init) => {
    fake.requests.push({ url, headers: { ...init.headers } })
    if (fake.down) throw new TypeError('Failed to fetch')
    const { status, type } = fake.answer
    const body = openBody()
    fake.stream = body
    return {
      status,
      ok: status >= 200 && status < 300,
      headers: { get: (name) => (name.toLowerCase() === 'content-type' ? type : null) },
      body,
    }
  }

  fake.wait = (ms) => new Promise((resolve) => fake.waits.push({ ms, resolve }))
  fake.next = () => fake.waits.shift()?.resolve()
  fake.send = (text) => fake.stream.send(text)
  return fake
}

// The text of one event of the stream.
export const sse = (id, event, data) => `id: ${id}\nevent: ${event}\ndata: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`
