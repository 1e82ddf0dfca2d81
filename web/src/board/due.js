// A card's due date as the page shows it. The server keeps `due` as a UTC
// timestamp and `due_time` says whether a time of day was given:
//  - with a time, `due` is that moment, shown in the zone of whoever looks;
//  - without one, `due` is midnight UTC of the date chosen, and the card is
//    due on that calendar date wherever it is looked at (a date does not
//    move with the zone).
// The state of a card, on the local calendar of `now`:
//  - "overdue": the moment has passed (with a time), or the date is before
//    today (without one); never for a card in the board's last column,
//    which counts as done;
//  - "today": due later today (with a time), or on today's date;
//  - "soon": due in the next 1 to 6 days; "later": after that;
//  - "past": it has passed, but the card is in the last column.
// Texts: "overdue", "due today", "due tomorrow", "due in N days", "was due".

const DAY = 24 * 60 * 60 * 1000

// The local calendar day of a time, as a whole number of days since 1970
// (the local date's midnight taken as UTC).
const localDay = (time) => Math.floor(Date.UTC(time.getFullYear(), time.getMonth(), time.getDate()) / DAY)
// The calendar day a due date names.
const dueDay = (due, withTime) => (withTime ? localDay(due) : Math.floor(due.getTime() / DAY))

// Returns { state, text, days } for a card's due date, or null when it has
// none. `done` tells that the card is in the board's last column.
export function dueState({ due, due_time: withTime }, now = new Date(), done = false) {
  if (!due) return null
  const when = new Date(due)
  if (Number.isNaN(when.getTime())) return null
  const days = dueDay(when, withTime) - localDay(now)
  const passed = withTime ? when.getTime() < now.getTime() : days < 0
  if (passed) return done ? { state: 'past', text: 'was due', days } : { state: 'overdue', text: 'overdue', days }
  if (days <= 0) return { state: 'today', text: 'due today', days }
  const text = days === 1 ? 'due tomorrow' : `due in ${days} days`
  return { state: days < 7 ? 'soon' : 'later', text, days }
}

// Whether a card is due within this week: today or in the next 6 days, and
// not overdue.
export function dueThisWeek(issue, now = new Date(), done = false) {
  const s = dueState(issue, now, done)
  return s !== null && (s.state === 'today' || s.state === 'soon')
}

// The due date in the words of the person's locale and zone: "31 Dec 2026"
// without a time, "31 Dec 2026, 15:00" with one.
export function dueLabel({ due, due_time: withTime }, locale = undefined) {
  if (!due) return ''
  const when = new Date(due)
  const date = { day: 'numeric', month: 'short', year: 'numeric' }
  if (!withTime) return when.toLocaleDateString(locale, { ...date, timeZone: 'UTC' })
  return when.toLocaleString(locale, { ...date, hour: '2-digit', minute: '2-digit' })
}

// The value the server stores for a date ("2026-12-31") and an optional
// time of day ("15:00") chosen in the person's zone.
export function dueValue(date, time = '') {
  if (!date) return { due: null, time: false }
  if (!time) return { due: `${date}T00:00:00.000Z`, time: false }
  const [y, m, d] = date.split('-').map(Number)
  const [hh, mm] = time.split(':').map(Number)
  return { due: new Date(y, m - 1, d, hh, mm).toISOString(), time: true }
}
