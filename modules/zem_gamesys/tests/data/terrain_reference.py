#!/usr/bin/env python3
"""Independent 32-bit float model of terrain hill generation and the content
hash, used to record the expected values of terrain_test.cpp.

Each float operation is done in double and rounded once to float32, which
gives the correctly rounded float32 result for +, -, *, / and sqrt.
Run: python3 terrain_reference.py
"""
import math
import struct

M32 = 0xFFFFFFFF
M64 = 0xFFFFFFFFFFFFFFFF


def f(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def bits(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def lattice(i, k, s):
    n = ((i * 0x8DA6B343) & M32) ^ s ^ ((k * 0xD8163841) & M32)
    n ^= n >> 13
    n = (n * 0x5BD1E995) & M32
    return f(f((n ^ (n >> 15)) & 0xFFFFFF) / f(16777215.0))


def lerp(a, b, t):
    return f(a + f(f(b - a) * t))


def ease(t):
    return f(f(f(3.0) - f(f(2.0) * t)) * f(t * t))


def sat_i32(v):
    if v != v:
        return 0
    return max(-2**31, min(2**31 - 1, int(v)))


def generate(size, res, seed, height, roughness, ox, oz):
    size = f(size)
    gain = f(f(min(max(f(roughness), 0.0), 1.0) * f(0.3)) + f(0.35))
    f0 = f(f(f(math.sqrt(f(f(0.015625) * size))) * f(3.0)) / max(size, 1.0))
    spacing = f(size / f(res - 1))
    out = []
    for r in range(res):
        pz = f(f(f(r) * spacing) + f(oz))
        for c in range(res):
            px = f(f(f(c) * spacing) + f(ox))
            s = (seed * 0xCB1AB31F) & M32
            a, fr, total, acc = 1.0, f0, 0.0, 0.0
            for _ in range(6):
                x = f(px * fr)
                z = f(pz * fr)
                xf, zf = float(math.floor(x)), float(math.floor(z))
                xi, zi = sat_i32(xf) & M32, sat_i32(zf) & M32
                wx, wz = ease(f(x - xf)), ease(f(z - zf))
                top = lerp(lattice(xi, zi, s), lattice((xi + 1) & M32, zi, s), wx)
                bottom = lerp(lattice(xi, (zi + 1) & M32, s), lattice((xi + 1) & M32, (zi + 1) & M32, s), wx)
                acc = f(acc + f(lerp(top, bottom, wz) * a))
                total = f(total + a)
                a = f(a * gain)
                fr = f(fr * 2.0)
                s = (s - 1091904527) & M32
            m = f(acc / total)
            v = f(f(f(m * m) * f(1.6)) - f(0.15))
            out.append(f(max(v, 0.0) * f(height)))
    return out


def content_hash(size, res, heights, colours, sand_h, snow_h):
    h = 0xCBF29CE484222325 ^ (((bits(size) << 32) + res) & M64)
    for v in heights + colours:
        h = ((h ^ bits(v)) * 0x100000001B3) & M64
    return ((((bits(snow_h) << 20) ^ bits(sand_h) ^ h) * 31) & M64)


if __name__ == '__main__':
    hs = generate(16.0, 5, 42, 8.0, 0.5, 0.0, 0.0)
    print('generate(size 16, resolution 5, seed 42, height 8, roughness 0.5):')
    print(', '.join('0x%08X' % bits(v) for v in hs))
    hs2 = generate(100.0, 4, 7, 3.0, 1.0, 100.0, -50.0)
    print('generate(size 100, resolution 4, seed 7, height 3, roughness 1, offsets 100, -50):')
    print(', '.join('0x%08X' % bits(v) for v in hs2))
    colours = [0.86, 0.8, 0.62, 1.0, 0.42, 0.62, 0.36, 1.0, 0.5, 0.46, 0.52, 1.0, 0.96, 0.96, 1.0, 1.0]
    print('hash of the first grid with the default colours, sand -0.6, snow 7:')
    print('0x%016X' % content_hash(16.0, 5, hs, colours, -0.6, 7.0))
