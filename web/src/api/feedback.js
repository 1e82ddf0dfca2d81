import { reactive } from 'vue'

// What the page tells a person about its requests: `notice` is the one
// message shown at a time (its text and an optional action {label, run}
// offered for `timeout` ms), and `busy` turns true once a request has been
// under way for longer than BUSY_AFTER ms, false again when none is left.
// FeedbackBar.vue shows both.
export const BUSY_AFTER = 1000
export const feedback = reactive({ notice: null, busy: false })

let serial = 0
let pending = 0
let timer = null

// Shows a message, replacing the one shown before.
export function notify(text, { action = null, timeout = 5000 } = {}) {
  serial += 1
  feedback.notice = { text: String(text), action, timeout, serial }
}

export function dismiss() {
  feedback.notice = null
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

// Marks a request as started; the function returned marks it finished.
export function track() {
  pending += 1
  if (pending === 1) timer = setTimeout(() => { feedback.busy = pending > 0 }, BUSY_AFTER)
  let done = false
  return () => {
    if (done) return
    done = true
    pending -= 1
    if (pending > 0) return
    clearTimeout(timer)
    feedback.busy = false
  }
}
