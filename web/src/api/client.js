import axios from 'axios'

// The one HTTP client of the application. Every path is resolved against
// the page's own origin; answers and failures pass through unchanged, and
// callApi decides what a failure means.
export const apiClient = axios.create({
  timeout: 5000,
})
apiClient.defaults.headers.common['Content-Type'] = 'application/json'

// Sends the text of the local storage entry "access_token", as it is, as
// the Authorization header of every request whose entry is present and not
// empty.
apiClient.interceptors.request.use((config) => {
  const token = window.localStorage.getItem('access_token')
  if (token) config.headers.Authorization = token
  return config
})

// Sends one request whose answer is read as it is, whatever its status (no
// token prompt, no snackbar): resolves to {status, data, message}, `data`
// the envelope's data and `message` its message (for a failure without
// one, "Request failed with status N"). Without an answer the status is 0
// and the message the transport's. Never rejects.
export async function exchange(method, url, body) {
  try {
    const r = await apiClient.request({ method, url, data: body ?? {}, validateStatus: () => true })
    const message = r.data?.message ?? (r.status >= 400 ? `Request failed with status ${r.status}` : null)
    return { status: r.status, data: r.data?.data, message }
  } catch (e) {
    return { status: 0, data: undefined, message: e?.message ?? 'Request failed' }
  }
}

export default apiClient
