import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fetchExport } from '@/api/transfer'
import * as token from '@/api/token'

// A fake fetch answering each call with the next of `answers`
// ({status, body, headers}); it records the headers it was given.
function fakeFetch(answers) {
  const calls = []
  const fetch = async (url, options) => {
    calls.push({ url, headers: { ...options.headers } })
    const a = answers[calls.length - 1]
    return new Response(a.body ?? '', { status: a.status, headers: a.headers ?? {} })
  }
  return { fetch, calls }
}

describe('fetchExport', () => {
  beforeEach(() => window.localStorage.clear())
  afterEach(() => vi.restoreAllMocks())

  it.each([
    ['the name the server gives', { 'content-disposition': 'attachment; filename="board-2026-12-25.json"' }, 'board-2026-12-25.json'],
    ['a default name', {}, 'board.json'],
  ])('downloads with %s', async (_, headers, name) => {
    const { fetch, calls } = fakeFetch([{ status: 200, body: '{"format":"issue-board"}', headers }])
    const got = await fetchExport({ fetch })
    expect(got.name).toBe(name)
    expect(await got.blob.text()).toBe('{"format":"issue-board"}')
    expect(calls[0].url).toBe('/api/export?include=details')
    expect(calls[0].headers.Authorization).toBeUndefined()
  })

  it.each([
    ['the envelope message', { status: 400, body: '{"status":"Error","message":"dial error","data":null}' }, 'dial error'],
    ['a plain text', { status: 500, body: 'unknown error\n' }, 'unknown error'],
    ['the status', { status: 503, body: '' }, 'Request failed with status 503'],
  ])('rejects with %s', async (_, answer, message) => {
    const { fetch } = fakeFetch([answer])
    await expect(fetchExport({ fetch })).rejects.toThrow(message)
  })

  it('sends the stored token, and asks for one once on a 401', async () => {
    window.localStorage.setItem('access_token', 'old')
    const ask = vi.spyOn(token, 'askToken').mockImplementation(async () => {
      window.localStorage.setItem('access_token', 'new')
      return 'new'
    })
    const { fetch, calls } = fakeFetch([{ status: 401 }, { status: 200, body: '{}' }])
    await fetchExport({ fetch })
    expect(ask).toHaveBeenCalledTimes(1)
    expect(calls.map((c) => c.headers.Authorization)).toEqual(['old', 'new'])
  })
})
