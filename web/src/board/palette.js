// The colours a label can have, by the key the server stores: each is the
// theme colour `label-KEY` (plugins/vuetify.js, where both themes define it
// with its `on-` colour at WCAG AA contrast). A chip is drawn with the
// colour as its fill and its `on-` colour as its text. The due-date states
// take the theme's `overdue`, `due-today` and `due-soon` colours.
export const PALETTE = ['red', 'orange', 'yellow', 'green', 'teal', 'blue', 'purple', 'pink', 'brown', 'grey']

const KNOWN = new Set(PALETTE)
const theme = (name) => ({ fill: `rgb(var(--v-theme-${name}))`, text: `rgb(var(--v-theme-on-${name}))` })

// The chip colours {fill, text} of a label's colour key (grey for one not known).
export const colorOf = (key) => theme(`label-${KNOWN.has(key) ? key : 'grey'}`)

// A due date's state (board/due.js) → its chip's colours.
export const DUE_COLORS = {
  overdue: theme('overdue'),
  today: theme('due-today'),
  soon: theme('due-soon'),
  later: theme('label-grey'),
  past: theme('label-grey'),
}

// The style of a chip of these colours.
export const chipStyle = ({ fill, text }) => `background-color: ${fill}; color: ${text}`
