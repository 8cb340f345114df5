// volume_mask's body: the light's channel of the shadow-volume mask at
  // this fragment's pixel; 1 outside the mask.
  let size = vec2<i32>(textureDimensions(volume_mask_texture));
  if (shadow_pixel.x < 0 || shadow_pixel.x >= size.x || shadow_pixel.y >= size.y) {
    return 1.0;
  }
  let m = textureLoad(volume_mask_texture, shadow_pixel, 0);
  switch i32(channel) {
    case 0: { return m.r; }
    case 1: { return m.g; }
    case 2: { return m.b; }
    default: { return m.a; }
  }
