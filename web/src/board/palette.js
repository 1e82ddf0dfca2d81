// The colours a label can have: the key the server stores, the name a
// person reads, and the chip's background; every chip's text is white,
// which each background carries at a contrast of at least 4.5:1 (WCAG AA
// for small text), in both themes alike (a chip brings its own
// background). The due-date states use the same colours.
export const PALETTE = [
  { key: 'red', name: 'red', color: '#c62828' },
  { key: 'orange', name: 'orange', color: '#b34700' },
  { key: 'yellow', name: 'yellow', color: '#7a5c00' },
  { key: 'green', name: 'green', color: '#2e7d32' },
  { key: 'teal', name: 'teal', color: '#00695c' },
  { key: 'blue', name: 'blue', color: '#1565c0' },
  { key: 'purple', name: 'purple', color: '#6a1b9a' },
  { key: 'pink', name: 'pink', color: '#ad1457' },
  { key: 'brown', name: 'brown', color: '#5d4037' },
  { key: 'grey', name: 'grey', color: '#546e7a' },
]

const BY_KEY = new Map(PALETTE.map((p) => [p.key, p]))
export const colorOf = (key) => (BY_KEY.get(key) ?? BY_KEY.get('grey')).color

// A due date's state (board/due.js) → its chip's colour.
export const DUE_COLORS = { overdue: colorOf('red'), today: colorOf('orange'), soon: colorOf('blue'), later: colorOf('grey'), past: colorOf('grey') }
