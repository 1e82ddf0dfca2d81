import { inject } from 'vue'
import { useFeedbackStore } from '@/stores/feedback'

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

// Runs one request (a function that builds the URL and starts the request)
// and resolves to the `data` member of the answer's body. On any failure it
// resolves to undefined and never rejects; an HTTP error answer other than
// 401 writes one error line: the body's error.msg, or "Ошибка". Every
// failure of a request other than a 401 (which the token prompt handles)
// also shows the server's text on the page (the feedback store), and a
// request counts as under way until it settles.
export async function callApi(request) {
  const feedback = useFeedbackStore()
  const done = feedback.track()
  try {
    const response = await request()
    return response.data?.data
  } catch (error) {
    const response = error?.isAxiosError ? error.response : undefined
    if (response && response.status !== 401) {
      const msg = response.data?.error?.msg
      console.error(msg !== undefined && msg !== null ? String(msg) : 'Ошибка')
    }
    if (error?.isAxiosError && response?.status !== 401) feedback.notify(failureText(error))
    return undefined
  } finally {
    done()
  }
}

// Returns the five request functions bound to a base path, sending through
// the HTTP client provided under "axios". Call it inside a setup (of a
// store or a component). Each function takes optional request options
// {url, param, query, body, config} and resolves to the payload or to
// undefined.
export function useApi(base) {
  const client = inject('axios')
  const withBody = (method) => (options = {}) =>
    callApi(() => client[method](buildUrl(base, options), options.body ?? {}, options.config))
  const withoutBody = (method) => (options = {}) =>
    callApi(() => client[method](buildUrl(base, options), options.config))
  return {
    get: withoutBody('get'),
    post: withBody('post'),
    patch: withBody('patch'),
    put: withBody('put'),
    del: withoutBody('delete'),
  }
}
