#!/usr/bin/python3
"""Builds one font of the user interface.

    make_fonts.py MANIFEST RESOURCE OUTPUT

The text glyphs come from the Debian font that the manifest names (DejaVu Sans), cut down to the
manifest's text ranges and renamed to the family the interface asks for; icon fonts also get the
icon outlines drawn below, at the manifest's code points.
"""
import json
import math
import sys

from fontTools import subset
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

# Icons are drawn on a 1000 x 1000 grid, y upwards; the grid's bottom sits this far below the
# baseline so that an icon is centred on capital letters of the text beside it.
GRID = 1000
GRID_DESCENT = 150


# A contour is a list of (x, y, on_curve); an off-curve point always stands alone between two
# on-curve points (one quadratic segment), and the first point is on the curve.

def _arc(cx, cy, r, start, end):
    """Quadratic segments from the angle start to end (degrees), without the starting point."""
    count = max(1, math.ceil(abs(end - start) / 45))
    step = math.radians(end - start) / count
    points = []
    for i in range(count):
        a0 = math.radians(start) + i * step
        a1 = a0 + step
        k = r / math.cos(step / 2)
        mid = (a0 + a1) / 2
        points.append((cx + k * math.cos(mid), cy + k * math.sin(mid), False))
        points.append((cx + r * math.cos(a1), cy + r * math.sin(a1), True))
    return points


def polygon(*corners):
    return [(x, y, True) for x, y in corners]


def rect(x0, y0, x1, y1):
    return polygon((x0, y0), (x0, y1), (x1, y1), (x1, y0))


def circle(cx, cy, r):
    return [(cx + r, cy, True)] + _arc(cx, cy, r, 0, 360)


def rounded_rect(x0, y0, x1, y1, r):
    return ([(x1 - r, y0, True)] + _arc(x1 - r, y0 + r, r, -90, 0)
            + [(x1, y1 - r, True)] + _arc(x1 - r, y1 - r, r, 0, 90)
            + [(x0 + r, y1, True)] + _arc(x0 + r, y1 - r, r, 90, 180)
            + [(x0, y0 + r, True)] + _arc(x0 + r, y0 + r, r, 180, 270))


# Each drawing answers (contour, is_hole) pairs. Filled parts may overlap one another; a hole lies
# inside exactly one filled part.

def draw_menu():
    return [(rounded_rect(100, y - 60, 900, y + 60, 60), False) for y in (220, 500, 780)]


def draw_trash():
    parts = [
        (rounded_rect(120, 770, 880, 850, 20), False),  # lid
        (rounded_rect(370, 830, 630, 950, 30), False),  # handle
        (rounded_rect(430, 850, 570, 900, 10), True),
        (polygon((170, 730), (830, 730), (770, 60), (230, 60)), False),  # bin
    ]
    parts += [(rounded_rect(x - 30, 170, x + 30, 630, 30), True) for x in (340, 500, 660)]
    return parts


def draw_cog():
    rim = []
    for tooth in range(8):
        centre = tooth * 45
        for angle, radius in ((centre - 17, 330), (centre - 10, 460), (centre + 10, 460), (centre + 17, 330)):
            rim.append((500 + radius * math.cos(math.radians(angle)),
                        500 + radius * math.sin(math.radians(angle)), True))
    return [(rim, False), (circle(500, 500, 150), True)]


def draw_pen():
    # A pencil writing towards the lower left, over a signature line.
    c = math.sqrt(0.5)

    def at(along, across):
        return (120 + (along - across) * c, 120 + (along + across) * c)

    return [
        (polygon(at(0, 0), at(200, -110), at(200, 110)), False),  # point
        (polygon(at(240, -110), at(760, -110), at(760, 110), at(240, 110)), False),  # body
        (polygon(at(800, -110), at(960, -110), at(960, 110), at(800, 110)), False),  # cap
        (rounded_rect(420, 80, 900, 130, 25), False),  # signature line
    ]


def draw_import():
    return [
        (polygon((80, 420), (180, 420), (180, 160), (820, 160), (820, 420), (920, 420),
                 (920, 60), (80, 60)), False),  # tray
        (rect(440, 470, 560, 940), False),  # arrow shaft
        (polygon((280, 500), (720, 500), (500, 230)), False),  # arrow head
    ]


def draw_id_card():
    return [
        (rounded_rect(30, 160, 970, 840, 90), False),
        (rounded_rect(100, 230, 900, 770, 40), True),
        (circle(310, 570, 95), False),  # holder's head
        (rounded_rect(180, 290, 440, 460, 70), False),  # holder's shoulders
        (rounded_rect(530, 590, 820, 640, 25), False),  # text lines
        (rounded_rect(530, 480, 820, 530, 25), False),
        (rounded_rect(530, 370, 740, 420, 25), False),
    ]


def draw_id_badge():
    return [
        (rounded_rect(190, 20, 810, 930, 80), False),
        (rounded_rect(250, 80, 750, 760, 30), True),
        (rounded_rect(420, 820, 580, 870, 25), True),  # clip slot
        (circle(500, 560, 105), False),
        (rounded_rect(340, 250, 660, 430, 80), False),
        (rounded_rect(360, 140, 640, 190, 25), False),  # name line
    ]


DRAWINGS = {
    "menu": draw_menu,
    "trash": draw_trash,
    "cog": draw_cog,
    "pen": draw_pen,
    "import": draw_import,
    "id_card": draw_id_card,
    "id_badge": draw_id_badge,
}


def _signed_area(points):
    return sum(x0 * y1 - x1 * y0
               for (x0, y0, _), (x1, y1, _) in zip(points, points[1:] + points[:1])) / 2


def _place(contour, scale, hole):
    """Scales onto the font's units, drops repeated points and turns the contour so that filled
    parts run clockwise and holes counter-clockwise (the TrueType non-zero rule)."""
    points = []
    for x, y, on in contour:
        p = (round(x * scale), round((y - GRID_DESCENT) * scale), on)
        if not points or p[:2] != points[-1][:2]:
            points.append(p)
    while len(points) > 1 and points[-1][:2] == points[0][:2]:
        points.pop()
    if (_signed_area(points) > 0) != hole:
        points = [points[0]] + points[:0:-1]
    return points


def _draw(pen, points):
    pen.moveTo(points[0][:2])
    i = 1
    while i < len(points):
        x, y, on = points[i]
        if on:
            pen.lineTo((x, y))
            i += 1
        else:
            pen.qCurveTo((x, y), points[(i + 1) % len(points)][:2])
            i += 2
    pen.closePath()


def icon_glyph(drawing, scale):
    pen = TTGlyphPen(None)
    for contour, hole in DRAWINGS[drawing]():
        _draw(pen, _place(contour, scale, hole))
    return pen.glyph()


def _ranges(texts):
    codes = set()
    for text in texts:
        first, _, last = text.partition("-")
        codes.update(range(int(first, 16), int(last or first, 16) + 1))
    return codes


def text_base(path, codes):
    options = subset.Options()
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.name_legacy = True
    options.layout_features = ["*"]
    options.glyph_names = True
    options.notdef_outline = True
    options.hinting = False
    options.drop_tables += ["FFTM", "MATH"]
    font = TTFont(path)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=codes)
    subsetter.subset(font)
    # Per-glyph device tables would no longer match once glyphs are added.
    for tag in ("hdmx", "LTSH", "VDMX"):
        if tag in font:
            del font[tag]
    return font


def add_icons(font, icons):
    glyf = font["glyf"]
    scale = font["head"].unitsPerEm / GRID
    order = font.getGlyphOrder()
    for icon in icons:
        code = int(icon["codepoint"], 16)
        name = "uni%04X" % code
        glyph = icon_glyph(icon["drawing"], scale)
        order.append(name)
        font.setGlyphOrder(order)
        glyf.glyphOrder = order
        glyf.glyphs[name] = glyph
        glyph.recalcBounds(glyf)
        font["hmtx"][name] = (round(GRID * scale), glyph.xMin)
        for table in font["cmap"].tables:
            if table.isUnicode():
                table.cmap[code] = name


def rename(font, family, base_name, with_icons):
    names = font["name"]
    version = names.getDebugName(5) or ""
    ps_name = "".join(ch for ch in family if ch.isalnum()) + "-Regular"
    names.names = [n for n in names.names if n.nameID in (0, 13, 14)]
    for name_id, text in (
            (1, family),
            (2, "Regular"),
            (3, "Osmirandel: " + ps_name),
            (4, family + " Regular"),
            (5, "Version 1.0; made for Osmirandel from %s (%s)" % (base_name, version)),
            (6, ps_name),
            (10, "Made for Osmirandel from %s, renamed%s." % (base_name, " and with icons added" if with_icons else ""))):
        names.setName(text, name_id, 3, 1, 0x409)
        names.setName(text, name_id, 1, 0, 0)
    return ps_name


def to_cff(font, ps_name, family):
    """Turns the TrueType outlines into CFF ones (an .otf file proper)."""
    order = font.getGlyphOrder()
    glyphs = font.getGlyphSet()
    char_strings = {}
    for name in order:
        pen = T2CharStringPen(glyphs[name].width, glyphs)
        glyphs[name].draw(pen)
        char_strings[name] = pen.getCharString()
    for tag in ("glyf", "loca", "gasp"):
        if tag in font:
            del font[tag]
    builder = FontBuilder(font=font)
    builder.setupCFF(ps_name, {
        "FullName": family + " Regular",
        "FamilyName": family,
        "Weight": "Regular",
        "Notice": font["name"].getDebugName(0) or "",
    }, char_strings, {})
    builder.setupMaxp()
    font["post"].formatType = 3.0
    cff = font["CFF "].cff
    strings = cff[cff.fontNames[0]].CharStrings
    for name in order:
        bounds = strings[name].calcBounds(strings)
        width = font["hmtx"][name][0]
        font["hmtx"][name] = (width, round(bounds[0]) if bounds else 0)


def build(manifest, resource, output):
    entry = next(f for f in manifest["fonts"] if f["resource"] == resource)
    codes = _ranges(manifest["text"])
    font = text_base(manifest["base_font"], codes)
    base_name = font["name"].getDebugName(4) or manifest["base_font"]
    if entry["icons"]:
        add_icons(font, manifest["icons"])
    ps_name = rename(font, entry["family"], base_name, entry["icons"])
    if entry["outlines"] == "cff":
        to_cff(font, ps_name, entry["family"])
    os2 = font["OS/2"]
    mapped = font.getBestCmap()
    os2.usFirstCharIndex = min(mapped)
    os2.usLastCharIndex = min(max(mapped), 0xFFFF)
    os2.recalcUnicodeRanges(font)
    font.save(output)


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: make_fonts.py MANIFEST RESOURCE OUTPUT")
    with open(argv[1], encoding="utf-8") as f:
        manifest = json.load(f)
    build(manifest, argv[2], argv[3])


if __name__ == "__main__":
    main(sys.argv)
