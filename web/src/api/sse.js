// A parser of a Server-Sent Events stream, fed with decoded text in chunks
// split anywhere. Lines end with CRLF, LF or CR (a CR at the end of one
// chunk and an LF at the start of the next are one line end); a byte order
// mark at the start of the stream is dropped. Lines starting with ":" are
// comments; "field: value" lines (one blank after the colon is dropped, a
// line without a colon is a field with the empty value) set `event`, add a
// line to `data` (lines joined with "\n"), set the last event id (`id`, not
// when it holds a NUL) or the reconnection delay (`retry`, digits only,
// handed to onRetry). A blank line dispatches {id, event, data} to onEvent:
// `id` is the last event id seen on the stream so far, `event` the name or
// "message". An event without data lines is dispatched only when it has a
// name (a bare "event: reset" still counts); then it is dropped silently.
export function createParser(onEvent, onRetry = () => {}) {
  let rest = ''
  let started = false
  let skipLF = false
  let lastId = ''
  let type = ''
  let data = []

  function dispatch() {
    if (data.length || type) onEvent({ id: lastId, event: type || 'message', data: data.join('\n') })
    type = ''
    data = []
  }

  function line(text) {
    if (text === '') return dispatch()
    if (text.startsWith(':')) return
    const colon = text.indexOf(':')
    const field = colon === -1 ? text : text.slice(0, colon)
    let value = colon === -1 ? '' : text.slice(colon + 1)
    if (value.startsWith(' ')) value = value.slice(1)
    if (field === 'event') type = value
    else if (field === 'data') data.push(value)
    else if (field === 'id') { if (!value.includes('\0')) lastId = value }
    else if (field === 'retry') { if (/^\d+$/.test(value)) onRetry(Number(value)) }
  }

  function feed(chunk) {
    let text = chunk
    if (!started && text.length) {
      started = true
      if (text.startsWith('\uFEFF')) text = text.slice(1)
    }
    if (skipLF && text.length) {
      skipLF = false
      if (text.startsWith('\n')) text = text.slice(1)
    }
    text = rest + text
    let start = 0
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i)
      if (c !== 10 && c !== 13) continue
      line(text.slice(start, i))
      if (c === 13) {
        if (i + 1 === text.length) skipLF = true
        else if (text.charCodeAt(i + 1) === 10) i++
      }
      start = i + 1
    }
    rest = text.slice(start)
  }

  return { feed, lastEventId: () => lastId }
}
