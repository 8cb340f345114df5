#!/usr/bin/python3
# Reference rotations from SciPy for the Transform module's tests. Reads one
# case per line from the file named first and prints, per case, the
# expected quaternion (x y z w) and, for "euler" cases, the Euler angles
# SciPy reads back (intrinsic XYZ, degrees).
import sys
import warnings

import numpy as np
from scipy.spatial.transform import Rotation as R
from scipy.spatial.transform import Slerp


def look_at(frm, target, up):
    d = np.array(target, dtype=float) - np.array(frm, dtype=float)
    d = d / np.linalg.norm(d)
    up = np.array(up, dtype=float)
    def along(u):
        return np.dot(np.cross(d, u), np.cross(d, u)) < 1e-8
    if along(up):
        up = np.array([1.0, 0.0, 0.0]) if abs(d[1]) < 0.9 else np.array([0.0, 0.0, 1.0])
        if along(up):
            up = np.array([0.0, 1.0, 0.0])
    right = np.cross(d, up)
    right /= np.linalg.norm(right)
    true_up = np.cross(right, d)
    rot = R.from_matrix(np.column_stack([right, true_up, -d]))
    # The defining property, checked independently of the construction.
    assert np.allclose(rot.apply([0.0, 0.0, -1.0]), d, atol=1e-9)
    return rot


def main():
    # Angles at the poles are compared as rotations, not as numbers.
    warnings.filterwarnings("ignore", "Gimbal lock")
    for line in open(sys.argv[1]):
        w = line.split()
        kind, n = w[0], [float(x) for x in w[1:]]
        if kind == "euler":
            rot = R.from_euler("XYZ", n[0:3], degrees=True)
            back = rot.as_euler("XYZ", degrees=True)
            print(*rot.as_quat(), *back)
        elif kind == "rotate":
            rot = R.from_euler("XYZ", n[0:3], degrees=True) * R.from_euler("XYZ", n[3:6], degrees=True)
            print(*rot.as_quat())
        elif kind == "look":
            print(*look_at(n[0:3], n[3:6], n[6:9]).as_quat())
        elif kind == "turn":
            current = R.from_euler("XYZ", n[0:3], degrees=True)
            goal = look_at(n[6:9], n[3:6], [0.0, 1.0, 0.0])
            angle = np.degrees((goal * current.inv()).magnitude())
            most = max(n[9], 0.0)
            s = 1.0 if most >= angle else most / angle
            both = R.from_quat([current.as_quat(), goal.as_quat()])
            print(*Slerp([0.0, 1.0], both)([s]).as_quat()[0])


main()
