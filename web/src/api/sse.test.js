import { describe, expect, it } from 'vitest'
import { createParser } from '@/api/sse'

// Feeds the chunks and returns the events dispatched and the retry delays.
function parse(chunks) {
  const events = []
  const retries = []
  const parser = createParser((e) => events.push(e), (ms) => retries.push(ms))
  for (const chunk of chunks) parser.feed(chunk)
  return { events, retries, lastId: parser.lastEventId() }
}

const issue = (id, data = '{"op":"update","id":7}') => ({ id, event: 'issue', data })
const ONE = 'id: 1\nevent: issue\ndata: {"op":"update","id":7}\n\n'

// Every way of splitting ONE into two chunks gives the same one event.
const splits = [...ONE].map((_, k) => ({ name: `split at ${k}`, chunks: [ONE.slice(0, k), ONE.slice(k)], want: [issue('1')] }))

const cases = [
  { name: 'one event in one chunk', chunks: [ONE], want: [issue('1')] },
  ...splits,
  { name: 'one character at a time', chunks: [...ONE], want: [issue('1')] },
  { name: 'no blank line yet: nothing', chunks: ['id: 1\nevent: issue\ndata: x\n'], want: [] },
  { name: 'CRLF line ends', chunks: [ONE.replaceAll('\n', '\r\n')], want: [issue('1')] },
  { name: 'CR line ends', chunks: [ONE.replaceAll('\n', '\r')], want: [issue('1')] },
  { name: 'CRLF split between CR and LF', chunks: ['id: 1\r', '\nevent: issue\r', '\ndata: x\r', '\n\r', '\n'], want: [issue('1', 'x')] },
  { name: 'multi-line data joined with LF', chunks: ['event: issue\ndata: a\ndata:b\ndata\n\n'], want: [issue('', 'a\nb\n')] },
  { name: 'comments are ignored', chunks: [': keep-alive\n\n', ':\n', ONE, ': keep-alive\n\n'], want: [issue('1')] },
  { name: 'no name is "message"', chunks: ['data: x\n\n'], want: [{ id: '', event: 'message', data: 'x' }] },
  { name: 'a named event without data', chunks: ['event: reset\n\n'], want: [{ id: '', event: 'reset', data: '' }] },
  { name: 'neither name nor data: nothing', chunks: ['id: 4\n\n'], want: [], lastId: '4' },
  { name: 'the id stays for later events', chunks: ['id: 5\ndata: a\n\ndata: b\n\n'], want: [{ id: '5', event: 'message', data: 'a' }, { id: '5', event: 'message', data: 'b' }] },
  { name: 'an id with a NUL is ignored', chunks: ['id: 2\ndata: a\n\nid: 3\0\ndata: b\n\n'], want: [{ id: '2', event: 'message', data: 'a' }, { id: '2', event: 'message', data: 'b' }] },
  { name: 'an empty id clears it', chunks: ['id: 2\n\nid\ndata: a\n\n'], want: [{ id: '', event: 'message', data: 'a' }] },
  { name: 'only one blank after the colon is dropped', chunks: ['data:  two\n\n'], want: [{ id: '', event: 'message', data: ' two' }] },
  { name: 'unknown fields are ignored', chunks: ['foo: bar\ndata: x\n\n'], want: [{ id: '', event: 'message', data: 'x' }] },
  { name: 'the name applies to one event', chunks: ['event: status\ndata: a\n\ndata: b\n\n'], want: [{ id: '', event: 'status', data: 'a' }, { id: '', event: 'message', data: 'b' }] },
  { name: 'a byte order mark at the start is dropped', chunks: ['\uFEFF', ONE], want: [issue('1')] },
  { name: 'retry with digits', chunks: ['retry: 2500\n\n'], want: [], retries: [2500] },
  { name: 'retry not a number is ignored', chunks: ['retry: 2s\n\n'], want: [], retries: [] },
  {
    name: 'two events in one chunk, the third split',
    chunks: [ONE + ONE.replace('id: 1', 'id: 2') + 'id: 3\nevent: is', 'sue\ndata: {"op":"update","id":7}\n\n'],
    want: [issue('1'), issue('2'), issue('3')],
  },
]

describe('the event stream parser', () => {
  it.each(cases)('$name', ({ chunks, want, retries = [], lastId }) => {
    const got = parse(chunks)
    expect(got.events).toEqual(want)
    expect(got.retries).toEqual(retries)
    if (lastId !== undefined) expect(got.lastId).toBe(lastId)
  })
})
