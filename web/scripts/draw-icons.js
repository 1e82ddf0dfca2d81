// Draws the site's icons from one mark, the two-tone "V": the favicon (32 x
// 32, 32 bits per pixel, an ICO file holding one BMP image with alpha) and
// the installed app's icons named by manifest.webmanifest (PNG, 8-bit RGBA):
// 192 and 512 px on a clear ground, and a maskable 512 px one whose mark
// sits inside the central circle of 80% that every mask keeps, on an opaque
// white ground. The files are committed; run this again only to change them.
// Usage: node scripts/draw-icons.js <folder> (npm run icons: web/public)
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { png } from './png.js'

const SAMPLES = 4 // supersampling per axis, for smooth edges

// The mark in a 256 x 221 drawing space: three downward triangles nested
// at the top edge. Inside the outer one and outside the middle one is green,
// inside the middle one and outside the inner one is dark slate.
const outer = [[0, 0], [256, 0], [128, 220.8]]
const middle = [[51.2, 0], [204.8, 0], [128, 132.48]]
const inner = [[97.28, 0], [158.72, 0], [128, 52.992]]
const GREEN = [0x41, 0xb8, 0x83]
const SLATE = [0x35, 0x49, 0x5e]
const WHITE = [0xff, 0xff, 0xff]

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

// The image `size` pixels square, the mark `inset` pixels from the left
// and right edges and centred vertically, over `ground` (a colour; none
// leaves the rest transparent): a function of a pixel giving [r, g, b, a].
function image(size, inset, ground = null) {
  const scale = 256 / (size - 2 * inset)
  const offsetY = (size * scale - 220.8) / 2
  return (px, py) => {
    let r = 0, g = 0, b = 0, hits = 0
    for (let sy = 0; sy < SAMPLES; sy++) {
      for (let sx = 0; sx < SAMPLES; sx++) {
        const x = (px + (sx + 0.5) / SAMPLES) * scale - inset * scale
        const y = (py + (sy + 0.5) / SAMPLES) * scale - offsetY
        const c = colourAt(x, y) ?? ground
        if (c) { r += c[0]; g += c[1]; b += c[2]; hits++ }
      }
    }
    if (!hits) return [0, 0, 0, 0]
    return [r / hits, g / hits, b / hits, (255 * hits) / (SAMPLES * SAMPLES)].map(Math.round)
  }
}

function ico(size, pixel) {
  const pixelBytes = size * size * 4
  const maskBytes = size * 4 // one bit per pixel, rows padded to 4 bytes
  const imageBytes = 40 + pixelBytes + maskBytes
  const out = Buffer.alloc(6 + 16 + imageBytes)
  // ICONDIR
  out.writeUInt16LE(0, 0)
  out.writeUInt16LE(1, 2) // type: icon
  out.writeUInt16LE(1, 4) // one image
  // ICONDIRENTRY
  out.writeUInt8(size, 6)
  out.writeUInt8(size, 7)
  out.writeUInt8(0, 8) // no palette
  out.writeUInt8(0, 9)
  out.writeUInt16LE(1, 10) // planes
  out.writeUInt16LE(32, 12) // bits per pixel
  out.writeUInt32LE(imageBytes, 14)
  out.writeUInt32LE(22, 18) // offset of the image
  // BITMAPINFOHEADER; the height counts the colour rows and the mask rows.
  let o = 22
  out.writeUInt32LE(40, o)
  out.writeInt32LE(size, o + 4)
  out.writeInt32LE(size * 2, o + 8)
  out.writeUInt16LE(1, o + 12)
  out.writeUInt16LE(32, o + 14)
  out.writeUInt32LE(0, o + 16) // no compression
  out.writeUInt32LE(pixelBytes + maskBytes, o + 20)
  o += 40
  // Rows bottom-up, BGRA. The AND mask stays zero: the alpha channel decides.
  for (let py = size - 1; py >= 0; py--) {
    for (let px = 0; px < size; px++) {
      const [r, g, b, a] = pixel(px, py)
      out[o++] = b
      out[o++] = g
      out[o++] = r
      out[o++] = a
    }
  }
  return out
}

const folder = process.argv[2]
if (!folder) {
  console.error('usage: node scripts/draw-icons.js <folder>')
  process.exit(2)
}
mkdirSync(join(folder, 'icons'), { recursive: true })
writeFileSync(join(folder, 'favicon.ico'), ico(32, image(32, 1)))
for (const size of [192, 512]) writeFileSync(join(folder, 'icons', `icon-${size}.png`), png(size, image(size, size / 16)))
// The mark's corners lie 0.3 of its width from its middle: a width of 60%
// keeps them inside the circle of 80%.
writeFileSync(join(folder, 'icons', 'icon-maskable-512.png'), png(512, image(512, 512 * 0.2, WHITE)))
