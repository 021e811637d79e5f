#!/usr/bin/python3
"""Converts WOFF fonts into plain TrueType files that every platform's font loader accepts.

Usage: woff_to_ttf.py IN.woff OUT.ttf [IN.woff OUT.ttf ...]

The glyph outlines, metrics and layout tables are kept as they are; only the container
changes. A weight whose legacy family name carries its style (for example
"Montserrat SemiBold" / "Regular") also gets the typographic family and style names
("Montserrat" / "SemiBold"), so that loaders which read those (FreeType, Core Text)
report the same family for every weight. The output is byte-for-byte reproducible: the
modification date stored in the file is kept, not set to the time of conversion.
Fails when a glyph the window draws is missing or has no outline.
"""

import sys

from fontTools.ttLib import TTFont

# Characters the window draws in these fonts; each must map to a glyph with an outline.
REQUIRED_CHARACTERS = (
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ" "abcdefghijklmnopqrstuvwxyz" "0123456789" ".:/-!#"
)

FAMILY_ID, STYLE_ID, TYPOGRAPHIC_FAMILY_ID, TYPOGRAPHIC_STYLE_ID = 1, 2, 16, 17
WINDOWS, UNICODE_BMP, ENGLISH_US = 3, 1, 0x409


def add_typographic_names(font: TTFont) -> None:
    names = font["name"]
    family = names.getDebugName(FAMILY_ID)
    if names.getName(TYPOGRAPHIC_FAMILY_ID, WINDOWS, UNICODE_BMP, ENGLISH_US) is not None:
        return
    base, _, style = family.partition(" ")
    if not style:
        return
    names.setName(base, TYPOGRAPHIC_FAMILY_ID, WINDOWS, UNICODE_BMP, ENGLISH_US)
    names.setName(style, TYPOGRAPHIC_STYLE_ID, WINDOWS, UNICODE_BMP, ENGLISH_US)


def check_outlines(font: TTFont, path: str) -> None:
    cmap = font.getBestCmap()
    glyphs = font["glyf"]
    for character in REQUIRED_CHARACTERS:
        name = cmap.get(ord(character))
        if name is None:
            raise SystemExit(f"{path}: no glyph for {character!r}")
        glyph = glyphs[name]
        if glyph.numberOfContours == 0:
            raise SystemExit(f"{path}: the glyph for {character!r} has no outline")


def convert(source: str, target: str) -> None:
    font = TTFont(source, recalcTimestamp=False)
    check_outlines(font, source)
    add_typographic_names(font)
    font.flavor = None
    font.save(target, reorderTables=True)


def main(argv: list[str]) -> int:
    if len(argv) < 2 or len(argv) % 2 != 0:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    for source, target in zip(argv[0::2], argv[1::2]):
        convert(source, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
