#!/usr/bin/env python3
"""Writes the example files of examples/ (Python 3 standard library only).

Coordinates are in pixels, as for a mesh traced from a sprite: the module treats a triangle whose
doubled area is below 0.5 as degenerate, so meshes must not be drawn at a much smaller scale.

Each mesh is a grid of squares, split into two triangles each, kept where the square's centre lies
inside the shape. For the figure, whose outline is curved, the vertices on the outline are then
moved onto it, as far as no triangle turns over.

The sprite example is a PNG drawn pixel by pixel, with the bones file that `bbwjob skin` reads: a
figure whose arms hang one transparent pixel away from its body, so that the tracer must keep them
apart. Run it from anywhere; it overwrites the files.
"""

import json
import math
import pathlib
import struct
import zlib

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"


def grid_mesh(inside, x0, y0, columns, rows, h):
    """Triangles of the grid squares whose centres are inside; returns (vertices, indices)."""
    index_of = {}
    vertices = []
    indices = []

    def vertex(i, j):
        if (i, j) not in index_of:
            index_of[(i, j)] = len(vertices)
            vertices.append([x0 + i * h, y0 + j * h])
        return index_of[(i, j)]

    for j in range(rows):
        for i in range(columns):
            if not inside(x0 + (i + 0.5) * h, y0 + (j + 0.5) * h):
                continue
            a, b, c, d = vertex(i, j), vertex(i + 1, j), vertex(i + 1, j + 1), vertex(i, j + 1)
            # Alternating diagonals keep the mesh free of a preferred direction.
            if (i + j) % 2 == 0:
                indices += [a, b, c, a, c, d]
            else:
                indices += [a, b, d, b, c, d]
    return vertices, indices


def area2(p, q, r):
    return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])


def snap_outline(vertices, indices, distance, h):
    """Moves each outline vertex towards the zero line of the signed distance `distance`."""
    triangles = [indices[k:k + 3] for k in range(0, len(indices), 3)]
    edge_count = {}
    for t in triangles:
        for e in ((t[0], t[1]), (t[1], t[2]), (t[2], t[0])):
            key = tuple(sorted(e))
            edge_count[key] = edge_count.get(key, 0) + 1
    outline = sorted({v for e, n in edge_count.items() if n == 1 for v in e})
    around = {v: [] for v in range(len(vertices))}
    for t in triangles:
        for v in t:
            around[v].append(t)

    for v in outline:
        x, y = vertices[v]
        f = distance(x, y)
        e = 1e-4
        gx = (distance(x + e, y) - distance(x - e, y)) / (2 * e)
        gy = (distance(x, y + e) - distance(x, y - e)) / (2 * e)
        g2 = gx * gx + gy * gy
        if g2 == 0:
            continue
        dx, dy = -f * gx / g2, -f * gy / g2
        length = math.hypot(dx, dy)
        if length > 0.45 * h:
            dx, dy = dx * 0.45 * h / length, dy * 0.45 * h / length
        for fraction in (1.0, 0.5, 0.25):
            moved = [x + dx * fraction, y + dy * fraction]
            old = vertices[v]
            vertices[v] = moved
            if all(area2(*[vertices[c] for c in t]) > 0.15 * h * h for t in around[v]):
                break
            vertices[v] = old


def point_in_mesh(p, vertices, indices):
    for k in range(0, len(indices), 3):
        a, b, c = (vertices[i] for i in indices[k:k + 3])
        if area2(a, b, p) >= 0 and area2(b, c, p) >= 0 and area2(c, a, p) >= 0:
            return True
    return False


def check_bones_inside(name, job):
    """Every bone of the figure-like examples lies in its mesh, end points included."""
    for start, end in job["bones"]:
        p, q = job["controlPoints"][start], job["controlPoints"][end]
        for s in range(11):
            t = s / 10
            point = [p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t]
            if not point_in_mesh(point, job["vertices"], job["indices"]):
                raise SystemExit(f"{name}: bone {start}-{end} leaves the mesh at {point}")


def pixels(points, scale):
    """The points scaled from the shape's units to pixels, to a hundredth of a pixel."""
    return [[round(float(x) * scale, 2), round(float(y) * scale, 2)] for x, y in points]


def capsule(x, y, a, b, r):
    ax, ay = a
    bx, by = b
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(x - ax - vx * t, y - ay - vy * t) - r


def rounded_box(x, y, centre, half, r):
    qx = abs(x - centre[0]) - half[0] + r
    qy = abs(y - centre[1]) - half[1] + r
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r


def smooth_min(a, b, k=0.5):
    h = max(k - abs(a - b), 0.0) / k
    return min(a, b) - h * h * k / 4


def figure_distance(x, y):
    d = rounded_box(x, y, (0.0, 4.2), (2.5, 4.8), 1.2)                 # torso
    d = smooth_min(d, capsule(x, y, (0.0, 8.5), (0.0, 10.8), 0.9))      # neck
    d = smooth_min(d, math.hypot(x, y - 12.6) - 2.1)                    # head
    for side in (-1.0, 1.0):
        arm = capsule(x, y, (2.9 * side, 8.0), (5.6 * side, 4.3), 0.95)
        arm = smooth_min(arm, capsule(x, y, (5.6 * side, 4.3), (7.4 * side, 0.4), 0.8))
        arm = smooth_min(arm, math.hypot(x - 7.7 * side, y + 0.2) - 1.0)  # hand
        leg = capsule(x, y, (1.5 * side, -0.2), (2.2 * side, -7.4), 1.25)
        leg = smooth_min(leg, capsule(x, y, (2.2 * side, -7.4), (2.6 * side, -14.2), 1.0))
        leg = smooth_min(leg, capsule(x, y, (2.6 * side, -14.6), (3.8 * side, -14.8), 0.7))
        d = smooth_min(smooth_min(d, arm), leg)
    return d


def figure():
    h = 0.5
    vertices, indices = grid_mesh(lambda x, y: figure_distance(x, y) < 0, -9.25, -16.0, 37, 62, h)
    snap_outline(vertices, indices, figure_distance, h)
    control_points = [
        [0.0, 0.6],                     # 0 pelvis
        [0.0, 8.2],                     # 1 chest
        [0.0, 13.8],                    # 2 head
        [-2.7, 8.0], [-5.6, 4.3], [-7.6, 0.0],    # 3-5 shoulder, elbow, hand on the left
        [2.7, 8.0], [5.6, 4.3], [7.6, 0.0],       # 6-8 the same on the right
        [-2.2, -7.4], [-2.6, -14.0],    # 9-10 knee, foot on the left
        [2.2, -7.4], [2.6, -14.0],      # 11-12 the same on the right
    ]
    bones = [
        [0, 1], [1, 2],                 # spine, neck and head
        [1, 3], [3, 4], [4, 5],         # shoulder, upper arm, forearm on the left
        [1, 6], [6, 7], [7, 8],         # the same on the right
        [0, 9], [9, 10],                # thigh, shin on the left
        [0, 11], [11, 12],              # the same on the right
    ]
    return {"vertices": pixels(vertices, 16), "indices": indices,
            "controlPoints": pixels(control_points, 16), "bones": bones, "samplesPerBone": 10}


def strip():
    h = 0.6
    vertices, indices = grid_mesh(lambda x, y: True, 0.0, 0.0, 50, 5, h)
    control_points = [[1.5, 1.5], [10.5, 1.5], [19.5, 1.5], [28.5, 1.5]]
    bones = [[0, 1], [1, 2], [2, 3]]
    return {"vertices": pixels(vertices, 10), "indices": indices,
            "controlPoints": pixels(control_points, 10), "bones": bones, "samplesPerBone": 10}


def hole():
    h = 1.0
    frame = lambda x, y: not (4 < x < 12 and 4 < y < 12)
    vertices, indices = grid_mesh(frame, 0.0, 0.0, 16, 16, h)
    control_points = [[2.1, 2.3], [2.1, 13.7], [13.9, 2.3], [13.9, 13.7]]
    bones = [[0, 1], [2, 3]]
    return {"vertices": pixels(vertices, 10), "indices": indices,
            "controlPoints": pixels(control_points, 10), "bones": bones, "samplesPerBone": 10}


def mesh_failure():
    # An outline traced with no width: both rows of the strip lie on one line, so every
    # triangle has zero area.
    vertices = [[i, 0.0] for i in range(6)] + [[i + 0.5, 0.0] for i in range(6)]
    indices = []
    for i in range(5):
        indices += [i, i + 1, 6 + i, i + 1, 7 + i, 6 + i]
    return {"vertices": pixels(vertices, 10), "indices": indices,
            "controlPoints": pixels([[0.5, 0.0], [4.5, 0.0]], 10), "bones": [[0, 1]],
            "samplesPerBone": 4}


SPRITE_WIDTH, SPRITE_HEIGHT = 256, 320
SPRITE_SCALE = 10.0  # pixels per unit of the shape


def sprite_pixel(x, y):
    """The shape coordinates (y up, as in figure_distance) of the centre of pixel (x, y)."""
    return (x + 0.5 - SPRITE_WIDTH / 2) / SPRITE_SCALE, (40.0 - y - 0.5) / SPRITE_SCALE + 12.0


def sprite_point(x, y):
    """Pixel coordinates (y down) of a point of the shape, to a tenth of a pixel."""
    return [round(SPRITE_WIDTH / 2 + x * SPRITE_SCALE, 1),
            round(40.0 + (12.0 - y) * SPRITE_SCALE, 1)]


def sprite_body_distance(x, y):
    d = rounded_box(x, y, (0.0, 4.2), (2.3, 4.6), 1.2)                 # torso
    d = smooth_min(d, capsule(x, y, (0.0, 8.5), (0.0, 10.8), 0.8))      # neck
    d = smooth_min(d, math.hypot(x, y - 12.6) - 2.0)                    # head
    for side in (-1.0, 1.0):
        leg = capsule(x, y, (1.3 * side, -0.2), (1.7 * side, -7.4), 1.15)
        leg = smooth_min(leg, capsule(x, y, (1.7 * side, -7.4), (1.9 * side, -14.2), 0.95))
        leg = smooth_min(leg, capsule(x, y, (1.9 * side, -14.6), (3.0 * side, -14.8), 0.65))
        d = smooth_min(d, leg)
    return d


SPRITE_ARM = ((3.25, 7.9), (3.45, 3.6), (3.7, -0.6))  # shoulder, elbow, wrist on the right


def sprite_arm_distance(x, y, side):
    (sx, sy), (ex, ey), (wx, wy) = SPRITE_ARM
    arm = capsule(x, y, (sx * side, sy), (ex * side, ey), 0.9)
    arm = smooth_min(arm, capsule(x, y, (ex * side, ey), (wx * side, wy), 0.75))
    return smooth_min(arm, math.hypot(x - (wx + 0.1) * side, y - wy + 0.6) - 0.9)  # hand


def figure_sprite():
    """RGBA rows of the sprite: each pixel fully opaque or fully transparent, so that no faint
    pixel bridges the gap between an arm and the body."""
    body = [[sprite_body_distance(*sprite_pixel(x, y)) < 0 for x in range(SPRITE_WIDTH)]
            for y in range(SPRITE_HEIGHT)]
    arm = [[0] * SPRITE_WIDTH for _ in range(SPRITE_HEIGHT)]
    for y in range(SPRITE_HEIGHT):
        for x in range(SPRITE_WIDTH):
            px, py = sprite_pixel(x, y)
            side = 1.0 if px > 0 else -1.0
            if not body[y][x] and sprite_arm_distance(px, py, side) < 0:
                arm[y][x] = 1
    # The arms keep one transparent pixel from the body, diagonals included.
    for y in range(SPRITE_HEIGHT):
        for x in range(SPRITE_WIDTH):
            if arm[y][x] and any(body[j][i]
                                 for j in range(max(y - 1, 0), min(y + 2, SPRITE_HEIGHT))
                                 for i in range(max(x - 1, 0), min(x + 2, SPRITE_WIDTH))):
                arm[y][x] = 0
    skin, shirt, trousers, sleeve, line = ((238, 196, 160), (70, 130, 180), (60, 60, 90),
                                           (90, 150, 200), (40, 30, 30))
    rows = []
    for y in range(SPRITE_HEIGHT):
        row = bytearray()
        for x in range(SPRITE_WIDTH):
            px, py = sprite_pixel(x, y)
            if body[y][x]:
                edge = sprite_body_distance(px, py) > -0.2
                colour = line if edge else skin if py > 8.6 else shirt if py > -0.4 else trousers
                row += bytes(colour) + b"\xff"
            elif arm[y][x]:
                side = 1.0 if px > 0 else -1.0
                edge = sprite_arm_distance(px, py, side) > -0.2
                colour = line if edge else skin if py < 0.2 else sleeve
                row += bytes(colour) + b"\xff"
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def write_png(name, rows, width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    data = zlib.compress(b"".join(b"\0" + row for row in rows), 9)
    (EXAMPLES / name).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                                  chunk(b"IDAT", data) + chunk(b"IEND", b""))
    print(f"{name}: {width} x {height} pixels")


def figure_sprite_bones():
    (sx, sy), (ex, ey), (wx, wy) = SPRITE_ARM
    bones = [{"name": "torso", "start": sprite_point(0.0, 0.4), "end": sprite_point(0.0, 8.2)},
             {"name": "head", "parent": "torso", "start": sprite_point(0.0, 8.2),
              "end": sprite_point(0.0, 13.6)}]
    for side, suffix in ((-1.0, "l"), (1.0, "r")):
        bones += [
            {"name": "arm-" + suffix, "parent": "torso",
             "start": sprite_point(sx * side, sy - 0.3), "end": sprite_point(ex * side, ey)},
            {"name": "forearm-" + suffix, "parent": "arm-" + suffix,
             "start": sprite_point(ex * side, ey), "end": sprite_point(wx * side, wy)},
            {"name": "thigh-" + suffix, "parent": "torso",
             "start": sprite_point(0.0, 0.4), "end": sprite_point(1.7 * side, -7.4)},
            {"name": "shin-" + suffix, "parent": "thigh-" + suffix,
             "start": sprite_point(1.7 * side, -7.4), "end": sprite_point(1.9 * side, -14.0)},
        ]
    return {"bones": bones}


def write_bones(name, skeleton):
    lines = [json.dumps(bone, separators=(", ", ": ")) for bone in skeleton["bones"]]
    text = '{\n  "bones": [\n    ' + ",\n    ".join(lines) + "\n  ]\n}\n"
    assert json.loads(text) == skeleton
    (EXAMPLES / name).write_text(text)
    print(f"{name}: {len(skeleton['bones'])} bones")


def write(name, job):
    """One field per line, with the long arrays wrapped, so that the files stay readable."""
    def wrapped(values, per_line):
        items = [json.dumps(v, separators=(", ", ": ")) for v in values]
        lines = [", ".join(items[k:k + per_line]) for k in range(0, len(items), per_line)]
        return "[\n    " + ",\n    ".join(lines) + "\n  ]" if lines else "[]"

    fields = [
        f'"vertices": {wrapped(job["vertices"], 6)}',
        f'"indices": {wrapped(job["indices"], 24)}',
        f'"controlPoints": {wrapped(job["controlPoints"], 4)}',
        f'"bones": {wrapped(job["bones"], 8)}',
        f'"samplesPerBone": {job["samplesPerBone"]}',
    ]
    text = "{\n  " + ",\n  ".join(fields) + "\n}\n"
    assert json.loads(text) == job
    (EXAMPLES / name).write_text(text)
    print(f"{name}: {len(job['vertices'])} vertices, {len(job['indices']) // 3} triangles, "
          f"{len(job['bones'])} bones")


def main():
    EXAMPLES.mkdir(exist_ok=True)
    for name, make, inside in (("figure.json", figure, True), ("strip.json", strip, True),
                               ("hole.json", hole, True), ("mesh-failure.json", mesh_failure, False)):
        job = make()
        if inside:
            check_bones_inside(name, job)
        write(name, job)
    write_png("figure-sprite.png", figure_sprite(), SPRITE_WIDTH, SPRITE_HEIGHT)
    write_bones("figure-sprite-bones.json", figure_sprite_bones())


if __name__ == "__main__":
    main()
