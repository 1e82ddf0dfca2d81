import { AxiosError } from 'axios'
import { createApp } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { apiClient } from '@/api/client'

const HEALTH = 'GET /healthz'

// Replaces the transport of the shared HTTP client with a table of answers.
// Each answer is {status, body, headers} (headers optional, names in lower
// case) or a function of the request (and axios's config, for its
// progress callbacks) returning one or a promise of one, or {network: code}
// for a failure without an answer. Requests are recorded as {method, url,
// body, headers}. A route without a query answers its path with any query
// unless that is routed itself. Unmatched requests answer 404, except the health check
// GET /healthz, which answers 200 "ok" and is recorded only when routed (a
// database that answers is the tests' usual world).
export function fakeApi(routes = {}) {
  const requests = []
  apiClient.defaults.adapter = async (config) => {
    const method = config.method.toUpperCase()
    // A body that is not JSON text (a file) is recorded as it is.
    const body = typeof config.data === 'string' ? JSON.parse(config.data) : config.data
    const request = { method, url: config.url, body, headers: { ...config.headers } }
    const route = `${method} ${config.url}`
    if (route !== HEALTH || Object.hasOwn(routes, route)) requests.push(request)
    let answer = routes[route] ?? routes[route.split('?')[0]] ?? (route === HEALTH ? { status: 200, body: 'ok\n' } : { status: 404, body: '404 page not found\n' })
    if (typeof answer === 'function') answer = answer(request, config)
    answer = await answer
    if (answer.network) {
      throw new AxiosError(`failed: ${answer.network}`, answer.network, config, {})
    }
    const response = { data: answer.body, status: answer.status, statusText: '', headers: { ...answer.headers }, config, request: {} }
    if (config.validateStatus ? config.validateStatus(answer.status) : answer.status >= 200 && answer.status < 300) return response
    throw new AxiosError(
      `Request failed with status code ${answer.status}`,
      answer.status >= 500 ? AxiosError.ERR_BAD_RESPONSE : AxiosError.ERR_BAD_REQUEST,
      config,
      {},
      response,
    )
  }
  return requests
}

// The API's envelope around a payload.
export const ok = (data) => ({ status: 200, body: { status: 'Success', message: null, data } })
export const fail = (status, message, data = null) => ({ status, body: { status: 'Error', message, data } })
// The health check's answer while the database is down.
export const databaseDown = { 'GET /healthz': { status: 503, body: 'database unavailable\n' } }

// Makes an application that provides the HTTP client the way start-up does,
// with a fresh active Pinia, so stores can be used outside components.
export function freshApp() {
  const app = createApp({})
  app.provide('axios', apiClient)
  const pinia = createPinia()
  app.use(pinia)
  setActivePinia(pinia)
  return { app, pinia }
}
