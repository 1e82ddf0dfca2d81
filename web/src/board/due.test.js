// Due dates on the local calendar: the state and text of a card for a
// moment, with and without a time of day, in the last column or not. The
// suite runs in the zone of the machine; the cases are built from local
// times so they hold in any zone (the zone change itself is checked in
// Chromium).
import { describe, expect, it } from 'vitest'
import { dueLabel, dueState, dueThisWeek, dueValue } from './due.js'

const local = (y, m, d, hh = 0, mm = 0) => new Date(y, m - 1, d, hh, mm)
const NOW = local(2026, 12, 25, 10, 0)
const at = (time) => ({ due: time.toISOString(), due_time: true })
const on = (date) => ({ due: `${date}T00:00:00Z`, due_time: false })

describe('dueState', () => {
  it.each([
    ['an hour ago', at(local(2026, 12, 25, 9, 0)), false, 'overdue', 'overdue'],
    ['later today', at(local(2026, 12, 25, 18, 0)), false, 'today', 'due today'],
    ['yesterday late', at(local(2026, 12, 24, 23, 59)), false, 'overdue', 'overdue'],
    ['tomorrow morning', at(local(2026, 12, 26, 1, 0)), false, 'soon', 'due tomorrow'],
    ['in two days', at(local(2026, 12, 27, 9, 0)), false, 'soon', 'due in 2 days'],
    ['in a week', at(local(2027, 1, 1, 9, 0)), false, 'later', 'due in 7 days'],
    ['today by date', on('2026-12-25'), false, 'today', 'due today'],
    ['yesterday by date', on('2026-12-24'), false, 'overdue', 'overdue'],
    ['in six days by date', on('2026-12-31'), false, 'soon', 'due in 6 days'],
    ['past, in the last column', at(local(2026, 12, 20, 9, 0)), true, 'past', 'was due'],
    ['today, in the last column', on('2026-12-25'), true, 'today', 'due today'],
  ])('%s', (_, issue, done, state, text) => {
    expect(dueState(issue, NOW, done)).toMatchObject({ state, text })
  })

  it('has none without a due date or with a broken one', () => {
    expect(dueState({ due: null }, NOW)).toBeNull()
    expect(dueState({ due: 'soon' }, NOW)).toBeNull()
  })
})

describe('dueThisWeek', () => {
  it.each([
    [on('2026-12-25'), false, true],
    [on('2026-12-31'), false, true],
    [on('2027-01-01'), false, false],
    [on('2026-12-24'), false, false],
    [at(local(2026, 12, 25, 9, 0)), false, false],
    [at(local(2026, 12, 25, 9, 0)), true, false],
    [at(local(2026, 12, 25, 11, 0)), true, true],
    [{ due: null }, false, false],
  ])('%o (last column %s): %s', (issue, done, expected) => {
    expect(dueThisWeek(issue, NOW, done)).toBe(expected)
  })
})

describe('dueValue and dueLabel', () => {
  it('keeps a date as its UTC midnight and a time as the local moment', () => {
    expect(dueValue('2026-12-31')).toEqual({ due: '2026-12-31T00:00:00.000Z', time: false })
    expect(dueValue('2026-12-31', '15:30')).toEqual({ due: local(2026, 12, 31, 15, 30).toISOString(), time: true })
    expect(dueValue('')).toEqual({ due: null, time: false })
  })

  it('names the date chosen whatever the zone, and the time in the local zone', () => {
    expect(dueLabel(on('2026-12-31'), 'en-GB')).toBe('31 Dec 2026')
    expect(dueLabel(at(local(2026, 12, 31, 15, 30)), 'en-GB')).toBe('31 Dec 2026, 15:30')
    expect(dueLabel({ due: null })).toBe('')
  })
})
