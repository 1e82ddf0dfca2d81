// Every chip colour carries white text at WCAG AA contrast (4.5:1).
import { describe, expect, it } from 'vitest'
import { DUE_COLORS, PALETTE } from './palette.js'

const channel = (v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)
const luminance = (hex) => {
  const [r, g, b] = [1, 3, 5].map((i) => channel(parseInt(hex.slice(i, i + 2), 16) / 255))
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

describe('the chip colours', () => {
  it.each([...PALETTE.map((p) => [p.key, p.color]), ...Object.entries(DUE_COLORS)])('%s carries white text', (_, color) => {
    expect(contrast(color, '#ffffff')).toBeGreaterThanOrEqual(4.5)
  })
})
