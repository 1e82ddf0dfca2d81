// A PNG file of a square image, 8-bit RGBA: png(size, pixel), where
// pixel(x, y) gives [r, g, b, a] for each of size × size pixels (rows top
// down, unfiltered, deflated at level 9). For the site's icons
// (draw-icons.js) and the benchmark's thumbnails (bench/cards.mjs).
import zlib from 'node:zlib'

// zlib's own CRC-32 from Node 22 on, the table form before it.
const TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
const crc32 = zlib.crc32 ?? ((bytes) => {
  let c = 0xffffffff
  for (const byte of bytes) c = TABLE[(c ^ byte) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
})

export function png(size, pixel) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8)
    head.writeUInt32BE(data.length, 0)
    head.write(type, 4, 'ascii')
    const tail = Buffer.alloc(4)
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0)
    return Buffer.concat([head, data, tail])
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(size, 0)
  header.writeUInt32BE(size, 4)
  header.writeUInt8(8, 8) // bits per channel
  header.writeUInt8(6, 9) // RGBA
  // Compression, filter and interlace methods stay 0.
  const rows = Buffer.alloc(size * (1 + size * 4))
  let o = 0
  for (let py = 0; py < size; py++) {
    rows[o++] = 0 // no filter
    for (let px = 0; px < size; px++) for (const v of pixel(px, py)) rows[o++] = v
  }
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
  return Buffer.concat([signature, chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))])
}
