import { AxiosError } from 'axios'
import { createApp } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { apiClient } from '@/api/client'

// Replaces the transport of the shared HTTP client with a table of answers.
// Each answer is {status, body} or a function of the request returning one,
// or {network: code} for a failure without an answer. Requests are recorded
// as {method, url, body, headers}. Unmatched requests answer 404.
export function fakeApi(routes = {}) {
  const requests = []
  apiClient.defaults.adapter = async (config) => {
    const method = config.method.toUpperCase()
    const body = config.data === undefined ? undefined : JSON.parse(config.data)
    const request = { method, url: config.url, body, headers: { ...config.headers } }
    requests.push(request)
    let answer = routes[`${method} ${config.url}`] ?? { status: 404, body: '404 page not found\n' }
    if (typeof answer === 'function') answer = answer(request)
    answer = await answer
    if (answer.network) {
      throw new AxiosError(`failed: ${answer.network}`, answer.network, config, {})
    }
    const response = { data: answer.body, status: answer.status, statusText: '', headers: {}, config, request: {} }
    if (answer.status >= 200 && answer.status < 300) return response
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
export const fail = (status, message) => ({ status, body: { status: 'Error', message, data: null } })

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
