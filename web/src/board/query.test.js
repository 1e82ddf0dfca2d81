// The search language over a small board: each search and the cards it
// shows, by id.
import { describe, expect, it } from 'vitest'
import { makeMatcher } from './filter.js'
import { words } from './query.js'

const NOW = new Date(2026, 11, 25, 10, 0)
const day = (d) => `2026-12-${String(d).padStart(2, '0')}T00:00:00Z`
const projects = new Map([[1, { id: 1, name: 'Website', key: 'WEB' }]])
const context = {
  me: 7,
  people: new Map([[7, 'Ada Lovelace'], [8, 'Émile Zola'], [9, 'Adam Smith']]),
  labels: new Map([[1, { name: 'bug' }], [2, { name: 'Needs review' }], [3, { name: 'Büro' }]]),
  lastStatusId: 3,
  now: NOW,
}
const card = (id, fields) => ({ id, name: `card ${id}`, description: '', project_id: 1, status_id: 1, ...fields })
const cards = [
  card(1, { name: 'Fix the tap', assignee_ids: [7], label_ids: [1], due: day(20), due_time: false }),
  card(2, { name: 'Paint the door', assignee_ids: [8], label_ids: [2], due: day(27), due_time: false, attachments: 2 }),
  card(3, { name: 'Fix the roof', assignee_ids: [7, 9], label_ids: [3], due: day(20), due_time: false, status_id: 3 }),
  card(4, { name: 'Order tiles', comments: 3, checklist: { done: 1, total: 4 } }),
]

describe('the search language', () => {
  it.each([
    ['assignee:me', [1, 3]],
    ['assignee:ada', [1, 3]],
    ['assignee:lovelace', [1, 3]],
    ['assignee:smith', [3]],
    ['assignee:AD', [1, 3]],
    ['assignee:emile', [2]],
    ['assignee:nobody', []],
    ['label:bug', [1]],
    ['label:"needs review"', [2]],
    ['label:buro', [3]],
    ['due:overdue', [1]],
    ['due:week', [2]],
    ['due:today', []],
    ['has:attachment', [2]],
    ['has:attachments', [2]],
    ['has:comment', [4]],
    ['has:checklist', [4]],
    ['fix', [1, 3]],
    ['fix roof', [3]],
    ['roof fix', [3]],
    ['fix assignee:me due:overdue', [1]],
    ['fix label:buro', [3]],
    ['"the tap"', [1]],
    ['due:someday', []],
    ['http://example.com', []],
    ['label:', []],
  ])('"%s" shows %j', (text, ids) => {
    expect(cards.filter(makeMatcher(text, new Set(), projects, context)).map((c) => c.id)).toEqual(ids)
  })

  it('knows nobody as "me" on a board without accounts', () => {
    expect(cards.filter(makeMatcher('assignee:me', new Set(), projects, { ...context, me: null }))).toEqual([])
  })

  it.each([
    ['a b', ['a', 'b']],
    ['  a   b  ', ['a', 'b']],
    ['label:"needs review" x', ['label:needs review', 'x']],
    ['"unclosed quote', ['unclosed quote']],
    ['', []],
  ])('splits %j into %j', (text, want) => {
    expect(words(text)).toEqual(want)
  })
})
