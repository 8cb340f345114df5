# Converts one model file into an imported model asset: flat triangle
# lists per material slot and frame, base-colour textures as PNG, and the
# manifest geometry.zmodel beside them.
#
# Run by the editor as:
#   blender --background --factory-startup --disable-autoexec \
#     --python-exit-code 1 --python import.py -- SOURCE MANIFEST
# Any failure is an exception: Blender prints it and exits with status 1.

import hashlib
import json
import math
import os
import struct
import sys
import zlib

import bpy
from mathutils import Matrix

# Blender is Z-up; the engine is Y-up with -Z forward.
AXIS = Matrix.Rotation(-math.pi / 2.0, 4, "X")
MAX_SAMPLE_RATE = 24.0


def needs_newer_blender():
    raise RuntimeError("This needs Blender 4.5 or newer (found {})".format(bpy.app.version_string))


def operator_exists(module, name):
    try:
        getattr(getattr(bpy.ops, module), name).get_rna_type()
        return True
    except (AttributeError, KeyError):
        return False


def has_action_slots():
    return hasattr(bpy.types, "ActionSlot") and hasattr(bpy.types.Action, "slots")


def restore_numpy_aliases():
    # The importers of Blender 3.x still use numpy's aliases of the builtin
    # types, which numpy 1.24 removed; put them back for them.
    try:
        import numpy
    except ImportError:
        return
    for name, kind in (("bool", bool), ("int", int), ("float", float), ("object", object)):
        if name not in numpy.__dict__:
            setattr(numpy, name, kind)


def arguments():
    argv = sys.argv
    if "--" not in argv:
        raise RuntimeError("Expected the source and manifest paths after --")
    rest = argv[argv.index("--") + 1 :]
    if len(rest) != 2:
        raise RuntimeError("Expected the source and manifest paths after --")
    return rest[0], rest[1]


def import_source(source, ext):
    ops = bpy.ops
    if ext in (".glb", ".gltf"):
        return ops.import_scene.gltf(filepath=source)
    if ext == ".fbx":
        # Clips are split by action slot.
        if not has_action_slots():
            needs_newer_blender()
        if operator_exists("wm", "fbx_import"):
            return ops.wm.fbx_import(filepath=source, use_anim=True)
        return ops.import_scene.fbx(filepath=source, use_anim=True, use_image_search=False)
    if ext == ".usdz":
        if not has_action_slots() or not operator_exists("wm", "usd_import"):
            needs_newer_blender()
        return ops.wm.usd_import(filepath=source)
    if ext == ".stl":
        if not operator_exists("wm", "stl_import"):
            needs_newer_blender()
        return ops.wm.stl_import(filepath=source)
    if ext == ".obj":
        return ops.wm.obj_import(filepath=source)
    raise RuntimeError("Unsupported model extension: " + ext)


# ---------------------------------------------------------------- materials


def linked_node(socket):
    if socket is None or not socket.is_linked:
        return None
    return socket.links[0].from_node


def socket_named(node, *names):
    for name in names:
        socket = node.inputs.get(name)
        if socket is not None:
            return socket
    return None


def input_by_identifier(node, identifier):
    for socket in node.inputs:
        if socket.identifier == identifier:
            return socket
    return None


def base_colour(socket):
    """The image and RGB tint an input gives."""
    if socket is None:
        return None, (1.0, 1.0, 1.0)
    if not socket.is_linked:
        value = socket.default_value
        return None, (float(value[0]), float(value[1]), float(value[2]))
    node = linked_node(socket)
    if node.type == "TEX_IMAGE":
        return node.image, (1.0, 1.0, 1.0)
    if node.type == "REROUTE":
        return base_colour(node.inputs[0])
    if node.type == "MIX" and node.data_type == "RGBA" and node.blend_type == "MULTIPLY":
        first = input_by_identifier(node, "A_Color")
        second = input_by_identifier(node, "B_Color")
        factor = input_by_identifier(node, "Factor_Float")
        if first is not None and second is not None and first.is_linked and not second.is_linked:
            image, tint = base_colour(first)
            f = float(factor.default_value) if factor is not None else 1.0
            t = second.default_value
            return image, tuple(tint[i] * (1.0 + (float(t[i]) - 1.0) * f) for i in range(3))
    return None, (1.0, 1.0, 1.0)


def alpha_of(socket):
    """Alpha, blended and cutoff that an input gives."""
    if socket is None:
        return 1.0, False, 0.0
    if not socket.is_linked:
        alpha = float(socket.default_value)
        return alpha, alpha < 0.999, 0.0
    node = linked_node(socket)
    if node.type == "MATH":
        if node.operation == "GREATER_THAN":
            alpha = alpha_of(node.inputs[0])[0]
            return alpha, False, float(node.inputs[1].default_value)
        if node.operation == "SUBTRACT":
            less = linked_node(node.inputs[1])
            if less is not None and less.type == "MATH" and less.operation == "LESS_THAN":
                alpha = alpha_of(less.inputs[0])[0]
                return alpha, False, float(less.inputs[1].default_value)
        if node.operation == "MULTIPLY" and not node.inputs[1].is_linked:
            alpha, _, cutoff = alpha_of(node.inputs[0])
            return alpha * float(node.inputs[1].default_value), cutoff == 0.0, cutoff
    return 1.0, True, 0.0


def png_bytes(width, height, rgba):
    """RGBA8 rows, top row first, as a PNG file."""

    def chunk(kind, data):
        body = kind + data
        return len(data).to_bytes(4, "big") + body + zlib.crc32(body).to_bytes(4, "big")

    stride = width * 4
    raw = bytearray()
    for row in range(height):
        raw.append(0)
        raw += rgba[row * stride : (row + 1) * stride]
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes((8, 6, 0, 0, 0))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")


def image_rgba(image):
    """The image's pixels as RGBA8, top row first (Blender stores bottom first)."""
    width, height = image.size
    if width <= 0 or height <= 0 or not image.has_data:
        raise RuntimeError("the image has no pixels")
    count = width * height * 4
    try:
        import numpy

        pixels = numpy.empty(count, dtype=numpy.float32)
        image.pixels.foreach_get(pixels)
        pixels = numpy.clip(numpy.rint(pixels * 255.0), 0, 255).astype(numpy.uint8)
        return width, height, pixels.reshape(height, width * 4)[::-1].tobytes()
    except ImportError:
        values = list(image.pixels)
        stride = width * 4
        out = bytearray(count)
        for row in range(height):
            src = (height - 1 - row) * stride
            for i in range(stride):
                out[row * stride + i] = max(0, min(255, int(round(values[src + i] * 255.0))))
        return width, height, bytes(out)


class Textures:
    def __init__(self, folder, warnings):
        self.folder = folder
        self.warnings = warnings
        self.seen = set()
        self.count = 0

    def save(self, image):
        """The texture file of an image the first time it is met, else None."""
        if image.name in self.seen:
            return None
        self.seen.add(image.name)
        name = "texture-{}.ztex".format(self.count)
        path = os.path.join(self.folder, name)
        try:
            if image.source == "FILE" and not image.has_data:
                image.reload()
            width, height, rgba = image_rgba(image)
            with open(path, "wb") as f:
                f.write(png_bytes(width, height, rgba))
        except Exception:
            if os.path.exists(path):
                os.remove(path)
            self.warnings.append(
                "Could not read base-color texture {}; using the material color".format(repr(image.name))
            )
            return None
        self.count += 1
        return name


def material_record(material, textures):
    record = {
        "color": [1.0, 1.0, 1.0, 1.0],
        "texture": None,
        "blended": False,
        "unlit": False,
        "cutoff": 0.0,
        "roughness": 0.5,
        "metallic": 0.0,
        "emission": [0.0, 0.0, 0.0],
        "double_sided": False,
    }
    if material is None:
        return record
    record["double_sided"] = not material.use_backface_culling
    record["color"] = [float(c) for c in material.diffuse_color]
    tree = material.node_tree if material.use_nodes else None
    if tree is None:
        return record
    outputs = [n for n in tree.nodes if n.type == "OUTPUT_MATERIAL"]
    output = next((n for n in outputs if n.is_active_output), outputs[0] if outputs else None)
    shader = linked_node(output.inputs.get("Surface")) if output is not None else None
    if shader is not None and shader.type == "BSDF_PRINCIPLED":
        principled = shader
    else:
        principled = next((n for n in tree.nodes if n.type == "BSDF_PRINCIPLED"), None)
    unlit = shader is not None and shader.type in ("EMISSION", "BACKGROUND")
    record["unlit"] = unlit
    if principled is not None:
        colour_input = principled.inputs.get("Base Color")
    elif unlit:
        colour_input = shader.inputs.get("Color")
    else:
        colour_input = None
    image, tint = base_colour(colour_input)
    record["color"][0:3] = [float(c) for c in tint]
    if image is not None:
        record["texture"] = textures.save(image)
    if principled is not None:
        alpha, blended, cutoff = alpha_of(principled.inputs.get("Alpha"))
        record["color"][3] = float(alpha)
        record["blended"] = bool(blended)
        record["cutoff"] = float(cutoff)
        record["roughness"] = float(principled.inputs["Roughness"].default_value)
        record["metallic"] = float(principled.inputs["Metallic"].default_value)
        emission = socket_named(principled, "Emission Color", "Emission")
        strength = principled.inputs.get("Emission Strength")
        if emission is not None:
            k = float(strength.default_value) if strength is not None else 1.0
            record["emission"] = [float(emission.default_value[i]) * k for i in range(3)]
    return record


# ---------------------------------------------------------------- sampling


def corner_normals(mesh):
    """Per-loop normals: corner normals where Blender has them, else split normals."""
    if hasattr(mesh, "corner_normals"):
        return [v.vector for v in mesh.corner_normals]
    mesh.calc_normals_split()
    return [loop.normal for loop in mesh.loops]


class Baker:
    def __init__(self, folder, textures):
        self.folder = folder
        self.textures = textures
        self.slots = {}  # material full name (None: no material) -> slot
        self.materials = []
        self.frames = []
        self.files_by_digest = {}
        self.low = [math.inf] * 3
        self.high = [-math.inf] * 3

    def slot_of(self, material):
        key = material.name_full if material is not None else None
        if key not in self.slots:
            self.slots[key] = len(self.materials)
            self.materials.append(material_record(material, self.textures))
        return self.slots[key]

    def sample(self, frame):
        scene = bpy.context.scene
        whole = math.floor(frame)
        scene.frame_set(int(whole), subframe=float(frame - whole))
        depsgraph = bpy.context.evaluated_depsgraph_get()
        index = len(self.frames)
        data = {}
        for instance in depsgraph.object_instances:
            obj = instance.object
            if obj.type != "MESH":
                continue
            transform = AXIS @ instance.matrix_world
            linear = transform.to_3x3()
            normal_matrix = linear.inverted_safe().transposed()
            reverse = linear.determinant() < 0.0
            mesh = obj.to_mesh()
            try:
                self.add_mesh(mesh, transform, normal_matrix, reverse, data)
            finally:
                obj.to_mesh_clear()
        entries = {}
        for slot, buffer in data.items():
            blob = bytes(buffer)
            digest = hashlib.sha256(blob).hexdigest()
            name = self.files_by_digest.get(digest)
            if name is None:
                # Identical geometry is stored once; later frames name it.
                name = "frame-{}-{}.mesh".format(index, slot)
                with open(os.path.join(self.folder, name), "wb") as f:
                    f.write(blob)
                self.files_by_digest[digest] = name
            entries[slot] = name
        self.frames.append(entries)
        return index

    def add_mesh(self, mesh, transform, normal_matrix, reverse, data):
        mesh.calc_loop_triangles()
        if len(mesh.loop_triangles) == 0:
            return
        normals = corner_normals(mesh)
        uv_layer = mesh.uv_layers.active
        uvs = uv_layer.data if uv_layer is not None else None
        vertices = mesh.vertices
        loops = mesh.loops
        materials = mesh.materials
        slots = {}
        pack = struct.Struct("<8f").pack
        for tri in mesh.loop_triangles:
            index = tri.material_index
            material = materials[index] if 0 <= index < len(materials) else None
            slot = slots.get(index)
            if slot is None:
                slot = slots[index] = self.slot_of(material)
            buffer = data.setdefault(slot, bytearray())
            corners = tuple(tri.loops)
            if reverse:
                corners = corners[::-1]
            for loop_index in corners:
                position = transform @ vertices[loops[loop_index].vertex_index].co
                normal = (normal_matrix @ normals[loop_index]).normalized()
                u, v = (uvs[loop_index].uv if uvs is not None else (0.0, 0.0))
                for axis in range(3):
                    value = position[axis]
                    if value < self.low[axis]:
                        self.low[axis] = value
                    if value > self.high[axis]:
                        self.high[axis] = value
                buffer += pack(position[0], position[1], position[2], normal[0], normal[1], normal[2], u, 1.0 - v)


# ---------------------------------------------------------------- animation


def animation_owners(scene):
    owners = []
    for obj in scene.objects:
        if obj.animation_data is not None:
            owners.append(obj)
        keys = getattr(obj.data, "shape_keys", None) if obj.data is not None else None
        if keys is not None and keys.animation_data is not None and keys not in owners:
            owners.append(keys)
    return owners


def silence(owners):
    for owner in owners:
        data = owner.animation_data
        data.action = None
        for track in data.nla_tracks:
            track.is_solo = False
            track.mute = True


def bake_clip(baker, clips, name, start, end):
    scene = bpy.context.scene
    rate = scene.render.fps / scene.render.fps_base
    seconds = (end - start) / rate
    intervals = max(1, round(seconds * min(rate, MAX_SAMPLE_RATE))) if seconds > 0 else 0
    fps = intervals / seconds if intervals else rate
    first = len(baker.frames)
    for i in range(intervals + 1):
        baker.sample(start + (end - start) * i / max(1, intervals))
    clips.append({"name": name, "fps": fps, "first": first, "count": intervals + 1})


def track_groups(owners):
    groups = {}
    for owner in owners:
        for track in owner.animation_data.nla_tracks:
            if len(track.strips) > 0:
                groups.setdefault(track.name, []).append(track)
    return groups


def fbx_clips(owners):
    clips = {}
    by_length = sorted(owners, key=lambda o: len(o.name), reverse=True)
    for action in bpy.data.actions:
        if len(action.slots) == 0:
            continue
        for owner in by_length:
            prefix = owner.name + "|"
            if action.name.startswith(prefix):
                rest = action.name[len(prefix) :]
                clips.setdefault(rest.split("|", 1)[0], []).append((owner, action))
                break
    return clips


def default_range(scene, owners, ext):
    low, high = math.inf, -math.inf
    for owner in owners:
        data = owner.animation_data
        if data.action is not None:
            start, end = data.action.frame_range
            low, high = min(low, start), max(high, end)
        for track in data.nla_tracks:
            if track.mute:
                continue
            for strip in track.strips:
                low, high = min(low, strip.frame_start), max(high, strip.frame_end)
    if low <= high:
        return low, high
    if ext == ".usdz" and scene.frame_end > scene.frame_start:
        cached = any(
            any(m.type in ("MESH_SEQUENCE_CACHE", "TRANSFORM_CACHE") for m in obj.modifiers)
            or any(c.type == "TRANSFORM_CACHE" for c in obj.constraints)
            for obj in scene.objects
        )
        if owners or cached:
            return scene.frame_start, scene.frame_end
    return None


def bake_animations(baker, scene, owners, ext):
    clips = []
    groups = track_groups(owners) if ext in (".glb", ".gltf") else {}
    actions = fbx_clips(owners) if ext == ".fbx" and not groups else {}
    if groups:
        silence(owners)
        for name, tracks in groups.items():
            for track in tracks:
                track.mute = False
            start = min(s.frame_start for t in tracks for s in t.strips)
            end = max(s.frame_end for t in tracks for s in t.strips)
            bake_clip(baker, clips, name, start, end)
            for track in tracks:
                track.mute = True
    elif actions:
        for name, pairs in actions.items():
            for owner in owners:
                owner.animation_data.action = None
            for owner, action in pairs:
                owner.animation_data.action = action
                owner.animation_data.action_slot = action.slots[0]
            start = min(action.frame_range[0] for _, action in pairs)
            end = max(action.frame_range[1] for _, action in pairs)
            bake_clip(baker, clips, name, start, end)
    else:
        span = default_range(scene, owners, ext)
        if span is not None:
            bake_clip(baker, clips, "Default", span[0], span[1])
    return clips


def bake_rest(baker, scene, owners):
    meshes_with_keys = [o for o in scene.objects if o.type == "MESH" and o.data.shape_keys is not None]
    armatures = [o for o in scene.objects if o.type == "ARMATURE"]
    if not meshes_with_keys and not armatures:
        return 0
    silence(owners)
    for armature in armatures:
        armature.data.pose_position = "REST"
    for obj in meshes_with_keys:
        keys = obj.data.shape_keys
        if keys.use_relative:
            for block in keys.key_blocks:
                block.value = 0.0
        else:
            keys.eval_time = keys.reference_key.frame
    return baker.sample(scene.frame_start)


# ---------------------------------------------------------------- main


def main():
    source, manifest_path = arguments()
    ext = os.path.splitext(source)[1].lower()
    folder = os.path.dirname(os.path.abspath(manifest_path))
    bpy.ops.wm.read_factory_settings(use_empty=True)
    restore_numpy_aliases()
    result = import_source(source, ext)
    scene = bpy.context.scene
    if "FINISHED" not in result or not any(o.type == "MESH" for o in scene.objects):
        raise RuntimeError("The file contains no importable mesh geometry")

    warnings = []
    baker = Baker(folder, Textures(folder, warnings))
    baker.sample(scene.frame_start)
    owners = animation_owners(scene)
    clips = bake_animations(baker, scene, owners, ext)
    rest = bake_rest(baker, scene, owners)
    if not baker.materials or not any(baker.frames):
        raise RuntimeError("The file contains no triangulated mesh geometry")

    count = len(baker.materials)
    manifest = {
        "materials": baker.materials,
        "frames": [[frame.get(slot) for slot in range(count)] for frame in baker.frames],
        "clips": clips,
        "rest": rest,
        "bounds": [baker.low, baker.high],
        "warnings": warnings,
    }
    text = json.dumps(manifest, separators=(", ", ": "), allow_nan=False, ensure_ascii=False)
    with open(manifest_path, "w", encoding="utf-8") as f:
        f.write(text)


main()
