#!/usr/bin/env python3
"""Writes the T3D sources of the game's maps, content/Maps/Entry.t3d and
content/Maps/Sample.t3d, from the room layout below. Deterministic: the same
script writes the same bytes. The build turns the sources into maps
(tools/maps/map_build.cpp); run this again after changing the layout.

    python3 tools/maps/make_maps.py [content directory]
"""

import os
import sys

# Poly flags the map uses.
FAKE_BACKDROP = 0x80
UNLIT = 0x400000

# Whether the polygons name the kit's textures (the KitTextures package).
KIT_TEXTURES = True
# Whether the maps hold the kit's game and pickups (the Kit package).
KIT_CLASSES = True

# Surface textures of the kit, by the part of a room they cover.
TEXTURES = {
    "wall": "Brick",
    "floor": "Tiles",
    "ceiling": "Panel",
    "trim": "Metal",
    "sky": "Clouds",
    "grate": "Grate",
    "glow": "Glow0",
}


def number(value):
    return "%+013.6f" % value


def vector(v):
    return ",".join(number(c) for c in v)


# Added to every place of the map being written: the layouts below are drawn
# in their own coordinates, and the map's origin is put in open air above a
# floor, where a game that spawns its players at its own place puts them.
OFFSET = (0, 0, 0)


def location(v):
    return "(X=%g,Y=%g,Z=%g)" % tuple(a + b for a, b in zip(v, OFFSET))


class Map:
    def __init__(self):
        self.lines = ["Begin Map"]
        self.counts = {}

    def name(self, cls):
        index = self.counts.get(cls, 0)
        self.counts[cls] = index + 1
        return "%s%d" % (cls, index)

    def actor(self, cls, properties, polygons=None, name=None):
        name = name or self.name(cls)
        self.lines.append("Begin Actor Class=%s Name=%s" % (cls, name))
        if polygons is not None:
            self.lines.append("    Begin Brush Name=%s" % self.name("Model"))
            self.lines.append("       Begin PolyList")
            for texture, flags, points, axis_u, axis_v in polygons:
                header = "          Begin Polygon"
                if texture and KIT_TEXTURES:
                    header += " Texture=KitTextures." + texture
                if flags:
                    header += " Flags=%d" % flags
                self.lines.append(header)
                self.lines.append("             Origin   " + vector(points[0]))
                self.lines.append("             TextureU " + vector(axis_u))
                self.lines.append("             TextureV " + vector(axis_v))
                for point in points:
                    self.lines.append("             Vertex   " + vector(point))
                self.lines.append("          End Polygon")
            self.lines.append("       End PolyList")
            self.lines.append("    End Brush")
        for key, value in properties:
            self.lines.append("    %s=%s" % (key, value))
        self.lines.append("End Actor")
        return name

    def text(self):
        return "\r\n".join(self.lines + ["End Map", ""])


def axes(normal):
    """Texture axes of a face: walls run along the floor with V pointing
    down, floors and ceilings take the world's X and Y."""
    if normal[2] != 0:
        return (1, 0, 0), (0, 1, 0)
    if normal[0] != 0:
        return (0, 1, 0), (0, 0, -1)
    return (1, 0, 0), (0, 0, -1)


def box_faces(size, textures, flags=None):
    """The six faces of a box of the size around the origin, wound so that
    their normals point out (counter-clockwise seen from outside). `textures`
    names the texture of the sides, the top and the bottom."""
    flags = flags or {}
    x, y, z = (s / 2 for s in size)
    faces = [
        ("side", (-1, 0, 0), [(-x, -y, -z), (-x, -y, z), (-x, y, z), (-x, y, -z)]),
        ("side", (0, 1, 0), [(-x, y, -z), (-x, y, z), (x, y, z), (x, y, -z)]),
        ("side", (1, 0, 0), [(x, y, -z), (x, y, z), (x, -y, z), (x, -y, -z)]),
        ("side", (0, -1, 0), [(x, -y, -z), (x, -y, z), (-x, -y, z), (-x, -y, -z)]),
        ("top", (0, 0, 1), [(-x, y, z), (-x, -y, z), (x, -y, z), (x, y, z)]),
        ("bottom", (0, 0, -1), [(-x, -y, -z), (-x, y, -z), (x, y, -z), (x, -y, -z)]),
    ]
    polygons = []
    for part, normal, points in faces:
        u, v = axes(normal)
        polygons.append((textures.get(part), flags.get(part, 0), points, u, v))
    return polygons


def linear_stair(width, step_length, step_height, steps):
    """The faces of the editor's linear stair builder (first step 0): steps
    rising along +Y, centred on the origin."""
    x0 = -(width // 2)
    x1 = x0 + width
    front = -(step_length * steps) // 2
    height = step_height * steps
    zb = -(height // 2)
    first_tread = -height // 2

    def y(k):
        return front + k * step_length

    def t(k):
        return first_tread + k * step_height

    def lo(k):
        return zb if k == 1 else t(k - 1)

    wall, floor = TEXTURES["trim"], TEXTURES["floor"]
    faces = []
    for k in range(1, steps + 1):
        faces.append((wall, (0, -1, 0), [(x1, y(k - 1), lo(k)), (x1, y(k - 1), t(k)), (x0, y(k - 1), t(k)),
                                         (x0, y(k - 1), lo(k))]))
        faces.append((floor, (0, 0, 1), [(x1, y(k - 1), t(k)), (x1, y(k), t(k)), (x0, y(k), t(k)),
                                         (x0, y(k - 1), t(k))]))
    faces.append((wall, (0, 1, 0), [(x0, y(steps), zb), (x0, y(steps), t(steps)), (x1, y(steps), t(steps)),
                                    (x1, y(steps), zb)]))
    faces.append((floor, (0, 0, -1), [(x0, y(steps), zb), (x1, y(steps), zb), (x1, y(0), zb), (x0, y(0), zb)]))
    for k in range(1, steps + 1):
        faces.append((wall, (-1, 0, 0), [(x0, y(k - 1), lo(k)), (x0, y(k - 1), t(k)), (x0, y(steps), t(k)),
                                         (x0, y(steps), lo(k))]))
    for k in range(1, steps + 1):
        faces.append((wall, (1, 0, 0), [(x1, y(steps), lo(k)), (x1, y(steps), t(k)), (x1, y(k - 1), t(k)),
                                        (x1, y(k - 1), lo(k))]))
    polygons = []
    for texture, normal, points in faces:
        u, v = axes(normal)
        polygons.append((texture, 0, points, u, v))
    return polygons, height


def centre_and_size(low, high):
    return tuple((a + b) / 2 for a, b in zip(low, high)), tuple(b - a for a, b in zip(low, high))


def room(m, low, high, textures=None, flags=None):
    """Space carved out of the solid world between the two corners."""
    textures = textures or {"side": TEXTURES["wall"], "top": TEXTURES["ceiling"], "bottom": TEXTURES["floor"]}
    centre, size = centre_and_size(low, high)
    return m.actor("Brush", [("CsgOper", "CSG_Subtract"), ("Location", location(centre))],
                   box_faces(size, textures, flags))


def block(m, low, high, texture):
    """Solid put back into carved space."""
    centre, size = centre_and_size(low, high)
    return m.actor("Brush", [("CsgOper", "CSG_Add"), ("Location", location(centre))],
                   box_faces(size, {"side": texture, "top": texture, "bottom": texture}))


def light(m, at, *extra):
    return m.actor("Light", [("Location", location(at))] + list(extra))


def start(m, at, yaw):
    return m.actor("PlayerStart", [("Location", location(at)), ("Rotation", "(Yaw=%d)" % yaw)])


def level_info(m, title, game, extra=()):
    """The level's info and the builder brush, the first two actors of a map
    (the import takes the first Brush of the text for the builder brush)."""
    properties = [("Title", '"%s"' % title), ("AmbientBrightness", "12"), ("AmbientSaturation", "255")]
    if game:
        properties.append(("DefaultGameType", "Class'%s'" % game))
    m.actor("LevelInfo", properties + list(extra), name="LevelInfo0")
    m.actor("Brush", [("CsgOper", "CSG_Active")], box_faces((256, 256, 256), {}))


def entry():
    """A small lit room: where the game starts without a map and goes back
    to after a lost connection."""
    m = Map()
    level_info(m, "Entry", None)
    room(m, (-384, -384, 0), (384, 384, 256))
    # A lit band of trim around the walls.
    light(m, (-192, 0, 192))
    light(m, (192, 0, 192), ("LightHue", "32"), ("LightSaturation", "192"))
    start(m, (0, -256, 64), 16384)
    m.actor("PathNode", [("Location", location((0, 0, 48)))])
    return m.text()


# The Sample map: three rooms of different heights. The hall (A) is low, the
# tall room (B) lies 128 higher up a corridor of stairs, and a gallery (C)
# above B's floor is reached by a lift. A door closes a store room off B and
# a skylight in B's ceiling looks into the sky zone.
GAME = "Kit.KitGame" if KIT_CLASSES else "Gorvane.DeathMatchPlus"


def sample():
    m = Map()
    level_info(m, "Sample", GAME, [("SkyZone", "SkyZoneInfo'SkyZoneInfo0'")])

    # Hall A: 1024 x 768, 320 high, floor at 0.
    room(m, (-512, -1280, 0), (512, -512, 320))
    # Corridor from A to B, 256 wide, with eight steps of 16 up to B's floor.
    room(m, (-128, -512, 0), (128, 128, 384))
    stair, rise = linear_stair(256, 64, 16, 8)
    m.actor("Brush", [("CsgOper", "CSG_Add"), ("Location", location((0, -128, rise / 2)))], stair)
    # Tall room B: 1024 x 1024, 512 high, floor at 128.
    room(m, (-512, 128, 128), (512, 1152, 640))
    # A glowing pillar in B: the kit's animated texture.
    block(m, (-352, 544, 128), (-288, 608, 640), TEXTURES["glow"])
    # Skylight: a well in B's ceiling whose top opens onto the sky.
    room(m, (-128, 512, 640), (128, 768, 704),
         {"side": TEXTURES["trim"], "top": TEXTURES["sky"], "bottom": TEXTURES["ceiling"]},
         {"top": FAKE_BACKDROP})
    # Store room west of B behind a door: doorway and room.
    room(m, (-640, 768, 128), (-512, 896, 320))
    room(m, (-1024, 640, 128), (-640, 1024, 384))
    # Gallery C east of B, floor at 384, 192 high, through an opening in B's wall.
    room(m, (512, 512, 384), (640, 768, 576))
    room(m, (640, 384, 384), (1408, 896, 576))
    # The lift's pit in B's floor by the opening: the platform's top is flush.
    room(m, (384, 512, 112), (512, 768, 128))
    # The sky zone: a closed box far away, unlit clouds all round.
    sky = TEXTURES["sky"]
    room(m, (-512, 4096, 2048), (512, 5120, 2560), {"side": sky, "top": sky, "bottom": sky},
         {"side": UNLIT, "top": UNLIT, "bottom": UNLIT})
    m.actor("SkyZoneInfo", [("Location", location((0, 4608, 2304)))], name="SkyZoneInfo0")

    # The door: a slab in the store room's doorway that slides up when a
    # player walks into it and closes again after a while.
    door_at = (-576, 832, 224)
    m.actor("Mover", [("Location", location(door_at)), ("BasePos", location(door_at)),
                      ("KeyPos(1)", "(X=0,Y=0,Z=184)"), ("MoveTime", "1.0"), ("StayOpenTime", "3.0"),
                      ("InitialState", "BumpOpenTimed"), ("OpeningSound", "Sound'KitSounds.Door'"),
                      ("ClosedSound", "Sound'KitSounds.Door'"), ("Tag", "StoreDoor")],
            box_faces((16, 128, 192), {"side": TEXTURES["trim"], "top": TEXTURES["trim"],
                                       "bottom": TEXTURES["trim"]}))
    # The lift: a platform in the pit that rises 256 to the gallery's floor
    # when a player steps on it, and comes down again after a while.
    lift_at = (448, 640, 120)
    m.actor("Mover", [("Location", location(lift_at)), ("BasePos", location(lift_at)),
                      ("KeyPos(1)", "(X=0,Y=0,Z=256)"), ("MoveTime", "2.0"), ("StayOpenTime", "2.0"),
                      ("InitialState", "StandOpenTimed"), ("OpeningSound", "Sound'KitSounds.Lift'"),
                      ("ClosingSound", "Sound'KitSounds.Lift'"), ("MoveAmbientSound", "Sound'KitSounds.Hum'"),
                      ("Tag", "GalleryLift")],
            box_faces((128, 256, 16), {"side": TEXTURES["trim"], "top": TEXTURES["grate"],
                                       "bottom": TEXTURES["trim"]}))
    m.actor("LiftCenter", [("Location", location((448, 640, 180))), ("LiftTag", "GalleryLift")])
    m.actor("LiftExit", [("Location", location((320, 640, 180))), ("LiftTag", "GalleryLift")])
    m.actor("LiftExit", [("Location", location((704, 640, 436))), ("LiftTag", "GalleryLift")])

    # Lights: steady white ones, a flickering one in the corridor, a blue one
    # in the gallery and a spot on B's floor.
    light(m, (-256, -896, 256))
    light(m, (256, -896, 256))
    light(m, (0, -256, 320), ("LightType", "LT_Flicker"), ("LightBrightness", "96"))
    light(m, (0, 384, 576), ("LightRadius", "48"))
    light(m, (0, 1024, 576), ("LightRadius", "48"))
    light(m, (1024, 640, 528), ("LightHue", "160"), ("LightSaturation", "64"), ("LightRadius", "40"))
    light(m, (256, 896, 600), ("LightEffect", "LE_Spotlight"), ("LightCone", "96"), ("LightBrightness", "160"),
          ("Rotation", "(Pitch=-16384)"))
    light(m, (-832, 832, 320), ("LightRadius", "32"))

    # No path nodes: the map build places them (the paths build) where the
    # starts, pickups and lift need them to reach each other.

    # Pickups: health in the hall, ammo in the tall room, weapons in the store
    # room and the gallery.
    if KIT_CLASSES:
        for cls, at in (("KitHealth", (-384, -1152, 24)), ("KitHealth", (384, -640, 24)),
                        ("KitAmmo", (384, 1024, 152)), ("KitAmmo", (-384, 256, 152)),
                        ("KitWeaponPickup", (-896, 832, 152)), ("KitWeaponPickup", (1280, 640, 408))):
            m.actor("Kit." + cls, [("Location", location(at))], name=m.name(cls))

    # Starts: two in the hall, two in the tall room.
    start(m, (-256, -1088, 64), 16384)
    start(m, (256, -1088, 64), 16384)
    start(m, (-256, 960, 192), -16384)
    start(m, (256, 320, 192), 16384)
    return m.text()


def main():
    content = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "content")
    maps = os.path.join(content, "Maps")
    os.makedirs(maps, exist_ok=True)
    global OFFSET
    for name, make, offset in (("Entry", entry, (0, 0, -64)), ("Sample", sample, (0, 896, -64))):
        OFFSET = offset
        text = make()
        with open(os.path.join(maps, name + ".t3d"), "w", newline="") as out:
            out.write(text)


if __name__ == "__main__":
    main()
