import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { apiClient } from '@/api/client'
import { installTokenPrompt, onSignedOut, saveToken, tokenPrompt } from '@/api/token'
import { fakeApi, ok } from '@/testing/fakeApi'

let id
beforeEach(() => {
  window.localStorage.clear()
  id = installTokenPrompt(apiClient)
})
afterEach(() => {
  apiClient.interceptors.response.eject(id)
  vi.restoreAllMocks()
})

// Answers 401 unless the request carries the token "tok".
const guarded = (data) => (r) => (r.headers.Authorization === 'tok' ? ok(data) : { status: 401, body: {} })

describe('the token prompt', () => {
  it('opens on a 401 and sends the refused requests again with the saved token', async () => {
    const requests = fakeApi({ 'GET /a': guarded(1), 'GET /b': guarded(2) })
    const a = apiClient.get('/a')
    const b = apiClient.get('/b')
    await vi.waitFor(() => expect(tokenPrompt.open).toBe(true))
    saveToken('tok')
    await nextTick()
    expect(tokenPrompt.open).toBe(false)
    expect((await a).data.data).toBe(1)
    expect((await b).data.data).toBe(2)
    expect(window.localStorage.getItem('access_token')).toBe('tok')
    expect(requests.map((r) => `${r.url} ${r.headers.Authorization ?? '-'}`)).toEqual(['/a -', '/b -', '/a tok', '/b tok'])
  })

  // Each case: the token stored before, the tokens saved in turn, and
  // whether each prompt said the token was refused.
  const refusals = [
    { name: 'no token yet: not refused', stored: null, saved: ['tok'], refused: [false] },
    { name: 'a stored token refused: "wrong token"', stored: 'old', saved: ['tok'], refused: [true] },
    { name: 'a wrong token saved, then the right one', stored: null, saved: ['bad', 'tok'], refused: [false, true] },
  ]
  it.each(refusals)('$name', async ({ stored, saved, refused }) => {
    if (stored) window.localStorage.setItem('access_token', stored)
    fakeApi({ 'GET /a': guarded(1) })
    const a = apiClient.get('/a')
    const seen = []
    for (const token of saved) {
      await vi.waitFor(() => expect(tokenPrompt.open).toBe(true))
      seen.push(tokenPrompt.refused)
      saveToken(token)
      expect(tokenPrompt.refused).toBe(false)
    }
    expect((await a).data.data).toBe(1)
    expect(seen).toEqual(refused)
  })

  it('leaves other failures alone', async () => {
    fakeApi({ 'GET /x': { status: 403, body: {} } })
    await expect(apiClient.get('/x')).rejects.toMatchObject({ response: { status: 403 } })
    expect(tokenPrompt.open).toBe(false)
  })
})

describe('a 401 on a board with accounts', () => {
  it('signs the person out instead of asking for a token, and the request fails', async () => {
    let told = 0
    onSignedOut(() => { told += 1; return true })
    fakeApi({ 'GET /api/issues': { status: 401, body: { status: 'Error', message: 'unauthorized', data: null } } })
    await expect(apiClient.get('/api/issues')).rejects.toMatchObject({ response: { status: 401 } })
    expect(told).toBe(1)
    expect(tokenPrompt.open).toBe(false)
    onSignedOut(() => false)
  })
})
