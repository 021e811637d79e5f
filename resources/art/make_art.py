#!/usr/bin/python3
"""Draws the plug-in window's artwork and writes it into resources/.

    /usr/bin/python3 resources/art/make_art.py [--mockup PATH] [--check]

Writes the nine SVG icons (text with CRLF line ends, 35 x 35 units except the
33 x 33 record-off icon, one unit a pixel), background.png (2000 x 1280: the
1000 x 640 window at twice its resolution) and logo.png (520 x 520, the logo mark
alone). Text is drawn from the glyph outlines of the Montserrat TrueType files that
the build makes (converted here the same way, from the npm package's WOFF files), so
the pictures do not depend on the fonts of the machine; the grain is seeded, so every
run writes the same bytes.
--mockup also writes a throwaway picture of the background with the translucent
fills that the window paints over it, to judge contrast. --check writes nothing into
resources/ and fails when the files there are not what the drawing makes.

Needs python3-cairo, python3-numpy and python3-fonttools.
"""

import argparse
import math
import pathlib
import subprocess
import sys
import tempfile

import cairo
import numpy as np
from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont

import woff_to_ttf

HERE = pathlib.Path(__file__).resolve().parent
RESOURCES = HERE.parent
REPO = RESOURCES.parent
WOFF_DIR = REPO / "node_modules" / "@fontsource" / "montserrat" / "files"

# The editor's palette, as (red, green, blue, alpha) in 0..1.
def argb(value: int) -> tuple:
    return (((value >> 16) & 255) / 255, ((value >> 8) & 255) / 255, (value & 255) / 255, ((value >> 24) & 255) / 255)


BLACK = argb(0xFF0E0E0E)
WHITE_SOLID = argb(0xFFFFFDF6)
WHITE_70 = argb(0xB2FFFDF6)
BLACK_35 = argb(0x59000000)
INK = "#0E0E0E"
RECORD_RED = "#F44434"

WINDOW_WIDTH, WINDOW_HEIGHT = 1000, 640
BACKGROUND_SCALE = 2
LOGO_SIZE = 520
GRAIN_STRENGTH = 2.0  # in 8-bit levels


# ---------------------------------------------------------------------------------------------
# Icons. Coordinates are pixels of the button; strokes two pixels wide run along whole-pixel
# lines and one pixel wide along half-pixel lines, so the edges fall on the pixel grid.

def svg(width: int, height: int, body: list[str]) -> str:
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" viewBox="0 0 {width} {height}">',
    ]
    lines += ["  " + element for element in body]
    lines.append("</svg>")
    return "\r\n".join(lines) + "\r\n"


def stroke(width: float = 2) -> str:
    return f'fill="none" stroke="{INK}" stroke-width="{width:g}" stroke-linecap="round" stroke-linejoin="round"'


def play_icon() -> str:
    # A right-pointing triangle, its centre of area on the button's centre.
    return svg(35, 35, [f'<path d="M13 10 L25 17.5 L13 25 Z" fill="{INK}" stroke="{INK}" stroke-width="2" stroke-linejoin="round"/>'])


def pause_icon() -> str:
    return svg(35, 35, [
        f'<rect x="12" y="10" width="4" height="15" rx="1" fill="{INK}"/>',
        f'<rect x="19" y="10" width="4" height="15" rx="1" fill="{INK}"/>',
    ])


def back_icon() -> str:
    # A bar and a left-pointing triangle: back to the start.
    return svg(35, 35, [
        f'<rect x="11" y="10" width="3" height="15" rx="1" fill="{INK}"/>',
        f'<path d="M24 11 L17 17.5 L24 24 Z" fill="{INK}" stroke="{INK}" stroke-width="2" stroke-linejoin="round"/>',
    ])


def delete_icon() -> str:
    # A bin: lid with handle, body with two ribs.
    return svg(35, 35, [
        f'<path d="M10 12 H25" {stroke()}/>',
        f'<path d="M15 11 V9 H20 V11" {stroke()}/>',
        f'<path d="M12 13 V24 Q12 26 14 26 H21 Q23 26 23 24 V13" {stroke()}/>',
        f'<path d="M15.5 16 V23 M19.5 16 V23" {stroke(1)}/>',
    ])


def record_icon(size: int, centre_fill: str) -> str:
    # A ring with a filled dot. The ring's centre sits at (17.5, 17.5) in both sizes, the
    # centre of a 35 x 35 button, so the symbol does not move when the images swap.
    return svg(size, size, [
        f'<circle cx="17.5" cy="17.5" r="9" {stroke()}/>',
        f'<circle cx="17.5" cy="17.5" r="5" fill="{centre_fill}"/>',
    ])


def centre_symbol() -> list[str]:
    # A playhead (one-pixel line under a small head) held between two inward arrows.
    return [
        f'<path d="M17.5 13 V26" {stroke(1)}/>',
        f'<path d="M14 9.5 H21 L17.5 14 Z" fill="{INK}" stroke="{INK}" stroke-width="1" stroke-linejoin="round"/>',
        f'<path d="M7 18 H13 M10 15 L13 18 L10 21" {stroke()}/>',
        f'<path d="M28 18 H22 M25 15 L22 18 L25 21" {stroke()}/>',
    ]


def centre_off_icon() -> str:
    return svg(35, 35, centre_symbol())


def centre_on_icon() -> str:
    frame = f'<rect x="3.5" y="4.5" width="28" height="26" rx="6" fill="{INK}" fill-opacity="0.08" stroke="{INK}" stroke-width="1"/>'
    return svg(35, 35, [frame] + centre_symbol())


def settings_icon() -> str:
    # A gear with eight teeth around a hole.
    centre, outer, inner, teeth = 17.5, 10.5, 7.5, 8
    points = []
    for tooth in range(teeth):
        base = tooth * 2 * math.pi / teeth
        for angle, radius in ((-0.22, inner), (-0.13, outer), (0.13, outer), (0.22, inner)):
            a = base + angle * 2 * math.pi / teeth * 2
            points.append((centre + radius * math.cos(a), centre + radius * math.sin(a)))
    d = "M" + " L".join(f"{x:.2f} {y:.2f}" for x, y in points) + " Z"
    return svg(35, 35, [
        f'<path d="{d}" {stroke(1.6)}/>',
        f'<circle cx="17.5" cy="17.5" r="3.5" {stroke(1.6)}/>',
    ])


ICONS = {
    "back.svg": back_icon,
    "center_off.svg": centre_off_icon,
    "center_on.svg": centre_on_icon,
    "deleteicon.svg": delete_icon,
    "pause.svg": pause_icon,
    "play.svg": play_icon,
    "recordingoff.svg": lambda: record_icon(33, INK),
    "recordingon.svg": lambda: record_icon(35, RECORD_RED),
    "settings.svg": settings_icon,
}


# ---------------------------------------------------------------------------------------------
# Text from glyph outlines.

class CairoPen(BasePen):
    """Draws glyph outlines (font units, y up) into a cairo path at a scale and an origin."""

    def __init__(self, glyph_set, context: cairo.Context, scale: float, x: float, baseline: float):
        super().__init__(glyph_set)
        self.context, self.scale, self.x, self.baseline = context, scale, x, baseline

    def point(self, p):
        return self.x + p[0] * self.scale, self.baseline - p[1] * self.scale

    def _moveTo(self, p):
        self.context.move_to(*self.point(p))

    def _lineTo(self, p):
        self.context.line_to(*self.point(p))

    def _curveToOne(self, p1, p2, p3):
        self.context.curve_to(*self.point(p1), *self.point(p2), *self.point(p3))

    def _closePath(self):
        self.context.close_path()


class Face:
    """One TrueType face: glyph outlines, advances and pair kerning."""

    def __init__(self, path: pathlib.Path):
        self.font = TTFont(str(path))
        self.glyphs = self.font.getGlyphSet()
        self.cmap = self.font.getBestCmap()
        self.units = self.font["head"].unitsPerEm
        self.cap_height = self.font["OS/2"].sCapHeight
        self.kerning = self._pair_kerning()

    def _pair_kerning(self) -> dict:
        pairs: dict = {}
        gpos = self.font["GPOS"].table
        kern_lookups = set()
        for record in gpos.FeatureList.FeatureRecord:
            if record.FeatureTag == "kern":
                kern_lookups.update(record.Feature.LookupListIndex)
        for index in sorted(kern_lookups):
            for subtable in gpos.LookupList.Lookup[index].SubTable:
                if subtable.LookupType == 9:
                    subtable = subtable.ExtSubTable
                if getattr(subtable, "LookupType", 2) != 2:
                    continue
                self._add_pairs(subtable, pairs)
        return pairs

    @staticmethod
    def _add_pairs(subtable, pairs: dict) -> None:
        firsts = subtable.Coverage.glyphs
        if subtable.Format == 1:
            for first, pair_set in zip(firsts, subtable.PairSet):
                for record in pair_set.PairValueRecord:
                    value = record.Value1.XAdvance if record.Value1 is not None else 0
                    pairs.setdefault((first, record.SecondGlyph), value or 0)
        elif subtable.Format == 2:
            class1 = subtable.ClassDef1.classDefs
            class2 = subtable.ClassDef2.classDefs
            seconds: dict = {}
            for glyph, cls in class2.items():
                seconds.setdefault(cls, []).append(glyph)
            for first in firsts:
                row = subtable.Class1Record[class1.get(first, 0)]
                for cls, record in enumerate(row.Class2Record):
                    value = record.Value1.XAdvance if record.Value1 is not None else 0
                    if not value:
                        continue
                    for second in seconds.get(cls, []):
                        pairs.setdefault((first, second), value)

    def layout(self, text: str, size: float, tracking: float = 0.0) -> list:
        """Glyph names and x positions (pixels) for text at a font size; tracking in em."""
        scale = size / self.units
        names = [self.cmap[ord(c)] for c in text]
        placed, x = [], 0.0
        for i, name in enumerate(names):
            placed.append((name, x))
            x += self.glyphs[name].width * scale + tracking * size
            if i + 1 < len(names):
                x += self.kerning.get((name, names[i + 1]), 0) * scale
        width = x - tracking * size if names else 0.0
        return placed, width

    def draw(self, context: cairo.Context, text: str, size: float, x: float, baseline: float, tracking: float = 0.0) -> float:
        """Adds the outlines of text to the context's path; returns the text's width."""
        placed, width = self.layout(text, size, tracking)
        scale = size / self.units
        for name, offset in placed:
            self.glyphs[name].draw(CairoPen(self.glyphs, context, scale, x + offset, baseline))
        return width


# ---------------------------------------------------------------------------------------------
# Drawing helpers (window coordinates; the context is scaled for the picture's resolution).

def rounded_rectangle(context: cairo.Context, x: float, y: float, w: float, h: float, r: float) -> None:
    context.new_sub_path()
    context.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    context.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    context.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    context.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    context.close_path()


def set_colour(context: cairo.Context, colour: tuple, alpha: float | None = None) -> None:
    r, g, b, a = colour
    context.set_source_rgba(r, g, b, a if alpha is None else alpha)


def draw_logo_mark(context: cairo.Context, x: float, y: float, size: float) -> None:
    """The mark: in an ink rounded square, a sound wave that settles into piano-roll notes."""
    u = size / 100.0
    context.save()
    context.translate(x, y)
    context.scale(u, u)

    rounded_rectangle(context, 0, 0, 100, 100, 23)
    set_colour(context, BLACK)
    context.fill()

    # The wave: a burst that swells and dies away along the middle line...
    context.set_line_cap(cairo.LINE_CAP_ROUND)
    context.set_line_join(cairo.LINE_JOIN_ROUND)
    set_colour(context, WHITE_SOLID)
    context.set_line_width(5.5)
    start, end, middle = 17.0, 55.0, 50.0
    steps = 240
    for i in range(steps + 1):
        t = i / steps
        envelope = 26.0 * math.sin(math.pi * t) ** 1.4 * (1.0 - 0.35 * t)
        px = start + (end - start) * t
        py = middle - envelope * math.sin(t * 2.5 * 2 * math.pi)
        if i == 0:
            context.move_to(px, py)
        else:
            context.line_to(px, py)
    # ... and runs on as the middle note of a piano roll.
    context.line_to(83, middle)
    context.stroke()

    # Two more notes, above and below, where the wave has settled.
    context.set_line_width(8.0)
    for top, left, right in ((29.0, 62.0, 83.0), (71.0, 58.0, 72.0)):
        context.move_to(left, top)
        context.line_to(right, top)
        context.stroke()
    context.restore()


def grain(width: int, height: int, cell: int, seed: int, strength: float) -> np.ndarray:
    """Seeded monochrome noise in -strength..strength, constant over cells of cell x cell pixels."""
    rng = np.random.default_rng(seed)
    noise = (rng.random((height // cell, width // cell), dtype=np.float32) * 2.0 - 1.0) * strength
    return np.repeat(np.repeat(noise, cell, axis=0), cell, axis=1)


def surface_to_array(surface: cairo.ImageSurface) -> np.ndarray:
    surface.flush()
    data = np.ndarray((surface.get_height(), surface.get_stride() // 4, 4), dtype=np.uint8, buffer=surface.get_data())
    return data[:, : surface.get_width(), :]


def draw_backdrop(context: cairo.Context) -> None:
    """A warm diagonal wash: pastel apricot at the top left to pastel lilac at the bottom right."""
    gradient = cairo.LinearGradient(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT)
    gradient.add_color_stop_rgb(0.00, 0.992, 0.902, 0.827)  # apricot
    gradient.add_color_stop_rgb(0.45, 0.980, 0.918, 0.890)  # blush
    gradient.add_color_stop_rgb(1.00, 0.898, 0.878, 0.957)  # lilac
    context.set_source(gradient)
    context.paint()

    # A faint warm glow behind the header, a cooler one low on the right.
    for cx, cy, radius, colour in ((180, 40, 520, (1.0, 0.965, 0.90, 0.55)), (900, 640, 560, (0.86, 0.84, 0.96, 0.45))):
        glow = cairo.RadialGradient(cx, cy, 0, cx, cy, radius)
        glow.add_color_stop_rgba(0, *colour)
        glow.add_color_stop_rgba(1, colour[0], colour[1], colour[2], 0)
        context.set_source(glow)
        context.paint()


def draw_frame(context: cairo.Context, x: float, y: float, w: float, h: float) -> None:
    """A cream card with a hairline edge; the edge runs half a pixel inside, on the 1x pixel grid."""
    radius = 10
    rounded_rectangle(context, x, y, w, h, radius)
    set_colour(context, WHITE_70)
    context.fill()
    rounded_rectangle(context, x + 0.5, y + 0.5, w - 1, h - 1, radius - 0.5)
    set_colour(context, BLACK, 0.07)
    context.set_line_width(1)
    context.stroke()


def draw_header(context: cairo.Context, bold: Face, semi_bold: Face) -> None:
    # Logo mark and product name, top left, centred on the transport frame's middle line.
    mark_size = 44
    mark_x, mark_y = 29, 38
    draw_logo_mark(context, mark_x, mark_y, mark_size)

    name_size = 31
    name_x = mark_x + mark_size + 14
    cap = bold.cap_height * name_size / bold.units
    name_baseline = 44 + cap
    bold.draw(context, "TONESCRIBE", name_size, name_x, name_baseline, tracking=0.04)
    set_colour(context, BLACK)
    context.fill()

    tag_size = 9
    tag_cap = semi_bold.cap_height * tag_size / semi_bold.units
    tag_baseline = name_baseline + 8 + tag_cap
    semi_bold.draw(context, "AUDIO TO MIDI", tag_size, name_x + 1, tag_baseline, tracking=0.32)
    set_colour(context, BLACK, 0.62)
    context.fill()

    # Transport frame, with a divider between the record/clear pair and the playback group.
    draw_frame(context, 520, 33, 318, 55)
    context.move_to(653.5, 45)
    context.line_to(653.5, 76)
    set_colour(context, BLACK, 0.16)
    context.set_line_width(1)
    context.stroke()

    # Mute frame around the button and its caption.
    draw_frame(context, 929, 30, 52, 60)

    # Header divider.
    context.move_to(29, 102.5)
    context.line_to(970, 102.5)
    set_colour(context, BLACK, 0.14)
    context.set_line_width(1)
    context.stroke()


def draw_visualization_frame(context: cairo.Context) -> None:
    rounded_rectangle(context, 323.5, 115.5, 652, 501, 9)
    set_colour(context, BLACK, 0.12)
    context.set_line_width(1)
    context.stroke()


def render_background(fonts: pathlib.Path) -> cairo.ImageSurface:
    scale = BACKGROUND_SCALE
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, WINDOW_WIDTH * scale, WINDOW_HEIGHT * scale)
    context = cairo.Context(surface)
    context.scale(scale, scale)
    draw_backdrop(context)

    # Fine grain, one window pixel fine, over the wash only, so frames and text stay clean.
    pixels = surface_to_array(surface)
    noise = grain(surface.get_width(), surface.get_height(), cell=scale, seed=20251222, strength=GRAIN_STRENGTH)
    for channel in range(3):
        pixels[:, :, channel] = np.clip(pixels[:, :, channel].astype(np.float32) + noise + 0.5, 0, 255).astype(np.uint8)
    surface.mark_dirty()

    bold = Face(fonts / "Montserrat-Bold.ttf")
    semi_bold = Face(fonts / "Montserrat-SemiBold.ttf")
    draw_header(context, bold, semi_bold)
    draw_visualization_frame(context)
    surface.flush()
    return surface


def render_logo() -> cairo.ImageSurface:
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, LOGO_SIZE, LOGO_SIZE)
    context = cairo.Context(surface)
    margin = 20
    draw_logo_mark(context, margin, margin, LOGO_SIZE - 2 * margin)
    surface.flush()
    return surface


# Desktop icons (the hicolor theme's sizes) and the scalable one: the logo with the margin it
# has in logo.png, so a menu shows the same mark as the window's header.
DESKTOP_ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
DESKTOP = RESOURCES / "desktop"


def draw_desktop_icon(context: cairo.Context, size: float) -> None:
    margin = size * 20.0 / LOGO_SIZE
    draw_logo_mark(context, margin, margin, size - 2 * margin)


def render_desktop_icon(size: int) -> cairo.ImageSurface:
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size)
    draw_desktop_icon(cairo.Context(surface), size)
    surface.flush()
    return surface


def write_desktop_svg(path: pathlib.Path) -> None:
    surface = cairo.SVGSurface(str(path), 128, 128)
    surface.set_document_unit(cairo.SVGUnit.PX)
    draw_desktop_icon(cairo.Context(surface), 128)
    surface.finish()


def render_mockup(background: cairo.ImageSurface, fonts: pathlib.Path) -> cairo.ImageSurface:
    """The background at window size with the fills, icons and captions the window paints over it."""
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, WINDOW_WIDTH, WINDOW_HEIGHT)
    context = cairo.Context(surface)
    context.save()
    context.scale(1 / BACKGROUND_SCALE, 1 / BACKGROUND_SCALE)
    context.set_source_surface(background, 0, 0)
    context.paint()
    context.restore()

    bold = Face(fonts / "Montserrat-Bold.ttf")
    semi_bold = Face(fonts / "Montserrat-SemiBold.ttf")
    for x, y, w, h, title in ((29, 120, 274, 190, "TRANSCRIPTION"), (29, 334, 274, 133, "NOTE"), (29, 491, 274, 120, "RHYTHM")):
        rounded_rectangle(context, x, y, 17, 17, 4)
        set_colour(context, BLACK)
        context.fill()
        bold.draw(context, title, 18, x + 24, y + 8.5 + bold.cap_height * 18 / bold.units / 2)
        context.fill()
        rounded_rectangle(context, x, y + 24, w, h - 24, 5)
        set_colour(context, WHITE_70)
        context.fill()
        semi_bold.draw(context, "KEY  SCALE  SNAP", 10, x + 12, y + 44)
        set_colour(context, BLACK)
        context.fill()
    for x, y, w, h in ((378, 120, 592, 85), (378, 228, 592, 383)):
        context.rectangle(x, y, w, h)
        set_colour(context, BLACK_35)
        context.fill()
    context.rectangle(328, 228, 50, 383)
    set_colour(context, WHITE_SOLID)
    context.fill()
    context.rectangle(328, 215, 642, 13)
    set_colour(context, WHITE_70)
    context.fill()
    context.rectangle(943, 38, 24, 24)
    context.set_source_rgba(1, 1, 1, 0.2)
    context.fill()
    for i, word in enumerate(("MUTE", "OUT")):
        _, width = semi_bold.layout(word, 10)
        semi_bold.draw(context, word, 10, 954.5 - width / 2, 73 + i * 11)
    set_colour(context, BLACK)
    context.fill()
    for x, name in ((537, "recordingoff.svg"), (589, "deleteicon.svg"), (682, "back.svg"), (734, "play.svg"), (786, "center_off.svg")):
        draw_icon_preview(context, RESOURCES / name, x, 43)
    surface.flush()
    return surface


def draw_icon_preview(context: cairo.Context, path: pathlib.Path, x: float, y: float) -> None:
    """Rasterises an icon with rsvg-convert and paints it at (x, y), for the mock-up only."""
    with tempfile.NamedTemporaryFile(suffix=".png") as png:
        subprocess.run(["rsvg-convert", "-o", png.name, str(path)], check=True)
        icon = cairo.ImageSurface.create_from_png(png.name)
    context.set_source_surface(icon, x, y)
    context.paint()


def write_png(surface: cairo.ImageSurface, path: pathlib.Path) -> None:
    surface.write_to_png(str(path))


def pixels_of(path: pathlib.Path) -> np.ndarray:
    surface = cairo.ImageSurface.create_from_png(str(path))
    return surface_to_array(surface).astype(np.int16)


def differences(made: pathlib.Path, committed: pathlib.Path) -> list[str]:
    """Names of the files in made that differ from those in committed: SVG text byte for byte,
    PNG pixels beyond two levels (another cairo or zlib may round or compress differently)."""
    found = []
    for path in sorted(p for p in made.rglob("*") if p.is_file()):
        name = str(path.relative_to(made))
        other = committed / name
        if not other.exists():
            found.append(f"{name}: missing")
        elif path.suffix == ".svg":
            if path.read_bytes() != other.read_bytes():
                found.append(f"{name}: text differs")
        else:
            a, b = pixels_of(path), pixels_of(other)
            if a.shape != b.shape:
                found.append(f"{name}: size {b.shape[1]} x {b.shape[0]}, expected {a.shape[1]} x {a.shape[0]}")
            elif int(np.abs(a - b).max()) > 2:
                found.append(f"{name}: pixels differ by up to {int(np.abs(a - b).max())} levels")
    return found


def make_all(target: pathlib.Path, mockup: pathlib.Path | None) -> None:
    for name, make in ICONS.items():
        (target / name).write_bytes(make().encode("ascii"))

    with tempfile.TemporaryDirectory() as folder:
        fonts = pathlib.Path(folder)
        for weight, style in ((600, "SemiBold"), (700, "Bold")):
            woff_to_ttf.convert(str(WOFF_DIR / f"montserrat-latin-{weight}-normal.woff"), str(fonts / f"Montserrat-{style}.ttf"))
        background = render_background(fonts)
        write_png(background, target / "background.png")
        write_png(render_logo(), target / "logo.png")
        if mockup is not None:
            write_png(render_mockup(background, fonts), mockup)

    icons = target / "desktop"
    icons.mkdir(exist_ok=True)
    for size in DESKTOP_ICON_SIZES:
        write_png(render_desktop_icon(size), icons / f"tonescribe-{size}.png")
    write_desktop_svg(icons / "tonescribe.svg")


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--mockup", type=pathlib.Path, help="also write a contrast mock-up here")
    parser.add_argument("--check", action="store_true",
                        help="write nothing into resources/; fail when its files differ from what the drawing makes")
    args = parser.parse_args(argv)

    if not args.check:
        make_all(RESOURCES, args.mockup)
        return 0

    with tempfile.TemporaryDirectory() as folder:
        made = pathlib.Path(folder)
        make_all(made, args.mockup)
        found = differences(made, RESOURCES)
    for line in found:
        print(f"make_art: {line}; run resources/art/make_art.py and commit its output", file=sys.stderr)
    if not found:
        print(f"make_art: the {len(ICONS) + 3 + len(DESKTOP_ICON_SIZES)} files in resources/ match their drawing")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
