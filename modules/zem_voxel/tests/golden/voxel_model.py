#!/usr/bin/python3
"""An independent float32 model of the voxel world generator and mesher.

Writes ../golden_values.hpp: the values the C++ tests compare against.
Every float operation is done on numpy float32 scalars (each constant is
wrapped explicitly, as numpy 1.x would otherwise widen to float64); the
transcendental functions (cosf, sinf, powf) come from the C library, as the
engine's do; hashing is done on Python integers masked to 32 bits.

Run: /usr/bin/python3 voxel_model.py   (needs numpy)
"""
import ctypes
import ctypes.util
import math
import os

import numpy as np

np.seterr(all="ignore")
F = np.float32
M32 = 0xFFFFFFFF

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
for _name in ("cosf", "sinf"):
    getattr(_libm, _name).restype = ctypes.c_float
    getattr(_libm, _name).argtypes = [ctypes.c_float]
_libm.powf.restype = ctypes.c_float
_libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]


def cosf(x):
    return F(_libm.cosf(float(x)))


def sinf(x):
    return F(_libm.sinf(float(x)))


def powf(x, y):
    return F(_libm.powf(float(x), float(y)))


def sat_i32(v):
    v = F(v)
    if math.isnan(v):
        return 0
    if v >= F(2147483648.0):
        return 2147483647
    if v <= F(-2147483648.0):
        return -2147483648
    return int(v)


def mix32(x):
    x &= M32
    x ^= x >> 16
    x = (x * 0x7FEB352D) & M32
    x ^= x >> 15
    x = (x * 0x846CA68B) & M32
    x ^= x >> 16
    return x


def lattice_hash(s, x, y, z):
    h = mix32((s ^ ((x & M32) * 0x8DA6B343)) & M32)
    h = mix32((h ^ ((y & M32) * 0xD8163841)) & M32)
    return mix32((h ^ ((z & M32) * 0xCB1AB31F)) & M32)


def unit_float(h):
    return F(h >> 8) * F(2.0 ** -24)


class SeqRandom:
    def __init__(self, state):
        self.state = state & M32

    def next(self):
        self.state = mix32(self.state + 0x6D2B79F5)
        return unit_float(self.state)


GRAD = [(1, 1, 0), (-1, 1, 0), (1, -1, 0), (-1, -1, 0), (1, 0, 1), (-1, 0, 1),
        (1, 0, -1), (-1, 0, -1), (0, 1, 1), (0, -1, 1), (0, 1, -1), (0, -1, -1)]


def fade(t):
    return t * t * t * (t * (F(6) * t - F(15)) + F(10))


def lerp(a, b, t):
    return a + t * (b - a)


def noise(seed, px, py, pz):
    px, py, pz = F(px), F(py), F(pz)
    flx, fly, flz = np.floor(px), np.floor(py), np.floor(pz)
    ix, iy, iz = sat_i32(flx), sat_i32(fly), sat_i32(flz)
    fx, fy, fz = px - flx, py - fly, pz - flz

    def corner(cx, cy, cz):
        g = GRAD[lattice_hash(seed, ix + cx, iy + cy, iz + cz) % 12]
        return F(g[0]) * (fx - F(cx)) + F(g[1]) * (fy - F(cy)) + F(g[2]) * (fz - F(cz))

    ux, uy, uz = fade(fx), fade(fy), fade(fz)
    x00 = lerp(corner(0, 0, 0), corner(1, 0, 0), ux)
    x10 = lerp(corner(0, 1, 0), corner(1, 1, 0), ux)
    x01 = lerp(corner(0, 0, 1), corner(1, 0, 1), ux)
    x11 = lerp(corner(0, 1, 1), corner(1, 1, 1), ux)
    r = lerp(lerp(x00, x10, uy), lerp(x01, x11, uy), uz)
    assert type(r) is F
    return r


FACTORS = [F(1.0), F(2.03), F(4.1209), F(8.365426)]
WEIGHTS = [F(1.0), F(0.5), F(0.25), F(0.125)]


def octaves(seed, px, py, pz, n):
    # Octave k: seed (base + 1013 k), point p x 2.03^k, weight 0.5^k.
    total = F(0)
    for k in range(n):
        f = FACTORS[k]
        total = total + WEIGHTS[k] * noise((seed + 1013 * k) & M32, F(px) * f, F(py) * f, F(pz) * f)
    return total


def length3(x, y, z):
    return np.sqrt(x * x + y * y + z * z)


TWO_PI = F(2 * math.pi)


class Gen:
    def __init__(self, seed, R, N, field):
        self.seed, self.R, self.N, self.field = seed, F(R), N, F(field)
        self.depth = F(0.75) * self.R
        R = self.R
        rng = SeqRandom(mix32(seed ^ 0x9E3779B9))
        self.craters = []
        for _ in range(sat_i32(np.floor(F(0.22) * R))):
            a, b, c = rng.next(), rng.next(), rng.next()
            ang = TWO_PI * a
            dist = F(0.25) * R + b * (F(0.8) * R - F(0.25) * R)
            self.craters.append((cosf(ang) * dist, sinf(ang) * dist, F(4) + F(6) * c))
        ang = TWO_PI * rng.next()
        self.asteroids = [((F(2.6) * R * cosf(ang), F(28), F(2.6) * R * sinf(ang)), F(22),
                           lattice_hash(seed, 9, 9, 9), 1)]
        attempts = 0
        while N >= 1 and len(self.asteroids) <= N and attempts < 40 * N:
            attempts += 1
            t = len(self.asteroids)
            near = t < 10
            a, b, c, d = rng.next(), rng.next(), rng.next(), rng.next()
            ang = TWO_PI * a
            outer = F(1.9) * R if near else max(self.field, F(1.6) * R)
            inner = F(1.3) * R if near else F(1.4) * R
            dist = inner + b * (outer - inner)
            y = F(-12) + F(34) * c if near else F(-60) + F(130) * c
            rad = F(4) + d * F(4) if near else F(4) + d * F(11)
            cx, cz = cosf(ang) * dist, sinf(ang) * dist
            yc = min(max(y, F(-0.75) * R), F(16))
            if length3(cx, y, cz) <= F(1.25) * R + rad and abs(y - yc) <= rad + F(8):
                continue
            if np.sqrt(cx * cx + cz * cz) <= F(1.15) * R + rad:
                continue
            if any(length3(cx - o[0][0], y - o[0][1], cz - o[0][2]) <= F(1.3) * o[1] + rad + F(6)
                   for o in self.asteroids):
                continue
            e = rng.next()
            if e < F(0.48):
                kind = 0
            elif e < F(0.68):
                kind = 1
            elif e < F(0.86):
                kind = 2
            else:
                kind = 3 if rad >= F(7) else 0
            self.asteroids.append(((cx, y, cz), rad, lattice_hash(seed, t, 1, 2), kind))

    def height(self, x, z):
        s = self.seed
        f1 = octaves(s ^ 0xA11, x * F(0.018), F(0), z * F(0.018), 4)
        f2 = octaves(s ^ 0xB22, x * F(0.07), F(0), z * F(0.07), 2)
        h = F(2) + F(9) * f1 / F(1.875) + F(1.6) * f2 / F(1.5)
        for (cx, cz, cr) in self.craters:
            dx, dz = x - cx, z - cz
            d = np.sqrt(dx * dx + dz * dz) / cr
            if d < F(1):
                h = h - F(0.45) * cr * (F(1) - d * d)
            elif d < F(1.45):
                t = (d - F(1)) / F(0.45)
                h = h + F(0.12) * cr * min(F(4) * t, F(1)) * (F(1) - t)
        L = min(max((np.sqrt(x * x + z * z) - F(11)) / F(9), F(0)), F(1))
        w = L * L * (F(3) - F(2) * L)
        return F(4) * (F(1) - w) + h * w

    def edge(self, x, z):
        r = np.sqrt(x * x + z * z)
        e = octaves(self.seed ^ 0xC33, x / r * F(1.7), z / r * F(1.7), F(0), 3)
        return self.R * (F(1) + F(0.22) * e / F(1.75))

    def moist(self, x, z):
        s = self.seed ^ 0xE55
        m = noise(s, x * F(0.025), F(0), z * F(0.025)) + \
            F(0.5) * noise(s + 1013, x * F(0.025) * F(2.03), F(0), z * F(0.025) * F(2.03))
        return m / F(1.5) > F(0.18)

    def in_haven_box(self, x0, y0, z0):
        h = F(1.3) * self.R
        return x0 <= h and z0 <= h and y0 <= F(32) and x0 + F(16) >= -h and z0 + F(16) >= -h \
            and y0 + F(16) >= F(-8) - self.depth

    @staticmethod
    def touches(a, x0, y0, z0):
        (cx, cy, cz), rad = a[0], a[1]
        dx = cx - min(max(cx, x0), x0 + F(16))
        dy = cy - min(max(cy, y0), y0 + F(16))
        dz = cz - min(max(cz, z0), z0 + F(16))
        reach = F(1.35) * rad + F(1)
        return reach * reach >= dx * dx + dy * dy + dz * dz

    def may_have_blocks(self, ch):
        x0, y0, z0 = (F(v * 16) for v in ch)
        return self.in_haven_box(x0, y0, z0) or any(self.touches(a, x0, y0, z0) for a in self.asteroids)


def outpost(x, y, z):
    """The outpost's block at (x, y, z), or None where no rule names one."""
    if abs(x) <= 6 and abs(z) <= 6:
        if y in (2, 3):
            return 3
        if y == 4:
            return 13 if (abs(x) == 6 or abs(z) == 6 or x == 0 or z == 0) else 12
        if x == -6 and z == -6 and 5 <= y <= 11:
            return 13
        if x == -6 and z == -6 and y == 12:
            return 14
        if abs(x) == 6 and abs(z) == 6 and not (x == -6 and z == -6) and y == 5:
            return 14
        return 0 if 5 <= y <= 14 else None
    if x in (7, 8) and abs(z) <= 1:
        return {2: 3, 3: 3, 4: 13}.get(y, 0 if 5 <= y <= 8 else None)
    if 9 <= x <= 17 and abs(z) <= 4:
        wall = abs(z) == 4 or x in (9, 17)
        if y in (2, 3):
            return 3
        if y == 4:
            return 13
        if 5 <= y <= 8:
            if x in (9, 17) and abs(z) == 4:
                return 13
            if wall:
                if x == 9 and abs(z) <= 1 and y in (5, 6):
                    return 0  # the doorway stays open
                if y == 6 and (x + z) % 3 == 0:
                    return 14
                return 12
            return 14 if (x, y, z) == (13, 8, 0) else 0
        if y == 9:
            return 12 if (x + z) % 2 == 0 else 13
        if y == 10:
            return 13 if (x, z) == (16, 3) else 0
        if y == 11:
            return 14 if (x, z) == (16, 3) else 0
        if y == 12:
            return 0
    return None


def generate(gen, ch):
    if not gen.may_have_blocks(ch):
        return None
    ox, oy, oz = (v * 16 for v in ch)
    x0, y0, z0 = F(ox), F(oy), F(oz)
    blocks = bytearray(4096)
    wrote = [False]
    s = gen.seed

    def put(x, y, z, v):
        lx, ly, lz = x - ox, y - oy, z - oz
        if 0 <= lx < 16 and 0 <= ly < 16 and 0 <= lz < 16:
            blocks[lx + 16 * lz + 256 * ly] = v
            wrote[0] = True

    if gen.in_haven_box(x0, y0, z0):
        for bz in range(oz, oz + 16):
            for bx in range(ox, ox + 16):
                x, z = F(bx) + F(0.5), F(bz) + F(0.5)
                r = np.sqrt(x * x + z * z)
                edge = gen.edge(x, z)
                if not r < edge:
                    continue
                h = gen.height(x, z)
                sr = r / edge
                B = octaves(s ^ 0xD44, x * F(0.06), F(0), z * F(0.06), 3)
                m = min(sr, F(1))
                bottom = F(-6) * B / F(1.75) - gen.depth * powf(F(1) - m * m, F(0.6)) - F(2)
                t = min(max((sr - F(0.82)) / F(0.18), F(0)), F(1))
                top = sat_i32(np.floor(h - F(7) * (t * t)))
                moist = gen.moist(x, z)
                for y in range(oy, oy + 16):
                    c = F(y) + F(0.5)
                    n = top - y
                    if y > top or c < bottom:
                        continue
                    if n >= 4 and c > bottom + F(3):
                        qx, qy, qz = x * F(0.045), c * F(0.045), z * F(0.045)
                        if abs(noise(s ^ 0x1C1, qx, qy, qz)) < F(0.075) and \
                                abs(noise(s ^ 0x2C2, qx, qy, qz)) < F(0.075):
                            continue
                    cy = c + F(0.4) * gen.depth
                    if F(2) * noise(s ^ 0x3C3, x * F(0.2), c * F(0.2), z * F(0.2)) + F(7) > \
                            np.sqrt(x * x + cy * cy + z * z):
                        v = 15
                    elif y == top:
                        v = 9 if moist else 2
                    elif n < 4:
                        v = 1
                    else:
                        k = min(F(n) / F(10), F(1.5))
                        if noise(s ^ 0xE1, x * F(0.16), c * F(0.16), z * F(0.16)) > F(0.52) - F(0.04) * k:
                            v = 6
                        elif noise(s ^ 0xE2, x * F(0.2), c * F(0.2), z * F(0.2)) > F(0.62) - F(0.06) * k:
                            v = 16
                        elif noise(s ^ 0xE3, x * F(0.22), c * F(0.22), z * F(0.22)) > F(0.68) - F(0.07) * k:
                            v = 7
                        else:
                            v = 3
                    put(bx, y, bz, v)
        for bz in range(oz - 2, oz + 18):
            for bx in range(ox - 2, ox + 18):
                x, z = F(bx) + F(0.5), F(bz) + F(0.5)
                r = np.sqrt(x * x + z * z)
                u = unit_float(lattice_hash(s ^ 0xF00D, bx, 0, bz))
                if u > F(0.03) or r < F(14):
                    continue
                if r > F(0.8) * gen.edge(x, z):
                    continue
                ground = sat_i32(np.floor(gen.height(x, z)))
                v = lattice_hash(s ^ 0xBEEF, bx, 1, bz)
                moist = gen.moist(x, z)
                if moist and u < F(0.018):
                    cap = ground + 4 + (v & 3)
                    for y in range(ground + 1, cap):
                        put(bx, y, bz, 10)
                    for dz in (-1, 0, 1):
                        for dx in (-1, 0, 1):
                            put(bx + dx, cap, bz + dz, 11)
                    put(bx, cap + 1, bz, 11)
                elif not moist and u < F(0.006):
                    for y in range(ground + 1, ground + 3 + v % 3):
                        put(bx, y, bz, 8)
                    put(bx + 1, ground + 1, bz, 8)
                    put(bx, ground + 1, bz - 1, 8)
        for y in range(oy, oy + 16):
            for z in range(oz, oz + 16):
                for x in range(ox, ox + 16):
                    if -7 <= x <= 20 and 2 <= y <= 16 and -7 <= z <= 7:
                        v = outpost(x, y, z)
                        if v is not None:
                            put(x, y, z, v)

    for ast in gen.asteroids:
        if not Gen.touches(ast, x0, y0, z0):
            continue
        (ax, ay, az), rad, aseed, kind = ast
        for y in range(oy, oy + 16):
            for z in range(oz, oz + 16):
                for x in range(ox, ox + 16):
                    cx, cy, cz = F(x) + F(0.5), F(y) + F(0.5), F(z) + F(0.5)
                    vx, vy, vz = cx - ax, cy - ay, cz - az
                    d = length3(vx, vy, vz)
                    if d > F(1.35) * rad:
                        continue
                    m = max(d, F(0.0001))
                    S = octaves(aseed, vx / m * F(1.8), vy / m * F(1.8), vz / m * F(1.8), 3)
                    shape = F(1) + F(0.3) * S / F(1.75)
                    surface = (shape + F(0.06) * noise(aseed ^ 7, cx * F(0.2), cy * F(0.2), cz * F(0.2))) * rad
                    if d > surface:
                        continue
                    e = surface - d

                    def g(sd, k):
                        return noise(sd & M32, cx * F(k), cy * F(k), cz * F(k))

                    v = None
                    if kind == 0:
                        if e < F(1):
                            v = 2
                        elif e < F(3):
                            v = 1
                        elif rad > F(9) and d < F(0.22) * rad:
                            v = 15
                        elif g(s ^ 0xE1, 0.16) > F(0.496):
                            v = 6
                        elif g(s ^ 0xE2, 0.2) > F(0.584):
                            v = 16
                        elif g(s ^ 0xE3, 0.22) > F(0.638):
                            v = 7
                        else:
                            v = 3
                    elif kind == 1:
                        if e < F(1):
                            v = 5
                        elif g(aseed ^ 3, 0.18) > F(0.58):
                            v = 8
                        elif g(aseed ^ 4, 0.1) > F(0.35):
                            v = 1
                        else:
                            v = 4
                    elif kind == 2:
                        if e < F(1):
                            v = 1
                        else:
                            k = aseed ^ s
                            rock = 3 if g(aseed ^ 5, 0.25) > F(0.15) else 6
                            if g(k ^ 0xE1, 0.16) > F(0.46):
                                v = rock
                            elif g(k ^ 0xE2, 0.2) > F(0.53):
                                v = 16
                            elif g(k ^ 0xE3, 0.22) > F(0.575):
                                v = 7
                            else:
                                v = rock
                    else:
                        if e < F(1):
                            v = 1
                        elif e < F(2.5):
                            v = 3
                        elif e < F(3.6) or (e < F(4.4) and g(aseed ^ 6, 0.5) > F(0.2)):
                            v = 8
                    if v is not None:
                        put(x, y, z, v)
    return bytes(blocks) if wrote[0] else None


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def f32_bits(v):
    return int(np.array([F(v)], dtype=np.float32).view(np.uint32)[0])


def chunk_of(p):
    return tuple(int(math.floor(float(c) / 16.0)) for c in p)


def main():
    gen = Gen(1337, 56, 64, 240)
    out = ["// Generated by tests/golden/voxel_model.py (an independent float32 model of",
           "// the generator); do not edit by hand.",
           "#pragma once", "", "#include <array>", "#include <cstdint>", "",
           "namespace zem_voxel::golden {", ""]
    noise_points = [(0.25, 0.5, 0.75), (-3.3, 7.1, 2.9), (101.7, -44.2, 13.05), (0.5, 0.0, -0.5)]
    out.append("struct NoiseCase { std::uint32_t seed; float x, y, z; std::uint32_t bits; };")
    out.append("inline constexpr NoiseCase kNoise[] = {")
    for i, (x, y, z) in enumerate(noise_points):
        seed = [0, 1337, 0xDEADBEEF, 7][i]
        out.append(f"    {{{seed}u, {x}f, {y}f, {z}f, 0x{f32_bits(noise(seed, F(x), F(y), F(z))):08X}u}},")
    out.append("};")
    out.append("")
    out.append("// Default settings (seed 1337, haven 56, 64 asteroids, field 240).")
    out.append(f"inline constexpr std::size_t kCraterCount = {len(gen.craters)};")
    out.append(f"inline constexpr std::size_t kAsteroidCount = {len(gen.asteroids)};")
    out.append("struct AsteroidCase { std::uint32_t x, y, z, radius, seed; std::uint8_t kind; };")
    out.append("inline constexpr AsteroidCase kAsteroids[] = {")
    for a in gen.asteroids[:4] + gen.asteroids[-1:]:
        (x, y, z), r, sd, kind = a
        out.append(f"    {{0x{f32_bits(x):08X}u, 0x{f32_bits(y):08X}u, 0x{f32_bits(z):08X}u, "
                   f"0x{f32_bits(r):08X}u, 0x{sd:08X}u, {kind}}},")
    out.append("};")
    out.append(f"inline constexpr std::uint32_t kFirstCrater[3] = {{0x{f32_bits(gen.craters[0][0]):08X}u, "
               f"0x{f32_bits(gen.craters[0][1]):08X}u, 0x{f32_bits(gen.craters[0][2]):08X}u}};")
    heights = [(30.5, -20.5), (-40.5, 12.5), (5.5, 5.5)]
    out.append("struct HeightCase { float x, z; std::uint32_t bits; };")
    out.append("inline constexpr HeightCase kHeights[] = {")
    for x, z in heights:
        out.append(f"    {{{x}f, {z}f, 0x{f32_bits(gen.height(F(x), F(z))):08X}u}},")
    out.append("};")
    out.append("")
    metallic = next(a for a in gen.asteroids if a[3] == 2)
    geode = next(a for a in gen.asteroids if a[3] == 3)
    rocky = next(a for a in gen.asteroids if a[3] == 0 and a[1] > F(9))
    chunks = [(0, 0, 0), (-2, -1, 1), (1, 0, -2), (-1, -2, -1), chunk_of(gen.asteroids[1][0]),
              chunk_of(gen.asteroids[0][0]), chunk_of(metallic[0]), chunk_of(geode[0]), chunk_of(rocky[0])]
    out.append("struct ChunkCase { int x, y, z; std::uint64_t hash; std::array<std::uint32_t, 17> counts; };")
    out.append("inline constexpr ChunkCase kChunks[] = {")
    for ch in chunks:
        data = generate(gen, ch)
        assert data is not None, ch
        counts = [0] * 17
        for b in data:
            counts[b] += 1
        out.append(f"    {{{ch[0]}, {ch[1]}, {ch[2]}, 0x{fnv1a64(data):016X}ull, "
                   f"{{{', '.join(str(c) for c in counts)}}}}},")
        print(ch, counts)
    out.append("};")
    out.append("")
    out.append("}  // namespace zem_voxel::golden")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "golden_values.hpp")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
