import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { STALL_MS, useDetailsStore } from '@/stores/details'
import { useFeedbackStore } from '@/stores/feedback'
import { fakeApi, freshApp, ok } from '@/testing/fakeApi'

const LISTS = {
  'GET /api/issues/7/comments': ok([]),
  'GET /api/issues/7/checklist': ok([]),
  'GET /api/issues/7/attachments': ok([]),
}
const file = () => new File(['x'.repeat(1000)], 'big.bin', { type: 'application/octet-stream' })
const later = (ms, value) => new Promise((resolve) => setTimeout(() => resolve(value), ms))

let details, feedback
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.useFakeTimers()
  freshApp()
  details = useDetailsStore()
  feedback = useFeedbackStore()
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('an upload', () => {
  // Each case: how the transport sends the file (its progress events, ms
  // apart, then the answer) and what the person is told.
  const cases = [
    {
      name: 'that keeps moving goes on past any request timeout',
      send: async (config) => {
        for (let sent = 100; sent <= 1000; sent += 100) {
          await later(STALL_MS / 2, null)
          config.onUploadProgress({ loaded: sent, total: 1000 })
        }
        return later(1000, { status: 201, body: { status: 'Success', message: null, data: { id: 1 } } })
      },
      stored: true, notice: null,
    },
    {
      name: 'that stops moving is given up, and said so',
      send: async (config) => {
        config.onUploadProgress({ loaded: 100, total: 1000 })
        return later(10 * STALL_MS, { status: 201, body: { status: 'Success', message: null, data: { id: 1 } } })
      },
      stored: false, notice: `big.bin: nothing moved for ${STALL_MS / 1000} s; the upload was given up`,
    },
    {
      name: 'that is refused says the server\'s text',
      send: () => ({ status: 413, body: { status: 'Error', message: 'request body too large', data: null } }),
      stored: false, notice: 'big.bin: request body too large',
    },
  ]
  it.each(cases)('$name', async ({ send, stored, notice }) => {
    const requests = fakeApi({ ...LISTS, 'POST /api/issues/7/attachments': (request, config) => send(config) })
    details.open(7)
    const result = details.upload(file())
    expect(details.uploads).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(12 * STALL_MS)
    expect(await result).toBe(stored)
    expect(feedback.notice?.text ?? null).toBe(notice)
    expect(details.uploads).toEqual([])
    expect(requests.find((r) => r.method === 'POST').headers['X-File-Name']).toBe('big.bin')
  })
})

describe('updates of cards while details are open', () => {
  const comment = (id, body) => ({ id, issue_id: 7, body, author: null, created: '2026-01-01T00:00:00Z', edited: null })
  // Each case: the updates that arrive ({ids} of cards, or none for a list
  // loaded again; `at` ms after opening) and how many times the lists are
  // read after the first.
  const cases = [
    { name: 'an update of the open card reads its lists again', updates: [{ ids: [7], at: 0 }], reads: 1 },
    { name: 'a burst of updates is read once', updates: [{ ids: [7], at: 0 }, { ids: [7, 8], at: 20 }, { ids: [7], at: 50 }], reads: 1 },
    { name: 'updates apart are each read', updates: [{ ids: [7], at: 0 }, { ids: [7], at: 500 }], reads: 2 },
    { name: 'an update of another card reads nothing', updates: [{ ids: [8], at: 0 }], reads: 0 },
    { name: 'the list loaded again reads them again', updates: [{ at: 0 }], reads: 1 },
  ]
  it.each(cases)('$name', async ({ updates, reads }) => {
    let edits = 0
    const requests = fakeApi({ ...LISTS, 'GET /api/issues/7/comments': () => ok([comment(1, `version ${edits++}`)]) })
    details.open(7)
    await flushPromises()
    expect(details.comments.map((c) => c.body)).toEqual(['version 0'])
    let now = 0
    for (const { ids, at } of updates) {
      await vi.advanceTimersByTimeAsync(at - now)
      now = at
      details.changed(ids)
    }
    await vi.advanceTimersByTimeAsync(1000)
    expect(requests.filter((r) => r.url === '/api/issues/7/comments')).toHaveLength(1 + reads)
    expect(details.comments.map((c) => c.body)).toEqual([`version ${reads}`])
  })

  it('keeps the answer of the latest read when an earlier one answers last', async () => {
    const answers = [later(0, ok([comment(1, 'first')])), later(5000, ok([comment(1, 'stale')])), later(10, ok([comment(1, 'fresh')]))]
    let k = 0
    fakeApi({ ...LISTS, 'GET /api/issues/7/comments': () => answers[k++] })
    details.open(7)
    await vi.advanceTimersByTimeAsync(10)
    details.changed([7])
    await vi.advanceTimersByTimeAsync(200)
    details.changed([7])
    await vi.advanceTimersByTimeAsync(6000)
    expect(details.comments.map((c) => c.body)).toEqual(['fresh'])
  })

  it('reads nothing once the details are closed', async () => {
    const requests = fakeApi(LISTS)
    details.open(7)
    await flushPromises()
    details.changed([7])
    details.close()
    await vi.advanceTimersByTimeAsync(1000)
    expect(requests.filter((r) => r.url === '/api/issues/7/comments')).toHaveLength(1)
  })
})
