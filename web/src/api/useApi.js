import { inject } from 'vue'
import { apiClient } from '@/api/client'
import { useFeedbackStore } from '@/stores/feedback'

// The messages and console lines here are part of the published behaviour: see README.md, "Names and messages kept as published".
// Returns the query string of a query: "?" and the text itself, or for a
// list "?" and its parts joined with "&". The parts are not encoded.
export function toQueryString(query) {
  return '?' + (Array.isArray(query) ? query.join('&') : query)
}

// Returns the request path for a base path and request options: the base
// (or options.url without a base), then "/" and options.param when the
// param is set and neither empty nor zero, then the query string of
// options.query when it is set. Throws "please set url" without a path.
// Writes the path to the console.
export function buildUrl(base, options = {}) {
  let path = base || options.url
  if (!path) throw new Error('please set url')
  if (options.param) path += '/' + options.param
  if (options.query) path += toQueryString(options.query)
  console.log(path)
  return path
}

// Returns the text of a failed request for a person: the envelope's
// "message", else a plain-text body, else the transport's own message.
export function failureText(error) {
  const body = error?.response?.data
  if (body && typeof body === 'object' && body.message) return String(body.message)
  if (typeof body === 'string' && body.trim()) return body.trim()
  if (error?.response) return `Request failed with status ${error.response.status}`
  return error?.message ? String(error.message) : 'Request failed'
}

// Whether the database is down, as GET /healthz tells: true for 503, false
// for another answer, null without one. Requests that fail at the same
// time share one question.
let asking = null
function databaseDown() {
  asking ??= apiClient.get('/healthz', { validateStatus: () => true, timeout: 3000 })
    .then((response) => response.status === 503, () => null)
    .finally(() => { asking = null })
  return asking
}

// Runs one request (a function that builds the URL and starts the request)
// and resolves to its answer {status, data, version}: `data` the `data`
// member of the answer's body, `version` its ETag header as sent (or null).
// An error answer whose status is listed in `keep` (409 for a record that
// changed meanwhile) resolves the same way, silently. On any other failure
// it resolves to undefined and never rejects; an HTTP error answer other
// than 401 writes one error line: the body's error.msg, or "Ошибка". Every
// such failure other than a 401 (which the token prompt handles) also shows
// a message on the page (the feedback store): when GET /healthz says that
// the database is down, that nothing was saved (the server's text as its
// details and on the console), else the server's text. A request counts as
// under way until it settles; one that succeeds, or a health check that
// finds the database up, tells the feedback store that it is reached.
export async function callApiAnswer(request, { keep = [] } = {}) {
  const feedback = useFeedbackStore()
  const done = feedback.track()
  const answer = (response) => ({ status: response.status, data: response.data?.data, version: response.headers?.etag ?? null })
  try {
    const response = await request()
    feedback.reached()
    return answer(response)
  } catch (error) {
    const response = error?.isAxiosError ? error.response : undefined
    if (response && keep.includes(response.status)) return answer(response)
    if (response && response.status !== 401) {
      const msg = response.data?.error?.msg
      console.error(msg !== undefined && msg !== null ? String(msg) : 'Ошибка')
    }
    if (error?.isAxiosError && response?.status !== 401) {
      const text = failureText(error)
      const down = await databaseDown()
      if (down) {
        console.error(text)
        feedback.lostDatabase(text)
      } else {
        if (down === false) feedback.reached()
        feedback.notify(text)
      }
    }
    return undefined
  } finally {
    done()
  }
}

// Waits for a store action whose failure the page has already shown (a
// list load raises "no found" or "No issues found." without a payload):
// resolves to its value, or to undefined instead of rejecting.
export function quietly(promise) {
  return promise.catch(() => undefined)
}

// Runs one request as callApiAnswer does and resolves to the `data` member
// of the answer's body, or to undefined on any failure.
export async function callApi(request) {
  return (await callApiAnswer(request))?.data
}

// Returns the five request functions bound to a base path, sending through
// the HTTP client provided under "axios". Call it inside a setup (of a
// store or a component). Each function takes optional request options
// {url, param, query, body, config} and resolves to the payload or to
// undefined. `exchange(method, options, keep)` sends the same way and
// resolves to the whole answer (see callApiAnswer). For records that carry
// a version: `read(id)` resolves to {record, version} (or undefined), and
// `write(id, changes, version)` sends PUT with If-Match (none for a null
// version) and resolves to {record, version, conflict}, `conflict` true
// when the record changed meanwhile (409: `record` is the record as stored
// now, and nothing was stored), or to undefined.
export function useApi(base) {
  const client = inject('axios')
  const send = (method, options) => (['get', 'delete'].includes(method)
    ? client[method](buildUrl(base, options), options.config)
    : client[method](buildUrl(base, options), options.body ?? {}, options.config))
  const call = (method) => (options = {}) => callApi(() => send(method, options))
  const exchange = (method, options = {}, keep = []) => callApiAnswer(() => send(method, options), { keep })
  async function read(id) {
    const answer = await exchange('get', { param: id })
    return answer?.data ? { record: answer.data, version: answer.version } : undefined
  }
  async function write(id, changes, version) {
    const config = version === null ? undefined : { headers: { 'If-Match': version } }
    const answer = await exchange('put', { param: id, body: changes, config }, [409])
    return answer?.data ? { record: answer.data, version: answer.version, conflict: answer.status === 409 } : undefined
  }
  return {
    get: call('get'),
    post: call('post'),
    patch: call('patch'),
    put: call('put'),
    del: call('delete'),
    exchange,
    read,
    write,
  }
}
