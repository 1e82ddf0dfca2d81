import { apiClient } from '@/api/client'

// Files of the API read by the page itself. An <a href> or <img src>
// carries the session's cookie but no Authorization header, so on a board
// whose page holds a shared token (the local storage entry "access_token",
// see client.js) it is refused; there the page reads the file through the
// HTTP client (which sends the token) and hands it over: a download as an
// object URL on a temporary <a download> (transfer.js's saveFile), an
// image as a data: URL (the page's policy allows images from itself and
// data: only).

// Whether the page holds a shared token.
export const tokenStored = () => Boolean(window.localStorage.getItem('access_token'))

// Reads the file at `url` as a Blob (no time limit: a file may be large).
// A refusal rejects with the answer's envelope decoded, as every other
// request's (so that its message can be shown).
export async function readFile(url) {
  try {
    const response = await apiClient.get(url, { responseType: 'blob', timeout: 0 })
    return response.data
  } catch (error) {
    const body = error?.response?.data
    if (body instanceof Blob) {
      try { error.response.data = JSON.parse(await body.text()) } catch { /* not an envelope */ }
    }
    throw error
  }
}

// Resolves to the data: URL of `blob`.
export function dataUrl(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(reader.result)
    reader.onerror = () => reject(reader.error)
    reader.readAsDataURL(blob)
  })
}
