fn f(a: f32) -> f32 {
  return a;
  let y = a + 1.0;
  return y;
}
@fragment fn fs(@location(0) c: vec4f) -> @location(0) vec4f {
  if c.x > 0.5 {
    discard;
    let x = c * 2.0;
    return x;
  }
  return vec4f(f(c.y));
}
