import { shallowRef } from 'vue'
import { defineStore } from 'pinia'

// What the page tells a person about its requests: `notice` is the one
// message shown at a time (its text, an optional action {label, run}
// offered for `timeout` ms and optional `details`, the raw text behind
// it), `busy` turns true once a request has been under way for longer than
// BUSY_AFTER ms, false again when none is left, and `unreachable` is true
// from a request that failed because the database is down until one
// succeeds. FeedbackBar.vue shows the first two, the app bar the third.
// `announcement` is what a screen reader is told without a message shown
// (a card moved: announce()); FeedbackBar.vue holds the polite live region
// that reads it.
//
// A person's action (a move, an undo, a save, a delete) calls begin()
// when it starts: the message shown goes, so an "undo" on the page always
// belongs to the last action. Its outcome message names the ticket begin()
// gave; once a later action has begun it is not shown, so an older action
// answered late never hides a newer one's message. Failures are always
// shown, whatever happened before them.
export const BUSY_AFTER = 1000
export const UNREACHABLE = 'The database is unreachable; nothing was saved'

export const useFeedbackStore = defineStore('feedback', () => {
  const notice = shallowRef(null)
  const busy = shallowRef(false)
  const unreachable = shallowRef(false)
  const announcement = shallowRef('')
  let serial = 0
  let latest = 0
  let pending = 0
  let timer = null

  // Marks the start of a person's action; returns its ticket.
  function begin() {
    latest += 1
    notice.value = null
    return latest
  }

  // Shows a message, replacing the one shown before; with `ticket`, only
  // while no later action has begun.
  function notify(text, { action = null, timeout = 5000, details, ticket = null } = {}) {
    if (ticket !== null && ticket !== latest) return
    serial += 1
    notice.value = { text: String(text), action, timeout, details: details === undefined ? undefined : String(details), serial }
  }

  // Tells assistive technology `text` (the same text twice is read twice:
  // the region is emptied first).
  function announce(text) {
    announcement.value = ''
    queueMicrotask(() => { announcement.value = String(text) })
  }

  function dismiss() {
    notice.value = null
  }

  // A request failed because the database is down: `details` is the text
  // of the failure.
  function lostDatabase(details) {
    unreachable.value = true
    notify(UNREACHABLE, { details })
  }

  // A request succeeded.
  function reached() {
    if (unreachable.value) unreachable.value = false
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

  return { notice, busy, unreachable, announcement, begin, notify, announce, dismiss, lostDatabase, reached, track }
})
