import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { buildUrl, callApi, callApiAnswer, failureText, toQueryString, useApi } from '@/api/useApi'
import { apiClient } from '@/api/client'
import { UNREACHABLE, useFeedbackStore } from '@/stores/feedback'
import { databaseDown, fail, fakeApi, freshApp, ok } from '@/testing/fakeApi'

let log, error
beforeEach(() => {
  log = vi.spyOn(console, 'log').mockImplementation(() => {})
  error = vi.spyOn(console, 'error').mockImplementation(() => {})
  window.localStorage.clear()
  // callApi reports to the feedback store of the active Pinia.
  freshApp()
})
afterEach(() => vi.restoreAllMocks())

describe('toQueryString', () => {
  const cases = [
    { query: 'x=1', want: '?x=1' },
    { query: ['a=1', 'b=2'], want: '?a=1&b=2' },
    { query: ['a b', 'c&d'], want: '?a b&c&d' },
    { query: [], want: '?' },
  ]
  it.each(cases)('$query gives $want', ({ query, want }) => {
    expect(toQueryString(query)).toBe(want)
  })
})

describe('buildUrl', () => {
  const cases = [
    { base: '/api/projects', options: undefined, want: '/api/projects' },
    { base: '/api/projects', options: { param: 7 }, want: '/api/projects/7' },
    { base: '/api/issues', options: { param: 'positions' }, want: '/api/issues/positions' },
    { base: '/api/projects', options: { param: 0 }, want: '/api/projects' },
    { base: '/api/projects', options: { param: '' }, want: '/api/projects' },
    { base: '/api/projects', options: { query: ['a=1', 'b=2'] }, want: '/api/projects?a=1&b=2' },
    { base: '/api/projects', options: { query: 'x=1' }, want: '/api/projects?x=1' },
    { base: '/api/projects', options: { query: '' }, want: '/api/projects' },
    { base: '/api/projects', options: { query: [] }, want: '/api/projects?' },
    { base: '/api/projects', options: { param: 3, query: 'x=1' }, want: '/api/projects/3?x=1' },
    { base: '/api/projects', options: { url: '/other' }, want: '/api/projects' },
    { base: '', options: { url: '/other', param: 2 }, want: '/other/2' },
    { base: undefined, options: {}, throws: 'please set url' },
    { base: '', options: { url: '' }, throws: 'please set url' },
  ]
  it.each(cases)('$base with $options', ({ base, options, want, throws }) => {
    if (throws) {
      expect(() => buildUrl(base, options)).toThrow(throws)
      expect(log).not.toHaveBeenCalled()
      return
    }
    expect(buildUrl(base, options)).toBe(want)
    expect(log).toHaveBeenCalledWith(want)
  })
})

describe('callApi', () => {
  const cases = [
    { name: 'success gives the payload', answer: ok([1, 2]), want: [1, 2], line: null },
    { name: 'success without a data member gives nothing', answer: { status: 200, body: { x: 1 } }, want: undefined, line: null },
    { name: 'envelope error reports "Ошибка"', answer: fail(400, 'no rows in result set'), want: undefined, line: 'Ошибка' },
    { name: 'plain-text 500 reports "Ошибка"', answer: { status: 500, body: 'no rows in result set\n' }, want: undefined, line: 'Ошибка' },
    { name: 'error.msg is reported as text', answer: { status: 422, body: { error: { msg: 42 } } }, want: undefined, line: '42' },
    { name: '401 is silent', answer: { status: 401, body: { error: { msg: 'denied' } } }, want: undefined, line: null },
    { name: 'a timeout is silent', answer: { network: 'ECONNABORTED' }, want: undefined, line: null },
    { name: 'a network failure is silent', answer: { network: 'ERR_NETWORK' }, want: undefined, line: null },
  ]
  it.each(cases)('$name', async ({ answer, want, line }) => {
    fakeApi({ 'GET /x': answer })
    await expect(callApi(() => apiClient.get('/x'))).resolves.toEqual(want)
    if (line === null) expect(error).not.toHaveBeenCalled()
    else expect(error.mock.calls).toEqual([[line]])
  })

  it('a failure to build the URL is silent', async () => {
    const requests = fakeApi()
    await expect(callApi(() => apiClient.get(buildUrl('', {})))).resolves.toBeUndefined()
    expect(requests).toEqual([])
    expect(error).not.toHaveBeenCalled()
  })

  it('the client gives up after 5000 ms', () => {
    expect(apiClient.defaults.timeout).toBe(5000)
  })
})

describe('useApi', () => {
  function api(base) {
    const { app } = freshApp()
    return app.runWithContext(() => useApi(base))
  }

  const cases = [
    { call: 'get', options: undefined, method: 'GET', url: '/api/projects', body: undefined },
    { call: 'del', options: { param: 7 }, method: 'DELETE', url: '/api/projects/7', body: undefined },
    { call: 'post', options: undefined, method: 'POST', url: '/api/projects', body: {} },
    { call: 'patch', options: { param: 1 }, method: 'PATCH', url: '/api/projects/1', body: {} },
    { call: 'put', options: { param: 1, body: { name: 'a', description: undefined } }, method: 'PUT', url: '/api/projects/1', body: { name: 'a' } },
    { call: 'post', options: { body: { name: 'b', description: 'c' } }, method: 'POST', url: '/api/projects', body: { name: 'b', description: 'c' } },
  ]
  it.each(cases)('$call $options sends $method $url', async ({ call, options, method, url, body }) => {
    const requests = fakeApi({ [`${method} ${url}`]: ok('done') })
    await expect(api('/api/projects')[call](options)).resolves.toBe('done')
    expect(requests).toHaveLength(1)
    expect(requests[0]).toMatchObject({ method, url })
    expect(requests[0].body).toEqual(body)
  })

  it('hands the per-request settings to the client', async () => {
    const requests = fakeApi({ 'GET /api/projects': ok([]) })
    await api('/api/projects').get({ config: { headers: { 'X-Extra': 'yes' } } })
    expect(requests[0].headers['X-Extra']).toBe('yes')
  })

  const tokens = [
    { name: 'a stored token is sent as it is', token: 'abc.def', want: 'abc.def' },
    { name: 'an empty entry sends no header', token: '', want: undefined },
    { name: 'no entry sends no header', token: null, want: undefined },
  ]
  it.each(tokens)('$name', async ({ token, want }) => {
    if (token !== null) window.localStorage.setItem('access_token', token)
    const requests = fakeApi({ 'GET /api/statuses': ok([]), 'POST /api/statuses': ok({}) })
    const statuses = api('/api/statuses')
    await statuses.get()
    await statuses.post({ body: { name: 'x' } })
    for (const request of requests) {
      expect(request.headers.Authorization).toBe(want)
      expect(request.headers['Content-Type']).toMatch(/application\/json/)
    }
  })
})

describe('request feedback', () => {
  let feedback
  beforeEach(() => {
    vi.useFakeTimers()
    feedback = useFeedbackStore()
  })
  afterEach(() => vi.useRealTimers())

  const texts = [
    { name: 'the envelope\'s message', error: { response: { status: 400, data: { message: 'issue not found' } } }, want: 'issue not found' },
    { name: 'a plain-text body', error: { response: { status: 500, data: 'no rows in result set\n' } }, want: 'no rows in result set' },
    { name: 'an empty body', error: { response: { status: 502, data: '' } }, want: 'Request failed with status 502' },
    { name: 'no answer', error: { message: 'Network Error' }, want: 'Network Error' },
  ]
  it.each(texts)('a failure shows $name', ({ error, want }) => {
    expect(failureText(error)).toBe(want)
  })

  const shown = [
    { name: 'an envelope error', answer: fail(400, 'status not found'), want: 'status not found' },
    { name: 'a 401', answer: { status: 401, body: '' }, want: null },
  ]
  it.each(shown)('callApi shows $name on the page', async ({ answer, want }) => {
    fakeApi({ 'GET /x': answer })
    await expect(callApi(() => apiClient.get('/x'))).resolves.toBeUndefined()
    expect(feedback.notice?.text ?? null).toBe(want)
  })

  // Each case: the failed answer, what GET /healthz answers, and then the
  // message shown, its details, the console's error lines and whether the
  // page counts the database as unreachable.
  const CONNECT = 'failed to connect to `host=127.0.0.1 user=postgres database=board`: dial error (connection refused)'
  const health = [
    {
      name: 'the database down: nothing was saved, the server\'s text as details and on the console',
      answer: fail(400, CONNECT), routes: databaseDown, text: UNREACHABLE, details: CONNECT, lines: ['Ошибка', CONNECT], unreachable: true,
    },
    {
      name: 'the database up: the server\'s text',
      answer: fail(400, 'issue not found'), routes: {}, text: 'issue not found', lines: ['Ошибка'], unreachable: false,
    },
    {
      name: 'the health check unanswered: the server\'s text',
      answer: fail(400, CONNECT), routes: { 'GET /healthz': { network: 'ERR_NETWORK' } }, text: CONNECT, lines: ['Ошибка'], unreachable: false,
    },
    {
      name: 'no answer and the database down',
      answer: { network: 'ERR_NETWORK' }, routes: databaseDown, text: UNREACHABLE, details: 'failed: ERR_NETWORK', lines: ['failed: ERR_NETWORK'], unreachable: true,
    },
  ]
  it.each(health)('$name', async ({ answer, routes, text, details, lines, unreachable }) => {
    const error = vi.mocked(console.error)
    error.mockClear()
    fakeApi({ 'GET /x': answer, ...routes })
    await expect(callApi(() => apiClient.get('/x'))).resolves.toBeUndefined()
    expect(feedback.notice).toMatchObject({ text, details })
    expect(error.mock.calls.map(([line]) => line)).toEqual(lines)
    expect(feedback.unreachable).toBe(unreachable)
  })

  it('requests failing together ask once; the first that succeeds clears "unreachable"', async () => {
    let down = true
    const requests = fakeApi({ 'GET /x': () => (down ? fail(400, CONNECT) : ok(1)), ...databaseDown })
    await Promise.all([1, 2, 3].map(() => callApi(() => apiClient.get('/x'))))
    expect(requests.filter((r) => r.url === '/healthz')).toHaveLength(1)
    expect(feedback.unreachable).toBe(true)
    down = false
    await expect(callApi(() => apiClient.get('/x'))).resolves.toBe(1)
    expect(feedback.unreachable).toBe(false)
  })

  it('a status the caller keeps (409) resolves to the answer, with its version, silently', async () => {
    const error = vi.mocked(console.error)
    error.mockClear()
    const current = { id: 7, name: 'theirs' }
    const requests = fakeApi({ 'PUT /x': { ...fail(409, 'changed by someone else', current), headers: { etag: '"v2"' } }, ...databaseDown })
    await expect(callApiAnswer(() => apiClient.put('/x', {}), { keep: [409] })).resolves.toEqual({ status: 409, data: current, version: '"v2"' })
    expect(feedback.notice).toBeNull()
    expect(error).not.toHaveBeenCalled()
    expect(requests.map((r) => r.url)).toEqual(['/x'])
  })

  it('a success resolves to the answer with its version', async () => {
    fakeApi({ 'GET /x': { ...ok({ id: 1 }), headers: { etag: '"v1"' } }, 'GET /y': ok(2) })
    await expect(callApiAnswer(() => apiClient.get('/x'))).resolves.toEqual({ status: 200, data: { id: 1 }, version: '"v1"' })
    await expect(callApiAnswer(() => apiClient.get('/y'))).resolves.toEqual({ status: 200, data: 2, version: null })
  })

  it('a new message replaces the one shown, the action with it', () => {
    const run = () => {}
    feedback.notify('first', { action: { label: 'undo', run }, timeout: 100 })
    const first = feedback.notice
    feedback.notify('second')
    expect(feedback.notice).toEqual({ text: 'second', action: null, timeout: 5000, serial: first.serial + 1 })
    feedback.dismiss()
    expect(feedback.notice).toBeNull()
  })

  it('is busy only while a request has been under way for over a second', () => {
    const first = feedback.track()
    vi.advanceTimersByTime(999)
    expect(feedback.busy).toBe(false)
    const second = feedback.track()
    vi.advanceTimersByTime(1)
    expect(feedback.busy).toBe(true)
    first()
    expect(feedback.busy).toBe(true)
    second()
    expect(feedback.busy).toBe(false)
  })
})
