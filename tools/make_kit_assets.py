#!/usr/bin/env python3
"""Writes the source assets of the kit's asset packages under content/.

    python3 tools/make_kit_assets.py [content directory]

Textures (8-bit PCX), sounds (16-bit mono WAV), mesh source pairs
(_a.3d/_d.3d) and the two fonts' sources are all made here from code, so the
same script always writes the same bytes. The interface font's glyph pages
are rasterised from Liberation Sans (fonts-liberation2) by the small
TrueType reader below; the grid font's glyphs from Liberation Mono Bold.
The output is committed; run this again after changing it.
"""

import math
import os
import struct
import sys

FONT_DIR = "/usr/share/fonts/truetype/liberation2"


def hash2(x, y, seed):
    """A well mixed 32-bit integer of (x, y, seed); the textures' noise."""
    h = (x * 374761393 + y * 668265263 + seed * 2246822519) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return h ^ (h >> 16)


def noise(x, y, seed, levels):
    return hash2(x, y, seed) % levels


def smooth_noise(x, y, period, seed):
    """Value noise in 0..1, tiling every `period` cells."""
    x0, y0 = int(math.floor(x)), int(math.floor(y))
    fx, fy = x - x0, y - y0
    fx, fy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)

    def v(i, j):
        return hash2(i % period, j % period, seed) / 0xFFFFFFFF

    top = v(x0, y0) * (1 - fx) + v(x0 + 1, y0) * fx
    bottom = v(x0, y0 + 1) * (1 - fx) + v(x0 + 1, y0 + 1) * fx
    return top * (1 - fy) + bottom * fy


def ramp(count, start, end):
    """`count` colours from start to end, both included."""
    out = []
    for i in range(count):
        t = i / max(count - 1, 1)
        out.append(tuple(int(round(a + (b - a) * t)) for a, b in zip(start, end)))
    return out


def full_palette(*parts):
    colours = [c for part in parts for c in part]
    colours = colours[:256]
    return colours + [(0, 0, 0)] * (256 - len(colours))


class Image:
    def __init__(self, width, height, palette):
        self.width, self.height = width, height
        self.pixels = bytearray(width * height)
        self.palette = palette

    def set(self, x, y, value):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y * self.width + x] = value

    def get(self, x, y):
        return self.pixels[y * self.width + x]

    def rect(self, x0, y0, x1, y1, value):
        for y in range(max(y0, 0), min(y1, self.height)):
            for x in range(max(x0, 0), min(x1, self.width)):
                self.pixels[y * self.width + x] = value


def pcx_bytes(image):
    w, h = image.width, image.height
    header = bytearray(128)
    header[0:4] = bytes([0x0A, 5, 1, 8])
    struct.pack_into("<HHHHHH", header, 4, 0, 0, w - 1, h - 1, w, h)
    header[65] = 1
    struct.pack_into("<H", header, 66, w)
    out = bytearray(header)
    for y in range(h):
        row = image.pixels[y * w:(y + 1) * w]
        x = 0
        while x < w:
            v = row[x]
            n = 1
            while x + n < w and n < 63 and row[x + n] == v:
                n += 1
            if n >= 2 or v >= 0xC0:
                out += bytes([0xC0 | n, v])
            else:
                out.append(v)
            x += n
    out.append(0x0C)
    for r, g, b in image.palette:
        out += bytes([r, g, b])
    return bytes(out)


# ---------------------------------------------------------------- textures

def brick():
    img = Image(128, 128, full_palette(ramp(64, (70, 24, 16), (190, 96, 70)),
                                      ramp(32, (70, 66, 60), (170, 164, 150))))
    for y in range(128):
        row = y // 16
        for x in range(128):
            xs = x + (16 if row % 2 else 0)
            col = (xs // 32) % 4
            bx, by = xs % 32, y % 16
            if by < 2 or bx < 2:
                img.set(x, y, 64 + 10 + noise(x, y, 1, 8))
                continue
            shade = 18 + hash2(col, row, 2) % 20 + noise(x, y, 3, 6)
            if by == 2 or bx == 2:
                shade += 14  # the lit top and left edge of a brick
            elif by == 15 or bx == 31:
                shade -= 12
            img.set(x, y, max(0, min(63, shade)))
    return img


def grate():
    img = Image(64, 64, full_palette([(0, 0, 0)], ramp(63, (40, 44, 50), (200, 206, 214))))
    for y in range(64):
        for x in range(64):
            bar_x, bar_y = x % 16, y % 16
            if bar_x < 4 or bar_y < 4 or x >= 60 or y >= 60:
                # Rounded bars: brightest in their middle.
                d = min(abs(bar_x - 1.5) if bar_x < 4 else 9, abs(bar_y - 1.5) if bar_y < 4 else 9)
                img.set(x, y, 1 + max(0, 50 - int(d * 12)) + noise(x, y, 4, 4))
    return img


def tiles():
    img = Image(128, 128, full_palette(ramp(64, (120, 106, 80), (226, 212, 180)),
                                      ramp(64, (50, 64, 86), (130, 150, 180)),
                                      ramp(16, (24, 24, 24), (70, 70, 66))))
    for y in range(128):
        for x in range(128):
            tx, ty = x // 32, y // 32
            lx, ly = x % 32, y % 32
            if lx < 2 or ly < 2:
                img.set(x, y, 128 + 4 + noise(x, y, 5, 4))
                continue
            base = 0 if (tx + ty) % 2 == 0 else 64
            shade = 36 + noise(x, y, 6, 5)
            if lx == 2 or ly == 2:
                shade += 16
            elif lx == 31 or ly == 31:
                shade -= 16
            img.set(x, y, base + shade)
    return img


def panel():
    img = Image(128, 128, full_palette(ramp(128, (40, 42, 46), (210, 212, 216))))
    for y in range(128):
        for x in range(128):
            lx, ly = x % 64, y % 64
            shade = 80 + noise(x, y, 7, 4)
            if lx < 3 or ly < 3:
                shade = 110  # bevel, lit side
            elif lx > 60 or ly > 60:
                shade = 30
            elif 20 <= lx < 44 and 16 <= ly < 48 and (ly - 16) % 6 < 3:
                shade = 20 if (ly - 16) % 6 == 0 else 40  # vent slots
            for rx, ry in ((8, 8), (55, 8), (8, 55), (55, 55)):
                d = (lx - rx) ** 2 + (ly - ry) ** 2
                if d <= 5:
                    shade = 120 if d <= 1 else 50
            img.set(x, y, shade)
    return img


def trim():
    img = Image(64, 64, full_palette(ramp(96, (30, 32, 36), (200, 204, 210)),
                                     ramp(32, (120, 96, 0), (250, 210, 40)),
                                     ramp(8, (10, 10, 10), (40, 40, 40))))
    for y in range(64):
        for x in range(64):
            if 24 <= y < 40:
                stripe = ((x + y) // 8) % 2
                img.set(x, y, (96 + 20 + noise(x, y, 8, 6)) if stripe else (128 + noise(x, y, 8, 4)))
            else:
                groove = y % 8
                shade = 60 + noise(x, y, 9, 6) + (18 if groove == 0 else -20 if groove == 7 else 0)
                img.set(x, y, shade)
            if y in (22, 23, 40, 41):
                img.set(x, y, 10 if y in (23, 41) else 90)
    return img


def sky():
    pal = []
    for g in range(16):
        top, horizon = (20, 50, 130), (150, 190, 235)
        t = g / 15
        base = tuple(a + (b - a) * t for a, b in zip(top, horizon))
        for c in range(16):
            k = c / 15
            pal.append(tuple(int(round(v + (255 - v) * k * 0.92)) for v in base))
    img = Image(256, 128, pal)
    for y in range(128):
        g = min(15, y * 16 // 128)
        for x in range(256):
            n = (smooth_noise(x / 32, y / 16, 8, 11) * 0.6 + smooth_noise(x / 12, y / 6, 21, 12) * 0.3
                 + smooth_noise(x / 5, y / 3, 51, 13) * 0.1)
            cloud = max(0.0, (n - 0.48) * 3.2)
            img.set(x, y, g * 16 + min(15, int(cloud * 15)))
    return img


def crate():
    img = Image(128, 128, full_palette(ramp(96, (60, 34, 14), (200, 150, 90)),
                                       ramp(32, (30, 30, 34), (150, 150, 160))))
    for y in range(128):
        for x in range(128):
            edge = min(x, y, 127 - x, 127 - y)
            if edge < 12:
                shade = 30 + noise(x, y, 14, 8) + (12 if edge < 2 else 0)
            elif abs(x - y) < 8 or abs((127 - x) - y) < 8:
                shade = 40 + noise(x, y, 15, 8)  # the braces
            else:
                plank = (y - 12) // 26
                grain = int(6 * math.sin(x / 9.0 + plank * 1.7))
                shade = 56 + grain + noise(x, y, 16, 6) - (20 if (y - 12) % 26 == 0 else 0)
            img.set(x, y, max(0, min(95, shade)))
    for cx, cy in ((6, 6), (121, 6), (6, 121), (121, 121), (64, 6), (64, 121), (6, 64), (121, 64)):
        for y in range(cy - 2, cy + 3):
            for x in range(cx - 2, cx + 3):
                img.set(x, y, 96 + 24 - 4 * (abs(x - cx) + abs(y - cy)))
    return img


def weapon_skin():
    img = Image(128, 128, full_palette(ramp(64, (16, 18, 22), (150, 156, 170)),
                                       ramp(32, (50, 28, 12), (150, 96, 50)),
                                       ramp(16, (120, 0, 0), (255, 60, 40))))
    for y in range(128):
        for x in range(128):
            if y < 64:  # barrel and body: steel with lengthwise grooves
                shade = 34 + noise(x, y, 17, 5) + (12 if y % 16 == 1 else -10 if y % 16 == 15 else 0)
                img.set(x, y, shade)
            else:  # grip: wood
                grain = int(5 * math.sin(y / 5.0 + x / 23.0))
                img.set(x, y, 64 + 14 + grain + noise(x, y, 18, 5))
    img.rect(100, 20, 116, 36, 96 + 12)  # the sight
    img.rect(104, 24, 112, 32, 96 + 15)
    return img


def pickup_skin():
    img = Image(128, 128, full_palette(ramp(64, (0, 40, 10), (120, 255, 140)),
                                       ramp(32, (40, 40, 40), (240, 240, 240))))
    for y in range(128):
        for x in range(128):
            d = math.hypot(x - 63.5, y - 63.5)
            shade = int(63 - d * 0.6) + noise(x, y, 19, 4)
            if (y // 8) % 2 == 0 and d > 50:
                shade -= 14
            img.set(x, y, max(0, min(63, shade)))
    for y in range(128):
        for x in range(128):
            if (44 <= x < 84 and 24 <= y < 104) or (24 <= x < 104 and 44 <= y < 84):
                img.set(x, y, 64 + 28 + noise(x, y, 20, 3))
    return img


def player_skin():
    img = Image(128, 128, full_palette(ramp(48, (90, 56, 40), (240, 190, 150)),
                                       ramp(48, (10, 20, 60), (70, 110, 220)),
                                       ramp(48, (60, 10, 10), (220, 60, 40)),
                                       ramp(48, (20, 20, 26), (110, 110, 124)),
                                       ramp(16, (0, 100, 120), (80, 240, 255))))
    for y in range(128):
        for x in range(128):
            n = noise(x, y, 21, 4)
            if y < 64 and x < 64:  # head: skin with a visor band
                shade = 32 + n
                if 20 <= y < 32:
                    img.set(x, y, 192 + 8 + (y - 20) // 2)
                    continue
                img.set(x, y, shade)
            elif y < 64:  # torso: blue armour with a red chest stripe
                if 24 <= y < 34:
                    img.set(x, y, 96 + 30 + n)
                else:
                    img.set(x, y, 48 + 28 + n + (8 if (x - 64) % 16 == 0 else 0))
            elif x < 64:  # legs: dark with knee pads
                img.set(x, y, 144 + 20 + n + (14 if 88 <= y < 98 else 0))
            else:  # arms: blue with grey gloves
                img.set(x, y, (144 + 34 + n) if y >= 112 else (48 + 22 + n))
    return img


def hud_icons():
    """Four 64 × 64 icons: health, ammo, weapon, frags. Index 0 is clear."""
    img = Image(128, 128, full_palette([(0, 0, 0)], ramp(63, (120, 0, 0), (255, 90, 80)),
                                       ramp(64, (90, 90, 90), (255, 255, 255)),
                                       ramp(64, (120, 80, 0), (255, 220, 60)),
                                       ramp(64, (20, 90, 20), (120, 255, 120))))
    # Health: a red cross on a white disc.
    for y in range(64):
        for x in range(64):
            if math.hypot(x - 31.5, y - 31.5) < 29:
                img.set(x, y, 64 + 50)
            if (24 <= x < 40 and 10 <= y < 54) or (10 <= x < 54 and 24 <= y < 40):
                img.set(x, y, 1 + 40 + (20 if x < 28 or y < 28 else 0))
    # Ammo: three cartridges.
    for i in range(3):
        x0 = 64 + 10 + i * 16
        for y in range(8, 56):
            for x in range(x0, x0 + 12):
                if y < 20:
                    if abs(x - (x0 + 5.5)) < (y - 6) * 0.5:
                        img.set(x, y, 128 + 30 + (x - x0) * 2)
                else:
                    img.set(x, y, 128 + 20 + (x - x0) * 3 if y < 52 else 128 + 10)
    # Weapon: a side view.
    for y in range(64, 128):
        for x in range(0, 64):
            if (74 <= y < 86 and 4 <= x < 60) or (86 <= y < 116 and 10 <= x < 24) or (86 <= y < 96 and 24 <= x < 36):
                img.set(x, y, 64 + 30 + (18 if y < 78 else 0))
    # Frags: a target.
    for y in range(64, 128):
        for x in range(64, 128):
            d = math.hypot(x - 95.5, y - 95.5)
            if d < 29 and int(d) // 6 % 2 == 0:
                img.set(x, y, 192 + 40)
            if abs(x - 95.5) < 2 or abs(y - 95.5) < 2:
                if d < 31:
                    img.set(x, y, 192 + 60)
    return img


def pickup_kind_skin(corner, ground, cross):
    """A pickup's own skin in the HUD icons' palette: its icon (the icons'
    64 × 64 square at `corner`) twice round the disc's side over the ground
    colour, the raised cross in one colour."""
    icons = hud_icons()
    img = Image(128, 128, icons.palette)
    cx, cy = corner
    for y in range(64):
        for x in range(128):
            value = icons.get(cx + x % 64, cy + y)
            img.set(x, y, value if value else ground)
    img.rect(0, 64, 128, 128, cross)
    return img


def crosshair():
    img = Image(64, 64, full_palette([(0, 0, 0)], ramp(255, (0, 120, 0), (160, 255, 160))))
    for i in range(64):
        for w in (31, 32):
            if abs(i - 31.5) > 5 and abs(i - 31.5) < 22:
                img.set(i, w, 200)
                img.set(w, i, 200)
    for y in range(30, 34):
        for x in range(30, 34):
            img.set(x, y, 255)
    return img


def scorch():
    """A shot's soot mark, multiplied into the wall: black at its heart,
    brownish towards a ragged edge, and the grey that changes nothing
    around it."""
    img = Image(64, 64, full_palette(ramp(64, (6, 5, 4), (128, 128, 128))))
    for y in range(64):
        for x in range(64):
            angle = math.atan2(y - 31.5, x - 31.5)
            edge = 22 + 7 * smooth_noise(angle * 8 / math.pi + 8, 0.5, 16, 23)
            d = math.hypot(x - 31.5, y - 31.5)
            shade = int(66 * (d / edge) ** 2) + noise(x, y, 24, 6) if d < edge else 63
            img.set(x, y, min(63, shade))
    return img


def fade():
    """Greys from black to half white, one a column: the HUD multiplies one
    column into the view, twice over, to darken it by that column's share."""
    img = Image(64, 4, full_palette([(round(i * 255 / 126),) * 3 for i in range(64)]))
    for y in range(4):
        for x in range(64):
            img.set(x, y, x)
    return img


def glow(frame):
    img = Image(64, 64, full_palette(ramp(128, (20, 6, 0), (255, 170, 40)),
                                     ramp(128, (255, 170, 40), (255, 255, 220))))
    phase = frame * math.pi / 2
    for y in range(64):
        for x in range(64):
            d = math.hypot(x - 31.5, y - 31.5)
            v = 0.55 + 0.45 * math.cos(d / 3.2 - phase)
            v *= max(0.0, 1.0 - d / 46)
            img.set(x, y, max(0, min(255, int(v * 255))))
    return img


def light_icon():
    """The editor's sprite of a light: a yellow bulb on a grey base with rays.
    Index 0 is clear."""
    img = Image(32, 32, full_palette([(0, 0, 0)], ramp(64, (120, 90, 0), (255, 250, 170)),
                                     ramp(64, (60, 60, 60), (200, 200, 200))))
    for y in range(32):
        for x in range(32):
            d = math.hypot(x - 15.5, y - 12.5)
            if d < 8:
                img.set(x, y, 1 + int(63 * (1 - d / 8) ** 0.5))
    # Rays at every eighth of a turn but the three downward ones.
    for ray in range(8):
        if ray in (1, 2, 3):
            continue
        a = ray * math.pi / 4
        for step in range(10, 15):
            img.set(int(round(15.5 + math.cos(a) * step)), int(round(12.5 + math.sin(a) * step)), 45)
    for y in range(20, 27):
        for x in range(12, 20):
            img.set(x, y, 65 + 20 + (20 if y % 2 else 0) + (x - 12) * 2)
    return img


def one_ramp_icon(dark, light, shade):
    """A 32 x 32 sprite in one ramp of 64 colours from dark to light:
    shade(x, y) gives the ramp entry (1 to 64), or 0 where it is clear."""
    img = Image(32, 32, full_palette([(0, 0, 0)], ramp(64, dark, light)))
    for y in range(32):
        for x in range(32):
            img.set(x, y, shade(x, y))
    return img


def player_start_icon():
    """The editor's sprite of a player start: a green figure on a ring."""
    def shade(x, y):
        if abs(math.hypot(x - 15.5, (y - 27.5) * 3.0) - 12) < 1.5:
            return 30
        if 22 <= y < 27 and 2 < abs(x - 15.5) < 5:
            return 40
        if 11 <= y < 22 and abs(x - 15.5) < 3 + (y - 11) * 0.25:
            return 45
        return 60 if math.hypot(x - 15.5, y - 6.5) < 4 else 0
    return one_ramp_icon((10, 70, 10), (150, 255, 150), shade)


def path_node_icon():
    """The editor's sprite of a path node: a cyan diamond around a dot."""
    def shade(x, y):
        if math.hypot(x - 15.5, y - 15.5) < 4:
            return 62
        return 50 if 11 <= abs(x - 15.5) + abs(y - 15.5) < 14 else 0
    return one_ramp_icon((0, 60, 80), (170, 250, 255), shade)


# The Engine package's own sprites, which the editor shows for actors the
# game hides; imported by the Engine classes they belong to.
ENGINE_ICONS = [
    ("LightIcon.pcx", light_icon), ("PlayerStartIcon.pcx", player_start_icon),
    ("PathNodeIcon.pcx", path_node_icon),
]

TEXTURES = [
    # (file, builder)
    ("Brick.pcx", brick), ("Grate.pcx", grate), ("Tiles.pcx", tiles), ("Panel.pcx", panel),
    ("Metal.pcx", trim), ("Clouds.pcx", sky), ("Crate.pcx", crate), ("Weapon.pcx", weapon_skin),
    ("Pickup.pcx", pickup_skin), ("Player.pcx", player_skin), ("Icons.pcx", hud_icons),
    ("Crosshair.pcx", crosshair), ("Scorch.pcx", scorch), ("Fade.pcx", fade),
    # Health: the red cross on red; ammo: the cartridges on dark grey; the
    # weapon: the gun on green.
    ("PickupHealth.pcx", lambda: pickup_kind_skin((0, 0), 1 + 20, 64 + 55)),
    ("PickupAmmo.pcx", lambda: pickup_kind_skin((64, 0), 64 + 2, 128 + 40)),
    ("PickupWeapon.pcx", lambda: pickup_kind_skin((0, 64), 192 + 24, 64 + 20)),
] + [("Glow%d.pcx" % i, (lambda i=i: glow(i))) for i in range(4)]


# ---------------------------------------------------------------- sounds

RATE = 22050


def wav_bytes(samples, loop=False):
    data = b"".join(struct.pack("<h", max(-32768, min(32767, int(round(s * 32767))))) for s in samples)
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    if loop:
        # One forward loop over the whole sound.
        smpl = struct.pack("<9I", 0, 0, 1000000000 // RATE, 60, 0, 0, 0, 1, 0)
        smpl += struct.pack("<6I", 0, 0, 0, len(samples) - 1, 0, 0)
        chunks += b"smpl" + struct.pack("<I", len(smpl)) + smpl
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


class Noise:
    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return self.state / 0x3FFFFFFF - 1.0


def envelope(t, attack, length):
    if t < attack:
        return t / attack
    return max(0.0, 1.0 - (t - attack) / (length - attack)) ** 2


def footstep():
    n, out, low = Noise(1), [], 0.0
    length = 0.16
    for i in range(int(RATE * length)):
        t = i / RATE
        low += (n.next() - low) * 0.08
        out.append((low * 2.2 + 0.3 * math.sin(2 * math.pi * 90 * t)) * envelope(t, 0.004, length) * 0.8)
    return out


def fire():
    n, out, low = Noise(2), [], 0.0
    length = 0.35
    for i in range(int(RATE * length)):
        t = i / RATE
        low += (n.next() - low) * 0.3
        f = 140 * (1 - t)
        out.append((0.6 * low + 0.5 * math.sin(2 * math.pi * f * t)) * envelope(t, 0.002, length))
    return out


def hit():
    n, out = Noise(3), []
    length = 0.12
    for i in range(int(RATE * length)):
        t = i / RATE
        out.append((0.5 * n.next() + 0.5 * math.sin(2 * math.pi * 700 * t)) * envelope(t, 0.001, length) * 0.8)
    return out


def pickup():
    out = []
    length = 0.3
    for i in range(int(RATE * length)):
        t = i / RATE
        f = (523.25, 659.25, 783.99)[min(2, int(t / 0.1))]
        out.append(0.5 * math.sin(2 * math.pi * f * t) * envelope(t % 0.1, 0.003, 0.1))
    return out


def door():
    n, out, low = Noise(4), [], 0.0
    length = 0.5
    for i in range(int(RATE * length)):
        t = i / RATE
        low += (n.next() - low) * 0.02
        out.append((3.0 * low + 0.3 * math.sin(2 * math.pi * 55 * t)) * envelope(t, 0.05, length) * 0.7)
    return out


def lift():
    out = []
    length = 0.5
    for i in range(int(RATE * length)):
        t = i / RATE
        s = 0.4 * math.sin(2 * math.pi * 98 * t) + 0.2 * math.sin(2 * math.pi * 196 * t + 0.5)
        out.append(s * min(1.0, t / 0.05, (length - t) / 0.05))
    return out


def hum():
    # One second of whole periods of every partial, so the loop is seamless.
    out = []
    for i in range(RATE):
        t = i / RATE
        out.append(0.3 * math.sin(2 * math.pi * 60 * t) + 0.15 * math.sin(2 * math.pi * 120 * t)
                   + 0.06 * math.sin(2 * math.pi * 180 * t) * (1 + 0.3 * math.sin(2 * math.pi * 2 * t)))
    return out


SOUNDS = [("Footstep.wav", footstep, False), ("Fire.wav", fire, False), ("Hit.wav", hit, False),
          ("Pickup.wav", pickup, False), ("Door.wav", door, False), ("Lift.wav", lift, False),
          ("Hum.wav", hum, True)]


# ---------------------------------------------------------------- meshes

class Mesh:
    """Vertices per frame (positions in mesh units) and textured triangles."""

    def __init__(self):
        self.parts = []  # (first vertex, vertex count, pivot)
        self.base = []  # rest positions
        self.triangles = []  # (a, b, c, uvs, texture)

    def _add_quad(self, a, b, c, d, uv, center):
        # Wound so that cross(b - a, c - a) points away from the part's centre.
        pa = self.base[a]
        nb = [self.base[b][i] - pa[i] for i in range(3)]
        nc = [self.base[c][i] - pa[i] for i in range(3)]
        normal = (nb[1] * nc[2] - nb[2] * nc[1], nb[2] * nc[0] - nb[0] * nc[2], nb[0] * nc[1] - nb[1] * nc[0])
        out = [pa[i] - center[i] for i in range(3)]
        (u0, v0), (u1, v1) = uv
        corners = [(a, (u0, v0)), (b, (u1, v0)), (c, (u1, v1)), (d, (u0, v1))]
        if sum(normal[i] * out[i] for i in range(3)) < 0:
            corners = [corners[0], corners[3], corners[2], corners[1]]
        for tri in ((0, 1, 2), (0, 2, 3)):
            self.triangles.append(([corners[k][0] for k in tri], [corners[k][1] for k in tri], 0))

    def box(self, lo, hi, uv):
        first = len(self.base)
        center = [(lo[i] + hi[i]) / 2 for i in range(3)]
        # Four corners per face, so that each face keeps its own normal.
        quads = []
        for axis in range(3):
            for side in (lo, hi):
                a1, a2 = [i for i in range(3) if i != axis]
                quad = []
                for s1, s2 in ((0, 0), (1, 0), (1, 1), (0, 1)):
                    p = [0, 0, 0]
                    p[axis] = side[axis]
                    p[a1] = (lo, hi)[s1][a1]
                    p[a2] = (lo, hi)[s2][a2]
                    quad.append(len(self.base))
                    self.base.append(p)
                quads.append(quad)
        for quad in quads:
            self._add_quad(*quad, uv, center)
        self.parts.append((first, len(self.base) - first, center))
        return len(self.parts) - 1

    def cylinder(self, center, radius, length, axis, sides, uv):
        """A closed cylinder along `axis` (0 = X, 2 = Z)."""
        first = len(self.base)
        a1, a2 = [i for i in range(3) if i != axis]
        rings = []
        for end in (-0.5, 0.5):
            ring = []
            for k in range(sides + 1):
                angle = 2 * math.pi * k / sides
                p = list(center)
                p[axis] += end * length
                p[a1] += radius * math.cos(angle)
                p[a2] += radius * math.sin(angle)
                ring.append(len(self.base))
                self.base.append(p)
            rings.append(ring)
        (u0, v0), (u1, v1) = uv
        for k in range(sides):
            ua = u0 + (u1 - u0) * k // sides
            ub = u0 + (u1 - u0) * (k + 1) // sides
            self._add_quad(rings[0][k], rings[0][k + 1], rings[1][k + 1], rings[1][k], ((ua, v0), (ub, v1)),
                           self._axis_point(center, axis, self.base[rings[0][k]]))
        for ring in rings:
            hub = len(self.base)
            cap = list(center)
            cap[axis] = self.base[ring[0]][axis]
            self.base.append(cap)
            for k in range(sides):
                tri = [hub, ring[k], ring[k + 1]]
                pa, pb, pc = (self.base[i] for i in tri)
                nb = [pb[i] - pa[i] for i in range(3)]
                nc = [pc[i] - pa[i] for i in range(3)]
                n_axis = (nb[(axis + 1) % 3] * nc[(axis + 2) % 3] - nb[(axis + 2) % 3] * nc[(axis + 1) % 3])
                if n_axis * (cap[axis] - center[axis]) < 0:
                    tri = [hub, ring[k + 1], ring[k]]
                self.triangles.append((tri, [((u0 + u1) // 2, (v0 + v1) // 2)] * 3, 0))
        self.parts.append((first, len(self.base) - first, list(center)))
        return len(self.parts) - 1

    @staticmethod
    def _axis_point(center, axis, p):
        q = list(p)
        for i in range(3):
            if i != axis:
                q[i] = center[i]
        return q

    def frames(self, poses):
        """poses: per frame a function (part index, point) -> point."""
        out = []
        for pose in poses:
            frame = list(self.base)
            for index, (first, count, pivot) in enumerate(self.parts):
                for v in range(first, first + count):
                    frame[v] = pose(index, self.base[v], pivot)
            out.append(frame)
        return out


def rotate(p, pivot, axis, angle):
    """p turned by `angle` radians about the line through pivot along axis."""
    c, s = math.cos(angle), math.sin(angle)
    q = [p[i] - pivot[i] for i in range(3)]
    a1, a2 = [(1, 2), (2, 0), (0, 1)][axis]
    r = list(q)
    r[a1] = q[a1] * c - q[a2] * s
    r[a2] = q[a1] * s + q[a2] * c
    return [r[i] + pivot[i] for i in range(3)]


def moved(p, offset):
    return [p[i] + offset[i] for i in range(3)]


def mesh_files(mesh, frames):
    count = len(mesh.base)
    data = struct.pack("<HH", len(mesh.triangles), count) + bytes(44)
    for (a, b, c), uvs, texture in mesh.triangles:
        flat = [max(0, min(255, int(v))) for uv in uvs for v in uv]
        data += struct.pack("<HHHBB6BBB", a, b, c, 0, 0, *flat, texture, 0)
    anim = struct.pack("<HH", len(frames), count * 8)
    for frame in frames:
        for p in frame:
            anim += struct.pack("<hhhH", *(int(round(v * 4)) for v in p), 0)
    return anim, data


# Mesh units: world units × 4 in the files, MESHMAP SCALE 0.25 brings them back.

def weapon_mesh():
    m = Mesh()
    m.box((-6, -3, -4), (14, 3, 3), ((0, 0), (127, 127)))  # body
    m.cylinder((24, 0, 0), 2.2, 20, 0, 8, ((0, 128), (255, 255)))  # barrel
    m.box((-4, -2, -16), (2, 2, -4), ((0, 128), (127, 255)))  # grip
    m.box((8, -1, 3), (12, 1, 5), ((200, 40), (230, 70)))  # sight
    poses = []
    for f in range(4):  # Idle: a slow bob
        dz = 0.4 * math.sin(f * math.pi / 2)
        poses.append(lambda i, p, pivot, dz=dz: moved(p, (0, 0, dz)))
    for f in range(6):  # Fire: kick back and up, then settle
        k = (1.0, 0.8, 0.55, 0.3, 0.12, 0.0)[f]
        poses.append(lambda i, p, pivot, k=k: moved(rotate(p, (-4, 0, -10), 1, -0.25 * k), (-5 * k, 0, 0)))
    return m, m.frames(poses), [("Idle", 0, 4), ("Fire", 4, 6)]


def pickup_mesh():
    m = Mesh()
    m.cylinder((0, 0, 0), 8, 6, 2, 12, ((0, 0), (255, 127)))
    m.box((-3, -8, -1), (3, 8, 5), ((64, 128), (192, 255)))
    m.box((-8, -3, -1), (8, 3, 5), ((64, 128), (192, 255)))
    poses = [lambda i, p, pivot, f=f: rotate(p, (0, 0, 0), 2, f * 2 * math.pi / 16) for f in range(16)]
    return m, m.frames(poses), [("Spin", 0, 16)]


def crate_mesh():
    m = Mesh()
    m.box((-32, -32, -32), (32, 32, 32), ((0, 0), (255, 255)))
    return m, m.frames([lambda i, p, pivot: p]), [("Still", 0, 1)]


def player_mesh():
    m = Mesh()
    m.box((-6, -6, 24), (6, 6, 38), ((0, 0), (127, 127)))  # head
    m.box((-7, -11, 2), (7, 11, 24), ((128, 0), (255, 127)))  # torso
    legs = [m.box((-5, y - 4, -39), (5, y + 4, 2), ((0, 128), (127, 255))) for y in (-6, 6)]
    arms = [m.box((-4, y - 3, 2), (4, y + 3, 23), ((128, 128), (255, 255))) for y in (-14, 14)]
    gun = m.box((0, 12, 8), (22, 16, 13), ((128, 128), (160, 160)))
    hip, shoulder = 2.0, 22.0

    def pose(swing=0.0, aim=0.0, fall=0.0, drop=0.0):
        def at(i, p, pivot):
            q = p
            if i in legs:
                side = 1 if i == legs[0] else -1
                q = rotate(q, (0, 0, hip), 1, side * swing)
            elif i == arms[0]:
                q = rotate(q, (0, 0, shoulder), 1, -swing * 0.8)
            elif i == arms[1]:
                # The gun arm: still while running, raised level to fire.
                q = rotate(q, (0, 0, shoulder), 1, -aim)
            elif i == gun:
                k = aim / 1.4
                q = moved(q, (16 * k, 0, 8 * k))
            # Dying: the body tips backwards about the feet and sinks.
            q = rotate(q, (0, 0, -39), 1, fall)
            return moved(q, (0, 0, -drop))
        return at

    poses = [pose(), pose()]  # Stand (a held pose of two frames)
    poses += [pose(swing=0.6 * math.sin(f * math.pi / 4)) for f in range(8)]  # Run
    poses += [pose(aim=1.4), pose(aim=1.3)]  # Fire
    poses += [pose(fall=-(math.pi / 2) * f / 7, drop=2.0 * f / 7) for f in range(8)]  # Die
    sequences = [("Stand", 0, 2), ("Run", 2, 8), ("Fire", 10, 2), ("Die", 12, 8)]
    return m, m.frames(poses), sequences


MESHES = [("Weapon", weapon_mesh), ("Pickup", pickup_mesh), ("Crate", crate_mesh), ("Player", player_mesh)]


# ---------------------------------------------------------------- TrueType

class TrueType:
    """Just enough of a TrueType file to draw its outlines: cmap format 4,
    simple and composite glyphs, horizontal metrics."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        count = struct.unpack_from(">H", self.data, 4)[0]
        self.tables = {}
        for i in range(count):
            tag, _, offset, length = struct.unpack_from(">4sIII", self.data, 12 + 16 * i)
            self.tables[tag.decode("latin-1")] = (offset, length)
        head = self.tables["head"][0]
        self.units = struct.unpack_from(">H", self.data, head + 18)[0]
        self.long_loca = struct.unpack_from(">h", self.data, head + 50)[0] == 1
        hhea = self.tables["hhea"][0]
        self.ascender, self.descender = struct.unpack_from(">hh", self.data, hhea + 4)
        self.metric_count = struct.unpack_from(">H", self.data, hhea + 34)[0]
        self.cmap = self._read_cmap()

    def _read_cmap(self):
        base = self.tables["cmap"][0]
        count = struct.unpack_from(">H", self.data, base + 2)[0]
        for i in range(count):
            platform, encoding, offset = struct.unpack_from(">HHI", self.data, base + 4 + 8 * i)
            if platform == 3 and encoding == 1:
                table = base + offset
                break
        else:
            raise ValueError("no Unicode cmap")
        segs = struct.unpack_from(">H", self.data, table + 6)[0] // 2
        ends = table + 14
        starts = ends + 2 * segs + 2
        deltas = starts + 2 * segs
        ranges = deltas + 2 * segs
        mapping = {}
        for s in range(segs):
            end, start = struct.unpack_from(">H", self.data, ends + 2 * s)[0], struct.unpack_from(
                ">H", self.data, starts + 2 * s)[0]
            delta = struct.unpack_from(">h", self.data, deltas + 2 * s)[0]
            range_offset = struct.unpack_from(">H", self.data, ranges + 2 * s)[0]
            for code in range(start, min(end, 255) + 1):
                if range_offset == 0:
                    glyph = (code + delta) & 0xFFFF
                else:
                    at = ranges + 2 * s + range_offset + 2 * (code - start)
                    glyph = struct.unpack_from(">H", self.data, at)[0]
                    if glyph:
                        glyph = (glyph + delta) & 0xFFFF
                mapping[code] = glyph
        return mapping

    def advance(self, glyph):
        hmtx = self.tables["hmtx"][0]
        return struct.unpack_from(">H", self.data, hmtx + 4 * min(glyph, self.metric_count - 1))[0]

    def _glyph_range(self, glyph):
        loca = self.tables["loca"][0]
        if self.long_loca:
            a, b = struct.unpack_from(">II", self.data, loca + 4 * glyph)
        else:
            a, b = (2 * v for v in struct.unpack_from(">HH", self.data, loca + 2 * glyph))
        return self.tables["glyf"][0] + a, b - a

    def contours(self, glyph, depth=0):
        """The glyph's contours as lists of (x, y, on-curve) in font units."""
        at, length = self._glyph_range(glyph)
        if length == 0 or depth > 4:
            return []
        count = struct.unpack_from(">h", self.data, at)[0]
        if count < 0:
            return self._composite(at + 10, depth)
        ends = struct.unpack_from(">%dH" % count, self.data, at + 10)
        points = ends[-1] + 1 if count else 0
        at += 10 + 2 * count
        at += 2 + struct.unpack_from(">H", self.data, at)[0]
        flags = []
        while len(flags) < points:
            flag = self.data[at]
            at += 1
            flags.append(flag)
            if flag & 8:
                flags += [flag] * self.data[at]
                at += 1
        coords = []
        for short, same in ((2, 16), (4, 32)):
            value, values = 0, []
            for flag in flags:
                if flag & short:
                    d = self.data[at]
                    at += 1
                    value += d if flag & same else -d
                elif not flag & same:
                    value += struct.unpack_from(">h", self.data, at)[0]
                    at += 2
                values.append(value)
            coords.append(values)
        out, first = [], 0
        for end in ends:
            out.append([(coords[0][i], coords[1][i], bool(flags[i] & 1)) for i in range(first, end + 1)])
            first = end + 1
        return out

    def _composite(self, at, depth):
        out = []
        while True:
            flags, glyph = struct.unpack_from(">HH", self.data, at)
            at += 4
            if flags & 1:
                dx, dy = struct.unpack_from(">hh", self.data, at)
                at += 4
            else:
                dx, dy = struct.unpack_from(">bb", self.data, at)
                at += 2
            scale = (1.0, 0.0, 0.0, 1.0)
            if flags & 8:
                s = struct.unpack_from(">h", self.data, at)[0] / 16384
                scale = (s, 0.0, 0.0, s)
                at += 2
            elif flags & 0x40:
                sx, sy = (v / 16384 for v in struct.unpack_from(">hh", self.data, at))
                scale = (sx, 0.0, 0.0, sy)
                at += 4
            elif flags & 0x80:
                scale = tuple(v / 16384 for v in struct.unpack_from(">hhhh", self.data, at))
                at += 8
            for contour in self.contours(glyph, depth + 1):
                out.append([(x * scale[0] + y * scale[2] + dx, x * scale[1] + y * scale[3] + dy, on)
                            for x, y, on in contour])
            if not flags & 0x20:
                return out


def outline_edges(contours, scale, ox, oy):
    """Line segments of the outlines in pixels, y down, curves flattened."""
    edges = []
    for contour in contours:
        pts = [((x * scale) + ox, oy - (y * scale), on) for x, y, on in contour]
        if not pts:
            continue
        # Start on an on-curve point; two off points imply one between them.
        full = []
        for i, p in enumerate(pts):
            q = pts[(i + 1) % len(pts)]
            full.append(p)
            if not p[2] and not q[2]:
                full.append(((p[0] + q[0]) / 2, (p[1] + q[1]) / 2, True))
        start = next(i for i, p in enumerate(full) if p[2])
        full = full[start:] + full[:start]
        path = []
        i = 0
        while i < len(full):
            p = full[i]
            q = full[(i + 1) % len(full)]
            if q[2]:
                path.append((p[0], p[1]))
                i += 1
            else:
                r = full[(i + 2) % len(full)]
                for k in range(8):
                    t = k / 8
                    path.append(((1 - t) ** 2 * p[0] + 2 * t * (1 - t) * q[0] + t * t * r[0],
                                 (1 - t) ** 2 * p[1] + 2 * t * (1 - t) * q[1] + t * t * r[1]))
                i += 2
        for k in range(len(path)):
            edges.append((path[k], path[(k + 1) % len(path)]))
    return edges


def coverage(edges, width, height, samples=4):
    """Per pixel the share of `samples`² sample points inside (non-zero rule)."""
    grid = [[0] * width for _ in range(height)]
    for sy in range(height * samples):
        y = (sy + 0.5) / samples
        crossings = []
        for (x0, y0), (x1, y1) in edges:
            if (y0 <= y < y1) or (y1 <= y < y0):
                crossings.append((x0 + (y - y0) * (x1 - x0) / (y1 - y0), 1 if y1 > y0 else -1))
        if not crossings:
            continue
        crossings.sort()
        row = grid[int(y)]
        winding = 0
        for k in range(len(crossings) - 1):
            winding += crossings[k][1]
            if winding == 0:
                continue
            a, b = crossings[k][0], crossings[k + 1][0]
            first = max(0, int(math.ceil(a * samples - 0.5)))
            last = min(width * samples - 1, int(math.ceil(b * samples - 0.5)) - 1)
            for sx in range(first, last + 1):
                row[sx // samples] += 1
    return [[v / (samples * samples) for v in row] for row in grid]


def render_glyph(font, code, pixel_size, cell_height):
    """(advance in pixels, coverage rows of cell_height) of one character."""
    glyph = font.cmap.get(code, 0)
    scale = pixel_size / font.units
    advance = int(round(font.advance(glyph) * scale))
    baseline = int(round(font.ascender * scale))
    edges = outline_edges(font.contours(glyph), scale, 0.0, baseline)
    return advance, coverage(edges, max(advance, 1), cell_height)


def interface_font():
    """The TrueType factory's glyph pages and rectangles: one page of 256."""
    font = TrueType(os.path.join(FONT_DIR, "LiberationSans-Regular.ttf"))
    size = 15
    height = int(round((font.ascender - font.descender) * size / font.units))
    img = Image(256, 128, [(i, i, i) for i in range(256)])
    rects = [(0, 0, 0, 0)] * 256
    x, y = 0, 0
    for code in range(32, 127):
        advance, cells = render_glyph(font, code, size, height)
        if x + advance > 256:
            x, y = 0, y + height + 1
        for row in range(height):
            for col in range(advance):
                img.set(x + col, y + row, min(255, int(round(cells[row][col] * 255))))
        rects[code] = (x, y, advance, height)
        x += advance + 1
    text = "".join("%d %d %d %d\n" % r for r in rects)
    return img, text


def grid_font():
    """A glyph grid: cells 32 to 127 framed by index 255, glyphs inside."""
    font = TrueType(os.path.join(FONT_DIR, "LiberationMono-Bold.ttf"))
    size, cell_w, cell_h, per_row = 12, 8, 14, 28
    pal = [(0, 0, 0)] + ramp(cell_h, (255, 240, 120), (230, 120, 20))
    pal += [(0, 0, 0)] * (255 - len(pal)) + [(255, 0, 255)]
    img = Image(256, 64, pal)
    for cell in range(96):
        code = 32 + cell
        cx, cy = (cell % per_row) * (cell_w + 1), (cell // per_row) * (cell_h + 1)
        for i in range(cell_w + 2):
            img.set(cx + i, cy, 255)
            img.set(cx + i, cy + cell_h + 1, 255)
        for i in range(cell_h + 2):
            img.set(cx, cy + i, 255)
            img.set(cx + cell_w + 1, cy + i, 255)
        if code == 127:
            continue  # no glyph for DEL: an empty cell
        _, cells = render_glyph(font, code, size, cell_h)
        for row in range(cell_h):
            for col in range(min(cell_w, len(cells[row]))):
                if cells[row][col] >= 0.45:
                    img.set(cx + 1 + col, cy + 1 + row, 1 + row)
    return img


# ---------------------------------------------------------------- output

def write(path, data, written):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    written.append((path, len(data)))


def main():
    content = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "content")
    written = []
    for name, build in TEXTURES:
        write(os.path.join(content, "KitTextures", "Textures", name), pcx_bytes(build()), written)
    for name, build in ENGINE_ICONS:
        write(os.path.join(content, "Engine", "Textures", name), pcx_bytes(build()), written)
    for name, build, loop in SOUNDS:
        write(os.path.join(content, "KitSounds", "Sounds", name), wav_bytes(build(), loop), written)
    for name, build in MESHES:
        mesh, frames, _ = build()
        anim, data = mesh_files(mesh, frames)
        write(os.path.join(content, "KitModels", "Models", name + "_a.3d"), anim, written)
        write(os.path.join(content, "KitModels", "Models", name + "_d.3d"), data, written)
    page, rects = interface_font()
    # The TrueType factory reads its files from Fonts/ beside the class source.
    fonts = os.path.join(content, "KitFonts", "Classes", "Fonts")
    write(os.path.join(fonts, "Interface_0.pcx"), pcx_bytes(page), written)
    write(os.path.join(fonts, "Interface.txt"), rects.encode("ascii"), written)
    write(os.path.join(content, "KitFonts", "Fonts", "Grid.pcx"), pcx_bytes(grid_font()), written)
    total = sum(size for _, size in written)
    print("%d files, %d bytes" % (len(written), total))


if __name__ == "__main__":
    main()
