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
