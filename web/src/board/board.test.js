import { describe, expect, it } from 'vitest'
import { countLabel, fold, overLimit, haystack, issueKey, makeMatcher } from '@/board/filter'
import { pickTab, swipeStep } from '@/board/tabs'
import { countBy, dueRows, perDay } from '@/board/stats'
import { issueHash, issueIdOf } from '@/board/links'

const web = { id: 1, name: 'Website', key: 'WEB' }
const app = { id: 2, name: 'App', key: 'APP' }
const projects = new Map([[1, web], [2, app]])
const card = (id, name, description, project_id = 1) => ({ id, name, description, project_id })
const cards = [card(1, 'Login page', 'Two\nlines'), card(12, 'Cache', null, 2), card(3, 'Logo', 'new colours')]

describe('the card filter', () => {
  it('gives the KEY-id form', () => {
    expect([issueKey(cards[0], web), issueKey(cards[1], undefined)]).toEqual(['WEB-1', '12'])
  })

  const cases = [
    { text: '', hidden: [], want: null },
    { text: '  ', hidden: [], want: null },
    { text: 'LOG', hidden: [], want: [1, 3] },
    { text: 'lines', hidden: [], want: [1] },
    { text: 'app', hidden: [], want: [12] },
    { text: 'web-', hidden: [], want: [1, 3] },
    { text: 'app-12', hidden: [], want: [12] },
    { text: 'colours', hidden: [1], want: [] },
    { text: '', hidden: [1], want: [12] },
    { text: 'nothing', hidden: [], want: [] },
  ]
  it.each(cases)('"$text" with hidden projects $hidden', ({ text, hidden, want }) => {
    const matcher = makeMatcher(text, new Set(hidden), projects)
    if (want === null) return expect(matcher).toBeNull()
    expect(cards.filter(matcher).map((c) => c.id)).toEqual(want)
  })

  // Each case: a search text and a card name in some script, and whether
  // the card is found.
  const scripts = [
    { script: 'Latin with accents', text: 'UNÏCØDÉ', name: 'ünïcødé', found: true },
    { script: 'Latin, accents left out of the search', text: 'creme brulee', name: 'Crème Brûlée', found: true },
    { script: 'Latin, accents in the search only', text: 'Crème', name: 'creme', found: true },
    { script: 'Greek with tonos and final sigma', text: 'ΟΔΟΣ', name: 'οδός', found: true },
    { script: 'Greek final sigma in the search', text: 'οδος', name: 'ΟΔΟΣ ΣΟΦΙΑΣ', found: true },
    { script: 'Cyrillic', text: 'ЁЛКА', name: 'ёлка', found: true },
    { script: 'Cyrillic, ё as е', text: 'елка', name: 'Ёлка', found: true },
    { script: 'German sharp s', text: 'STRASSE', name: 'Straße', found: true },
    { script: 'German capital sharp s', text: 'ẞ', name: 'Fuss', found: true },
    { script: 'Turkish dotted I', text: 'İSTANBUL', name: 'istanbul', found: true },
    { script: 'Turkish dotless i', text: 'ISPARTA', name: 'ısparta', found: true },
    { script: 'Danish ø', text: 'ØRESUND', name: 'øresund', found: true },
    { script: 'Danish ø as o', text: 'oresund', name: 'Øresund', found: true },
    { script: 'Polish ł', text: 'LODZ', name: 'Łódź', found: true },
    { script: 'Hangul syllables stay whole', text: '가', name: '각', found: false },
    { script: 'Japanese voicing marks stay', text: 'か', name: 'が', found: false },
    { script: 'Chinese', text: '中文', name: '中文标题', found: true },
    { script: 'different letters stay apart', text: 'ε', name: 'α', found: false },
  ]
  it.each(scripts)('$script: "$text" finds "$name": $found', ({ text, name, found }) => {
    const matcher = makeMatcher(text, new Set(), projects)
    expect(matcher(card(99, name, null))).toBe(found)
  })

  it('folds ASCII by lower-casing only', () => {
    expect(fold('Web-12 LOGIN')).toBe('web-12 login')
  })

  it('computes a card\'s text again only when the card or its project changes', () => {
    const issue = card(5, 'A', 'b')
    const first = haystack(issue, web)
    expect(haystack(issue, web)).toBe(first)
    expect(haystack(issue, { ...web, name: 'Shop' })).toContain('shop')
  })
})

describe('the stat figures', () => {
  it('counts per group, in the groups\' order', () => {
    const issues = [{ status_id: 2 }, { status_id: 1 }, { status_id: 2 }, { status_id: 9 }]
    expect(countBy(issues, [{ id: 1, name: 'a' }, { id: 2, name: 'b' }, { id: 3, name: 'c' }], 'status_id'))
      .toEqual([{ label: 'a', count: 1 }, { label: 'b', count: 2 }, { label: 'c', count: 0 }])
  })

  it('counts per day over the last days, oldest first', () => {
    const now = new Date(2026, 2, 10, 15, 0)
    const at = (d, h) => new Date(2026, 2, d, h).toISOString()
    const rows = perDay([{ created: at(10, 1) }, { created: at(10, 23) }, { created: at(8, 12) }, { created: at(7, 12) }, {}], 3, now)
    expect(rows).toEqual([{ label: '2026-03-08', count: 1 }, { label: '2026-03-09', count: 0 }, { label: '2026-03-10', count: 2 }])
  })
})

describe('the address of a card\'s details', () => {
  it('names the card by its KEY-id form', () => {
    expect([issueHash(cards[0], web), issueHash(cards[1], undefined)]).toEqual(['#/issue/WEB-1', '#/issue/12'])
  })

  const cases = [
    { hash: '#/issue/WEB-12', want: 12 },
    { hash: '#/issue/OLD-12', want: 12 },
    { hash: '#/issue/12', want: 12 },
    { hash: '#/issue/A-B-7', want: 7 },
    { hash: '#%2Fissue%2FWEB-3', want: 3 },
    { hash: '', want: null },
    { hash: undefined, want: null },
    { hash: '#/issue/WEB-', want: null },
    { hash: '#/issue/WEB-12/x', want: null },
    { hash: '#/project/WEB-12', want: null },
    { hash: '#/issue/%E0', want: null },
  ]
  it.each(cases)('"$hash" names $want', ({ hash, want }) => {
    expect(issueIdOf(hash)).toBe(want)
  })
})

describe('the tabs of a phone', () => {
  const list = [{ id: 1 }, { id: 2 }, { id: 3 }]
  const picks = [
    { chosen: null, want: 1 },
    { chosen: { id: 2, index: 0 }, want: 2 },
    { chosen: { id: 9, index: 1 }, want: 2 },
    { chosen: { id: 9, index: 7 }, want: 3 },
    { chosen: { id: 9, index: -2 }, want: 1 },
  ]
  it.each(picks)('the choice $chosen shows $want', ({ chosen, want }) => {
    expect(pickTab(list, chosen).id).toBe(want)
    expect(pickTab([], chosen)).toBeNull()
  })

  const touches = [
    { name: 'to the left', end: { x: 40, y: 310, t: 200 }, want: 1 },
    { name: 'to the right', end: { x: 300, y: 290, t: 200 }, want: -1 },
    { name: 'too short', end: { x: 160, y: 300, t: 200 }, want: 0 },
    { name: 'too steep', end: { x: 100, y: 360, t: 200 }, want: 0 },
    { name: 'too slow', end: { x: 40, y: 300, t: 1000 }, want: 0 },
    { name: 'a scroll down', end: { x: 195, y: 100, t: 200 }, want: 0 },
  ]
  it.each(touches)('a touch $name', ({ end, want }) => {
    expect(swipeStep({ x: 200, y: 300, t: 0 }, end)).toBe(want)
  })

  const counts = [
    { matcher: null, want: '3', over: false },
    { matcher: (i) => i.id !== 2, want: '2 / 3', over: false },
    { matcher: () => false, want: '0 / 3', over: false },
    { matcher: null, limit: 5, want: '3 / 5', over: false },
    { matcher: null, limit: 3, want: '3 / 3', over: false },
    { matcher: null, limit: 2, want: '3 / 2', over: true },
    { matcher: (i) => i.id !== 2, limit: 2, want: '2 / 3', over: true },
  ]
  it.each(counts)('the count $want (limit $limit)', ({ matcher, limit = null, want, over }) => {
    expect(countLabel(list, matcher, undefined, limit)).toBe(want)
    expect(overLimit(list, limit)).toBe(over)
  })
})

describe('the due dates\' figures', () => {
  it('counts the cards overdue and due this week, none overdue in the last column', () => {
    const now = new Date(2026, 11, 25, 10, 0)
    const on = (id, date, status_id = 1) => ({ id, status_id, due: `${date}T00:00:00Z`, due_time: false })
    const list = [on(1, '2026-12-20'), on(2, '2026-12-20', 3), on(3, '2026-12-25'), on(4, '2026-12-31'), on(5, '2027-01-09'), { id: 6, status_id: 1, due: null }]
    expect(dueRows(list, [{ id: 1 }, { id: 2 }, { id: 3 }], now)).toEqual([{ label: 'overdue', count: 1 }, { label: 'due this week', count: 2 }])
  })
})
