// axe-core over what a person meets in the dark theme (the system's preference) at a phone's size (a11y-screens.js).
import { after, before, describe } from 'node:test'
import { Board } from './harness.js'
import { checkScreens, SIZES } from './a11y-screens.js'
import { checkViews } from './a11y-views.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

describe('accessibility in the dark theme on a phone (axe-core)', { timeout: 600_000 }, () => {
  checkScreens(board, { size: SIZES.phone, scheme: 'dark', suffix: ' in the dark theme' })
  checkViews(board, { size: SIZES.phone, scheme: 'dark', suffix: ' in the dark theme' })
})
