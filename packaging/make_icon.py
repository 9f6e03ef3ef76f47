#!/usr/bin/env python3
"""Draws the program's icon from packaging/trelvano.svg, at build time.

  make_icon.py trelvano.svg --ico Varkesh.ico     the Windows resource: one 32 x 32 image, 32 bits
  make_icon.py trelvano.svg --cpp icon_pixels.cpp  the Qt window's: the same pixels as RGBA bytes

Only the subset the picture uses is understood: <circle> and <path> made of M and circular A
commands, in <g> groups, with fill, stroke and stroke-width (inherited from the group). Each
pixel is the average of 8 x 8 samples, so edges are smooth. Anything else is an error, so the
picture cannot change into something this script would draw wrongly.
"""
import math
import re
import struct
import sys
import xml.etree.ElementTree as ET

SAMPLES = 8
SVG = '{http://www.w3.org/2000/svg}'


def colour(value):
    if value in (None, 'none'):
        return None
    match = re.fullmatch(r'#([0-9a-fA-F]{6})', value)
    if not match:
        sys.exit(f'make_icon: colour {value!r} is not #rrggbb')
    return tuple(int(match.group(1)[i:i + 2], 16) for i in (0, 2, 4))


def arc_centre(x1, y1, r, large, sweep, x2, y2):
    """Centre, start angle and signed extent of a circular arc (SVG endpoint parameterisation)."""
    mx, my = (x1 - x2) / 2, (y1 - y2) / 2
    d2 = mx * mx + my * my
    r = max(r, math.sqrt(d2))
    factor = math.sqrt(max(0.0, (r * r - d2) / d2))
    if large == sweep:
        factor = -factor
    cx = factor * my + (x1 + x2) / 2
    cy = -factor * mx + (y1 + y2) / 2
    start = math.atan2(y1 - cy, x1 - cx)
    extent = math.atan2(y2 - cy, x2 - cx) - start
    if sweep and extent < 0:
        extent += 2 * math.pi
    elif not sweep and extent > 0:
        extent -= 2 * math.pi
    return cx, cy, r, start, extent


def parse_path(d):
    tokens = re.findall(r'[MA]|-?[0-9.]+', d)
    arcs, i, x, y = [], 0, 0.0, 0.0
    while i < len(tokens):
        if tokens[i] == 'M':
            x, y = float(tokens[i + 1]), float(tokens[i + 2])
            i += 3
        elif tokens[i] == 'A':
            rx, ry, _, large, sweep, x2, y2 = map(float, tokens[i + 1:i + 8])
            if rx != ry:
                sys.exit('make_icon: only circular arcs are drawn')
            arcs.append(arc_centre(x, y, rx, int(large), int(sweep), x2, y2))
            x, y = x2, y2
            i += 8
        else:
            sys.exit(f'make_icon: path command {tokens[i]!r} is not drawn')
    return arcs


def shapes(element, style):
    """The picture's shapes in painting order, as inside(x, y) tests with their colours."""
    style = dict(style)
    for name in ('fill', 'stroke', 'stroke-width'):
        if element.get(name) is not None:
            style[name] = element.get(name)
    tag = element.tag.replace(SVG, '')
    if tag in ('svg', 'g'):
        for child in element:
            yield from shapes(child, style)
    elif tag == 'circle':
        cx, cy, r = (float(element.get(a)) for a in ('cx', 'cy', 'r'))
        fill = colour(style.get('fill', '#000000'))
        if fill:
            yield (lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r), fill
        if colour(style.get('stroke')):
            sys.exit('make_icon: a stroked circle is not drawn')
    elif tag == 'path':
        stroke = colour(style.get('stroke'))
        half = float(style.get('stroke-width', '1')) / 2
        if colour(style.get('fill', 'none')):
            sys.exit('make_icon: a filled path is not drawn')
        for cx, cy, r, start, extent in parse_path(element.get('d')):
            def on_arc(x, y, cx=cx, cy=cy, r=r, start=start, extent=extent):
                if abs(math.hypot(x - cx, y - cy) - r) > half:
                    return False
                turn = (math.atan2(y - cy, x - cx) - start) * (1 if extent >= 0 else -1)
                return turn % (2 * math.pi) <= abs(extent)
            if stroke:
                yield on_arc, stroke
    else:
        sys.exit(f'make_icon: element {tag!r} is not drawn')


def render(path):
    root = ET.parse(path).getroot()
    size = int(root.get('width'))
    if root.get('viewBox') != f'0 0 {size} {size}' or root.get('height') != str(size):
        sys.exit('make_icon: the picture must be square, its viewBox its size')
    drawn = list(shapes(root, {}))
    pixels = []  # rows top first, (r, g, b, a)
    for py in range(size):
        for px in range(size):
            total = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x, y = px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES
                    found = None
                    for inside, fill in drawn:
                        if inside(x, y):
                            found = fill
                    if found:
                        total = [total[0] + found[0], total[1] + found[1], total[2] + found[2],
                                 total[3] + 1]
            covered = total[3]
            if covered == 0:
                pixels.append((0, 0, 0, 0))
            else:
                pixels.append((round(total[0] / covered), round(total[1] / covered),
                               round(total[2] / covered),
                               round(255 * covered / (SAMPLES * SAMPLES))))
    return size, pixels


def write_ico(size, pixels, out):
    rows = [pixels[y * size:(y + 1) * size] for y in range(size)]
    colour_bytes = b''.join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # the alpha channel decides; the mask hides nothing
    header = struct.pack('<IiiHHIIiiII', 40, size, 2 * size, 1, 32, 0,
                         len(colour_bytes) + len(mask), 0, 0, 0, 0)
    image = header + colour_bytes + mask
    directory = struct.pack('<HHH', 0, 1, 1) + struct.pack(
        '<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(image), 6 + 16)
    with open(out, 'wb') as f:
        f.write(directory + image)


def write_cpp(size, pixels, out):
    data = ','.join(str(v) for p in pixels for v in p)
    with open(out, 'w') as f:
        f.write('// Generated by packaging/make_icon.py from packaging/trelvano.svg.\n'
                '#include "framework/linux/qt/qt_window.h"\n\n'
                f'const int framework::kMainIconSize = {size};\n'
                f'const unsigned char framework::kMainIconPixels[{size * size * 4}] = {{{data}}};\n')


def main():
    args = sys.argv[1:]
    if len(args) != 3 or args[1] not in ('--ico', '--cpp'):
        sys.exit(__doc__)
    size, pixels = render(args[0])
    (write_ico if args[1] == '--ico' else write_cpp)(size, pixels, args[2])


if __name__ == '__main__':
    main()
