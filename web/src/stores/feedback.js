import { shallowRef } from 'vue'
import { defineStore } from 'pinia'

// What the page tells a person about its requests: `notice` is the one
// message shown at a time (its text and an optional action {label, run}
// offered for `timeout` ms; a new message replaces the one shown), and
// `busy` turns true once a request has been under way for longer than
// BUSY_AFTER ms, false again when none is left. FeedbackBar.vue shows both.
export const BUSY_AFTER = 1000

export const useFeedbackStore = defineStore('feedback', () => {
  const notice = shallowRef(null)
  const busy = shallowRef(false)
  let serial = 0
  let pending = 0
  let timer = null

  // Shows a message, replacing the one shown before.
  function notify(text, { action = null, timeout = 5000 } = {}) {
    serial += 1
    notice.value = { text: String(text), action, timeout, serial }
  }

  function dismiss() {
    notice.value = null
  }

  // Marks a request as started; the function returned marks it finished.
  function track() {
    pending += 1
    if (pending === 1) timer = setTimeout(() => { busy.value = pending > 0 }, BUSY_AFTER)
    let done = false
    return () => {
      if (done) return
      done = true
      pending -= 1
      if (pending > 0) return
      clearTimeout(timer)
      busy.value = false
    }
  }

  return { notice, busy, notify, dismiss, track }
})
