import { beforeEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { useBoardStore } from '@/stores/board'
import { useStatusesStore } from '@/stores/statuses'
import { freshApp } from '@/testing/fakeApi'

beforeEach(() => {
  window.localStorage.clear()
  freshApp()
})

const columns = (...ids) => ids.map((id, position) => ({ id, name: `column ${id}`, position }))

// Each step puts a list of statuses (ids), chooses a tab (`choose`),
// steps (`step`) or makes the page anew (`reload`: a fresh store over the
// same local storage, and the list loaded again); `tab` is the id shown
// after it.
const cases = [
  { name: 'a reload of the list keeps the tab', steps: [{ list: [1, 2, 3], choose: 2, tab: 2 }, { list: [], tab: null }, { list: [1, 2, 3], tab: 2 }] },
  { name: 'a column added before it keeps the tab', steps: [{ list: [1, 2, 3], choose: 2, tab: 2 }, { list: [4, 1, 2, 3], tab: 2 }, { list: [4, 1, 2, 3, 5], tab: 2 }] },
  { name: 'the chosen column removed shows the one in its place', steps: [{ list: [1, 2, 3], choose: 2, tab: 2 }, { list: [1, 3], tab: 3 }, { list: [], tab: null }, { list: [1, 3], tab: 3 }] },
  { name: 'the last column removed shows the one before it', steps: [{ list: [1, 2, 3], choose: 3, tab: 3 }, { list: [1, 2], tab: 2 }] },
  { name: 'a moved column is followed to its new place', steps: [{ list: [1, 2, 3], choose: 1, tab: 1 }, { list: [2, 3, 1], tab: 1 }, { list: [2, 4, 3], tab: 3 }] },
  { name: 'the first column without a choice', steps: [{ list: [], tab: null }, { list: [7, 8], tab: 7 }, { list: [8], tab: 8 }] },
  { name: 'steps stop at either end', steps: [{ list: [1, 2, 3], tab: 1 }, { step: -1, tab: 1 }, { step: 1, tab: 2 }, { step: 1, tab: 3 }, { step: 1, tab: 3 }] },
  { name: 'an unknown id chooses nothing', steps: [{ list: [1, 2], choose: 2, tab: 2 }, { choose: 9, tab: 2 }] },
  { name: 'the tab survives a reload of the page', steps: [{ list: [1, 2, 3], choose: 3, tab: 3 }, { reload: true, list: [1, 2, 3], tab: 3 }, { reload: true, list: [3, 1], tab: 3 }] },
]

describe('the tab a phone shows', () => {
  it.each(cases)('$name', async ({ steps }) => {
    let [board, statuses] = [useBoardStore(), useStatusesStore()]
    for (const step of steps) {
      if (step.reload) {
        freshApp()
        ;[board, statuses] = [useBoardStore(), useStatusesStore()]
      }
      if (step.list) statuses.statuses = columns(...step.list)
      await nextTick()
      if (step.choose) board.chooseTab(step.choose)
      if (step.step) board.stepTab(step.step)
      await nextTick()
      expect(board.tab?.id ?? null).toBe(step.tab)
    }
  })
})
