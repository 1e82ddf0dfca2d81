// Draws the site icon: a 32 x 32 icon of 32 bits per pixel holding the
// two-tone "V" mark, written as an ICO file (one BMP image with alpha).
// Usage: node scripts/draw-favicon.js <output.ico>
import { writeFileSync } from 'node:fs'

const SIZE = 32
const SAMPLES = 4 // supersampling per axis, for smooth edges

// The mark in a 256 x 221 drawing space: three downward triangles nested
// at the top edge. Inside the outer one and outside the middle one is green,
// inside the middle one and outside the inner one is dark slate.
const outer = [[0, 0], [256, 0], [128, 220.8]]
const middle = [[51.2, 0], [204.8, 0], [128, 132.48]]
const inner = [[97.28, 0], [158.72, 0], [128, 52.992]]
const GREEN = [0x41, 0xb8, 0x83]
const SLATE = [0x35, 0x49, 0x5e]

function inside([a, b, c], x, y) {
  const side = (p, q) => (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
  const d1 = side(a, b)
  const d2 = side(b, c)
  const d3 = side(c, a)
  const neg = d1 < 0 || d2 < 0 || d3 < 0
  const pos = d1 > 0 || d2 > 0 || d3 > 0
  return !(neg && pos)
}

// Colour at a point of the drawing space, or null when transparent.
function colourAt(x, y) {
  if (!inside(outer, x, y)) return null
  if (!inside(middle, x, y)) return GREEN
  if (!inside(inner, x, y)) return SLATE
  return null
}

// Maps the 32-pixel square onto the drawing with a one-pixel margin and the
// mark centred vertically.
const scale = 256 / (SIZE - 2)
const offsetY = (SIZE * scale - 220.8) / 2

function pixel(px, py) {
  let r = 0, g = 0, b = 0, hits = 0
  for (let sy = 0; sy < SAMPLES; sy++) {
    for (let sx = 0; sx < SAMPLES; sx++) {
      const x = (px + (sx + 0.5) / SAMPLES) * scale - scale
      const y = (py + (sy + 0.5) / SAMPLES) * scale - offsetY
      const c = colourAt(x, y)
      if (c) { r += c[0]; g += c[1]; b += c[2]; hits++ }
    }
  }
  if (!hits) return [0, 0, 0, 0]
  return [r / hits, g / hits, b / hits, (255 * hits) / (SAMPLES * SAMPLES)].map(Math.round)
}

const pixelBytes = SIZE * SIZE * 4
const maskBytes = SIZE * 4 // one bit per pixel, rows padded to 4 bytes
const imageBytes = 40 + pixelBytes + maskBytes
const out = Buffer.alloc(6 + 16 + imageBytes)

// ICONDIR
out.writeUInt16LE(0, 0)
out.writeUInt16LE(1, 2) // type: icon
out.writeUInt16LE(1, 4) // one image
// ICONDIRENTRY
out.writeUInt8(SIZE, 6)
out.writeUInt8(SIZE, 7)
out.writeUInt8(0, 8) // no palette
out.writeUInt8(0, 9)
out.writeUInt16LE(1, 10) // planes
out.writeUInt16LE(32, 12) // bits per pixel
out.writeUInt32LE(imageBytes, 14)
out.writeUInt32LE(22, 18) // offset of the image
// BITMAPINFOHEADER; the height counts the colour rows and the mask rows.
let o = 22
out.writeUInt32LE(40, o)
out.writeInt32LE(SIZE, o + 4)
out.writeInt32LE(SIZE * 2, o + 8)
out.writeUInt16LE(1, o + 12)
out.writeUInt16LE(32, o + 14)
out.writeUInt32LE(0, o + 16) // no compression
out.writeUInt32LE(pixelBytes + maskBytes, o + 20)
o += 40
// Rows bottom-up, BGRA. The AND mask stays zero: the alpha channel decides.
for (let py = SIZE - 1; py >= 0; py--) {
  for (let px = 0; px < SIZE; px++) {
    const [r, g, b, a] = pixel(px, py)
    out[o++] = b
    out[o++] = g
    out[o++] = r
    out[o++] = a
  }
}

const target = process.argv[2]
if (!target) {
  console.error('usage: node scripts/draw-favicon.js <output.ico>')
  process.exit(2)
}
writeFileSync(target, out)
