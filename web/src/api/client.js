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

export default apiClient
