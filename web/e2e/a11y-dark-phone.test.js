// axe-core over what a person meets in the dark theme (the system's preference) at a phone's size (a11y-screens.js).
import { after, before, describe } from 'node:test'
import { Board } from './harness.js'
import { checkScreens, SIZES } from './a11y-screens.js'
import { checkViews } from './a11y-views.js'

const board = new Board()
// The views' board of its own: the screens leave theirs with accounts.
const views = new Board()

before(async () => { await Promise.all([board.start(), views.start()]) }, { timeout: 180_000 })
after(() => Promise.all([board.stop(), views.stop()]))

describe('accessibility in the dark theme on a phone (axe-core)', { timeout: 600_000 }, () => {
  checkScreens(board, { size: SIZES.phone, scheme: 'dark', suffix: ' in the dark theme' })
  checkViews(views, { size: SIZES.phone, scheme: 'dark', suffix: ' in the dark theme' })
})
