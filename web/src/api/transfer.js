import { apiClient } from '@/api/client'
import { askToken } from '@/api/token'
import { failureText } from '@/api/useApi'

// The whole board in and out: the export with a card's details (GET
// /api/export?include=details) fetched as a file, and a document sent to
// POST /api/import, first as a dry run.
//
// fetchExport resolves to {blob, name}, the name from the answer's
// Content-Disposition ("board-YYYY-MM-DD.json"); it sends the stored token
// as the HTTP client does, asks for one on a 401 and tries once more, and
// rejects with the server's message on any other failure. The document
// comes whole or not at all: fetch rejects a chunked body cut short.
// `fetch` may be replaced (tests).
export async function fetchExport({ fetch = globalThis.fetch.bind(globalThis) } = {}) {
  for (let asked = false; ; asked = true) {
    const headers = {}
    const token = window.localStorage.getItem('access_token')
    if (token) headers.Authorization = token
    const response = await fetch('/api/export?include=details', { headers, cache: 'no-store' })
    if (response.status === 401 && !asked) {
      await askToken()
      continue
    }
    if (!response.ok) {
      const text = await response.text().catch(() => '')
      let message = text.trim() || `Request failed with status ${response.status}`
      try { message = JSON.parse(text).message || message } catch { /* not an envelope */ }
      throw new Error(message)
    }
    const disposition = response.headers.get('content-disposition') ?? ''
    const name = /filename="([^"]+)"/.exec(disposition)?.[1] ?? 'board.json'
    return { blob: await response.blob(), name }
  }
}

// saveFile hands a blob to the browser as a download under name.
export function saveFile(blob, name) {
  const url = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = url
  link.download = name
  document.body.append(link)
  link.click()
  link.remove()
  setTimeout(() => URL.revokeObjectURL(url), 0)
}

// postImport sends a document's text as it is and resolves to {report}
// (the server's report, see the README) or, when the server refused it or
// could not be reached, {report, failure}: the report when the answer held
// one (a document with problems), and the text of the failure. It never
// rejects, and waits as long as the import takes.
export async function postImport(text, { dryRun = false } = {}) {
  try {
    const response = await apiClient.post(dryRun ? '/api/import?dry_run=1' : '/api/import', text, {
      timeout: 0,
      transformRequest: [(data) => data],
    })
    return { report: response.data?.data ?? null }
  } catch (error) {
    return { report: error?.response?.data?.data ?? null, failure: failureText(error) }
  }
}
