#!/usr/bin/env python3
"""Writes kitchen_sink_arrays.zscene: kitchen_sink.zscene with the document
and every record (tagged shapes included) in its array form. Entities stay
objects (they have no array form); maps and extra data stay as they are."""
import json
import os

TAG = object()
LIST = lambda spec: ("list", spec)
EMPTY = {}
RECORDS = {
    "transform": EMPTY,
    "camera": {"projection": (TAG, "kind")},
    "interface": EMPTY, "model": EMPTY, "sprite": EMPTY, "particle_emitter": EMPTY,
    "fog_emitter": EMPTY, "light": {"shadow": {"soft": EMPTY}}, "script": EMPTY,
    "collider": {"shape": (TAG, "kind")}, "rigid_body": EMPTY, "path": EMPTY, "terrain": EMPTY,
    "audio": EMPTY, "post_volume": {"effects": {"*": EMPTY}}, "diagram": EMPTY,
    "rig": {"clips": LIST({"tracks": LIST({"keys": LIST(EMPTY)})}), "poses": LIST(EMPTY)},
    "rig_volume": {"shape": (TAG, "shape")},
    "shadow_caster": EMPTY, "shadow_settings": EMPTY,
}


def convert(value, spec):
    if isinstance(spec, tuple) and spec and spec[0] is TAG:
        tag = spec[1]
        return [value[tag]] + [v for k, v in value.items() if k != tag]
    if isinstance(spec, tuple) and spec[0] == "list":
        return [convert(e, spec[1]) for e in value]
    out = []
    for k, v in value.items():
        sub = spec.get(k, spec.get("*"))
        out.append(convert(v, sub) if sub is not None else v)
    return out


here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "kitchen_sink.zscene"), encoding="utf-8") as f:
    doc = json.load(f)
entities = []
for e in doc["entities"]:
    entities.append({k: (convert(v, RECORDS[k]) if k in RECORDS else v) for k, v in e.items()})
with open(os.path.join(here, "kitchen_sink_arrays.zscene"), "w", encoding="utf-8") as f:
    json.dump([doc["version"], entities], f, indent=1, ensure_ascii=False)
