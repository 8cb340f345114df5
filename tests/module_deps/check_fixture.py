#!/usr/bin/env python3
"""The dependency check fails on a tree with known faults, naming each."""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
checker = os.path.join(here, "..", "..", "scripts", "check-module-deps")
run = subprocess.run([sys.executable, checker, os.path.join(here, "fixture")], capture_output=True, text=True)
expected = [
    "modules/zem_b/include/zem_b/b.hpp: public header of zem_b includes <zem_a/a.hpp> but zem_b does not declare "
    "zem_a as a public dependency",
    "modules/zem_c/src/c.cpp: source of zem_c includes <zem_b/b.hpp> but zem_c does not declare zem_b as a "
    "dependency",
    'modules/zem_c/tests/support_test.cpp: test of zem_c includes "../../zem_a/tests/helper.hpp" from outside '
    "its module by relative path",
    "zem_d declares zem_b in PRIVATE_DEPS but none of its headers or sources include a header of zem_b",
    "zem_d declares zem_a_testing in TEST_DEPS but none of its tests include a header of zem_a_testing",
    "scripts/module-layers.txt:4: zem_ghost is not a module",
    "zem_b (line 2 of scripts/module-layers.txt) depends on zem_a of a higher layer (line 3)",
    "zem_d is not listed in scripts/module-layers.txt",
    "zem_render holds CPU code only but links zem_graphics: zem_render -> zem_mid -> zem_graphics",
    "modules/zem_mid/src/m.cpp: fills Vulkan structures (VK_STRUCTURE_TYPE_...); only zem_graphics does, the others "
    "use its pipeline description, rendering scope, barriers and descriptor writer",
    "dependency cycle: zem_a -> zem_c -> zem_a",
    "check-module-deps: 7 modules, 11 faults",
]
got = run.stdout.splitlines()
if run.returncode != 1 or got != expected:
    print("exit status", run.returncode)
    print("got:\n  " + "\n  ".join(got))
    print("expected:\n  " + "\n  ".join(expected))
    sys.exit(1)
print("the check names every fault of the fixture")
