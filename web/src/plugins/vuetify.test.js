import { describe, expect, it } from 'vitest'
import { makeVuetify, theme } from '@/plugins/vuetify'

// WCAG 2 contrast of two colours #rgb or #rrggbb: (L1 + 0.05) / (L2 + 0.05)
// of their relative luminances, the lighter first.
function luminance(hex) {
  const digits = hex.slice(1).replace(/^(.)(.)(.)$/, '$1$1$2$2$3$3')
  const [r, g, b] = [0, 2, 4].map((at) => {
    const c = parseInt(digits.slice(at, at + 2), 16) / 255
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
  })
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}
function contrast(a, b) {
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (high + 0.05) / (low + 0.05)
}
// `hex` at `opacity` over the opaque `ground`.
function over(hex, opacity, ground) {
  const part = (c, at) => parseInt(c.slice(1).replace(/^(.)(.)(.)$/, '$1$1$2$2$3$3').slice(at, at + 2), 16)
  return '#' + [0, 2, 4].map((at) => Math.round(part(hex, at) * opacity + part(ground, at) * (1 - opacity)).toString(16).padStart(2, '0')).join('')
}

const themes = makeVuetify().theme.computedThemes.value
const SURFACES = ['background', 'surface', 'surface-light']
const NOT_TEXT = new Set([...SURFACES, 'surface-bright', 'surface-variant', 'primary-darken-1', 'secondary-darken-1', 'focus', 'inverse-primary'])
// Every colour the page writes text in: Vuetify's named ones and the
// board's own (whatever either theme defines, so a colour added later is
// checked too).
const TEXT = [...new Set(['primary', 'error', ...Object.values(theme.themes).flatMap((t) => Object.keys(t.colors))])]
  .filter((name) => !name.startsWith('on-') && !NOT_TEXT.has(name))

const rows = Object.keys(themes).flatMap((name) => [
  ...TEXT.flatMap((colour) => [
    ...SURFACES.map((ground) => ({ theme: name, what: `${colour} on ${ground}`, fore: colour, back: ground, least: 4.5 })),
    { theme: name, what: `on-${colour} on a ${colour} chip`, fore: `on-${colour}`, back: colour, least: 4.5 },
  ]),
  ...SURFACES.map((ground) => ({ theme: name, what: `text on ${ground}`, fore: `on-${ground}`, back: ground, least: 4.5 })),
  ...SURFACES.map((ground) => ({ theme: name, what: `the focus ring on ${ground}`, fore: 'focus', back: ground, least: 3 })),
  { theme: name, what: 'a snackbar\'s text', fore: 'on-surface-variant', back: 'surface-variant', least: 4.5 },
  { theme: name, what: 'a snackbar\'s action', fore: 'inverse-primary', back: 'surface-variant', least: 4.5 },
])

describe('the themes\' colours', () => {
  it('both themes define the same colours', () => {
    expect(Object.keys(themes.dark.colors).sort()).toEqual(Object.keys(themes.light.colors).sort())
    expect(TEXT).toEqual(expect.arrayContaining(['due-soon', 'due-today', 'overdue', 'over-limit', 'label-red']))
  })

  it.each(rows)('$theme: $what reaches $least:1', ({ theme: name, fore, back, least }) => {
    const colors = themes[name].colors
    expect(contrast(colors[fore], colors[back])).toBeGreaterThanOrEqual(least)
  })

  it.each(Object.keys(themes).flatMap((name) => SURFACES.map((ground) => ({ name, ground }))))(
    '$name: text of medium emphasis on $ground reaches 4.5:1',
    ({ name, ground }) => {
      const { colors, variables } = themes[name]
      const text = over(colors[`on-${ground}`], Number(variables['medium-emphasis-opacity']), colors[ground])
      expect(contrast(text, colors[ground])).toBeGreaterThanOrEqual(4.5)
    },
  )
})
