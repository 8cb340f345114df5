/*
 * Carries out the members of a script's Rotation. Scripts hold a rotation as a VECTOR of degrees
 * about x, y and z; the functions turn it into a unit quaternion, compute with that and mostly
 * turn the result back into degrees. A call finds its function in a table by name and hands it a
 * Reader, through which the function fetches and checks its own arguments. Errors are plain text
 * without a line. No state is kept between calls apart from the lookup table.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "interp/engine.hpp"
#include "members.hpp"
#include "zem_x/math.hpp"

namespace zem_x::interp {
namespace {

using value::TextResult;
using value::ValueKind;
using value::Vec3;
using Args = std::span<const XValue>;
using Fail = std::unexpected<std::string>;

constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;

// The default is the rotation that turns nothing, which normalized falls back on.
struct Quat {
  double x = 0, y = 0, z = 0, w = 1;
};

// The order matters: the product turns by b first and then by a.
Quat mul(Quat a, Quat b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
double dot4(Quat a, Quat b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
Quat normalized(Quat q) {
  double len = std::sqrt(dot4(q, q));
  // The negated test also catches a NaN length, which fails every comparison.
  if (!(len >= 1e-12)) return {};
  return {q.x / len, q.y / len, q.z / len, q.w / len};
}

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot3(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(Vec3 v) { return std::sqrt(dot3(v, v)); }
Vec3 scale(Vec3 v, double k) { return {v.x * k, v.y * k, v.z * k}; }
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Euler XYZ degrees: q = qx * qy * qz (turn about z first, then y, then x).
Quat from_euler(Vec3 deg) {
  auto axis = [](double d, int i) {
    // A quaternion holds half the angle: 90 degrees about x gives x and w of about 0.707 each, the
    // sine and cosine of 45 degrees.
    double h = d * kRadPerDeg / 2;
    Quat q{0, 0, 0, std::cos(h)};
    (i == 0 ? q.x : i == 1 ? q.y : q.z) = std::sin(h);
    return q;
  };
  return mul(mul(axis(deg.x, 0), axis(deg.y, 1)), axis(deg.z, 2));
}

XValue to_euler(Quat q) {
  // This is the sine of the y angle for a unit quaternion. Rounding can take it just past 1, hence
  // the clamp before asin.
  double s = 2 * (q.w * q.y + q.x * q.z);
  double y = std::asin(std::clamp(s, -1.0, 1.0));
  double x, z;
  // With y close to 90 or -90 degrees, the x and z turns act about the same line and cannot be
  // told apart. Then z is set to 0 and x carries the whole turn, so the angles may differ from
  // those a script passed in while the rotation is the same.
  if (std::fabs(s) < 0.999999) {
    x = std::atan2(2 * (q.w * q.x - q.y * q.z), 1 - 2 * (q.x * q.x + q.y * q.y));
    z = std::atan2(2 * (q.w * q.z - q.x * q.y), 1 - 2 * (q.y * q.y + q.z * q.z));
  } else {
    x = std::atan2(2 * (q.w * q.x + q.y * q.z), 1 - 2 * (q.x * q.x + q.z * q.z));
    z = 0;
  }
  return XValue::vector(x * kDegPerRad, y * kDegPerRad, z * kDegPerRad);
}

// Turns a vector without building a matrix; q must have unit length. For 90 degrees about z and v
// = (1, 0, 0), t is about (0, 1.414, 0), and the terms add up to (0, 1, 0).
Vec3 turn(Quat q, Vec3 v) {
  Vec3 u{q.x, q.y, q.z};
  Vec3 t = scale(cross(u, v), 2);
  return add(add(v, scale(t, q.w)), cross(u, t));
}

Quat slerp(Quat a, Quat b, double t) {
  double d = dot4(a, b);
  // A quaternion and its negative are the same rotation, so flipping one makes the blend take the
  // shorter way round.
  if (d < 0) {
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  Quat r;
  // For nearly equal rotations the sine below approaches zero and the division loses its
  // precision. A straight mix is close enough there, and the final normalized restores its length.
  if (d > 0.9995) {
    r = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
  } else {
    double theta = std::acos(d);
    double s = std::sin(theta);
    double ka = std::sin((1 - t) * theta) / s, kb = std::sin(t * theta) / s;
    r = {a.x * ka + b.x * kb, a.y * ka + b.y * kb, a.z * ka + b.z * kb, a.w * ka + b.w * kb};
  }
  return normalized(r);
}

// The absolute value treats a quaternion and its negative as equal, which keeps the result within
// 0 to 180 degrees. The min guards acos against rounding past 1.
double angle_between(Quat a, Quat b) { return 2 * std::acos(std::min(std::fabs(dot4(a, b)), 1.0)) * kDegPerRad; }

std::optional<Quat> shortest_arc(Vec3 a, Vec3 b) {
  double la = length(a), lb = length(b);
  if (!(la > 1e-12) || !(lb > 1e-12)) return std::nullopt;
  a = scale(a, 1 / la);
  b = scale(b, 1 / lb);
  double m = dot3(a, b);
  // Opposite directions have no single shortest arc, and their cross product is too small to give
  // an axis. Any axis perpendicular to a will do: x crossed with a, or y when a lies along x. With
  // w practically zero this is a half turn.
  if (m < -0.999999) {
    Vec3 axis = cross({1, 0, 0}, a);
    if (!(length(axis) > 1e-12)) axis = cross({0, 1, 0}, a);
    axis = scale(axis, 1 / length(axis));
    return Quat{axis.x, axis.y, axis.z, 6.123233995736766e-17};
  }
  Vec3 c = cross(a, b);
  // Normalising this sum halves the angle without any trigonometry: x to y gives (0, 0, 1, 1),
  // which is 90 degrees about z.
  return normalized(Quat{c.x, c.y, c.z, 1 + m});
}

// Gives the rotation that points the negative z axis along d. The caller must rule out a d without
// length, since the first step divides by it.
Quat look_toward(Vec3 d, Vec3 up) {
  Vec3 f = scale(d, 1 / length(d));
  Vec3 r = cross(f, up);
  if (!(length(r) > 1e-12)) {
    // An up that is parallel to the direction leaves no sideways axis, so y stands in for it, or x
    // when the direction itself is mostly along y.
    up = std::fabs(f.y) < 0.9 ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    r = cross(f, up);
    if (!(length(r) > 1e-12)) return {};
  }
  r = scale(r, 1 / length(r));
  Vec3 v = cross(r, f);
  // Matrix columns r, v, -f; m[row][col].
  double m00 = r.x, m10 = r.y, m20 = r.z;
  double m01 = v.x, m11 = v.y, m21 = v.z;
  double m02 = -f.x, m12 = -f.y, m22 = -f.z;
  double trace = m00 + m11 + m22;
  Quat q;
  // The branches pick a quaternion part that is well away from zero to divide by, as dividing by a
  // tiny one would magnify rounding. Looking along -z with y up gives the identity matrix: trace
  // 3, s = 4 and q = (0, 0, 0, 1).
  if (trace > 0) {
    double s = 2 * std::sqrt(trace + 1);
    q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, s / 4};
  } else if (m00 > m11 && m00 > m22) {
    double s = 2 * std::sqrt(1 + m00 - m11 - m22);
    q = {s / 4, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
  } else if (m11 > m22) {
    double s = 2 * std::sqrt(1 + m11 - m00 - m22);
    q = {(m01 + m10) / s, s / 4, (m12 + m21) / s, (m02 - m20) / s};
  } else {
    double s = 2 * std::sqrt(1 + m22 - m00 - m11);
    q = {(m02 + m20) / s, (m12 + m21) / s, s / 4, (m10 - m01) / s};
  }
  return normalized(q);
}

// Positional arguments with the labels the messages name.
class Reader {
public:
  Reader(std::string_view name, Args args) : name_(name), args_(args) {}

  // Positions count from 0 here, and a missing argument gets a different message from one of the
  // wrong kind.
  TextResult<Vec3> vector(std::size_t pos, std::string_view label) const {
    if (pos >= args_.size()) return Fail(fmt::format("Rotation.{}: missing {}", name_, label));
    if (!args_[pos].is(ValueKind::Vector)) return Fail(fmt::format("Rotation.{}: {} must be a VECTOR", name_, label));
    return args_[pos].as_vector();
  }
  TextResult<Quat> rotation(std::size_t pos, std::string_view label) const {
    auto v = vector(pos, label);
    if (!v) return zem::fail(std::move(v));
    return from_euler(*v);
  }
  TextResult<double> number(std::size_t pos, std::string_view label) const {
    if (pos >= args_.size() || !args_[pos].is_number())
      return Fail(fmt::format("Rotation.{}: {} must be a number", name_, label));
    return args_[pos].to_float();
  }
  bool has(std::size_t pos) const { return pos < args_.size(); }

private:
  std::string_view name_;
  Args args_;
};

using RotationFn = TextResult<XValue> (*)(const Reader& in);

// Up, Right and Forward: the rotation applied to that axis.
// Whole-number axis parts: floating template arguments are not taken by every compiler we build with.
template <int X, int Y, int Z>
TextResult<XValue> axis_of(const Reader& in) {
  auto q = in.rotation(0, "the rotation");
  if (!q) return zem::fail(std::move(q));
  return XValue::vector(turn(*q, Vec3{double(X), double(Y), double(Z)}));
}

TextResult<XValue> apply(const Reader& in) {
  auto q = in.rotation(0, "the rotation");
  if (!q) return zem::fail(std::move(q));
  auto v = in.vector(1, "the vector");
  if (!v) return zem::fail(std::move(v));
  return XValue::vector(turn(*q, *v));
}

TextResult<XValue> reverse(const Reader& in) {
  auto q = in.rotation(0, "the rotation");
  if (!q) return zem::fail(std::move(q));
  // Negating the vector part gives the opposite turn only for a unit quaternion, which is what
  // from_euler produces.
  return to_euler(Quat{-q->x, -q->y, -q->z, q->w});
}

TextResult<XValue> combine(const Reader& in) {
  // The second rotation is read first, so when both are bad the message names the second.
  auto q2 = in.rotation(1, "the second rotation");
  if (!q2) return zem::fail(std::move(q2));
  auto q1 = in.rotation(0, "the first rotation");
  if (!q1) return zem::fail(std::move(q1));
  // With q2 on the left the first rotation is applied first. Normalising removes the rounding of
  // the product, as to_euler expects unit length.
  return to_euler(normalized(mul(*q2, *q1)));
}

// Angle and Blend: two rotations, and for Blend the amount.
template <bool Blend>
TextResult<XValue> between_rotations(const Reader& in) {
  auto q1 = in.rotation(0, "the first rotation");
  if (!q1) return zem::fail(std::move(q1));
  auto q2 = in.rotation(1, "the second rotation");
  if (!q2) return zem::fail(std::move(q2));
  // Angle stops here, so the amount is only required for Blend.
  if (!Blend) return XValue::number(angle_between(*q1, *q2));
  auto t = in.number(2, "the amount");
  if (!t) return zem::fail(std::move(t));
  return to_euler(slerp(*q1, *q2, *t));
}

TextResult<XValue> turn_toward(const Reader& in) {
  auto from = in.rotation(0, "the current rotation");
  if (!from) return zem::fail(std::move(from));
  auto to = in.rotation(1, "the target rotation");
  if (!to) return zem::fail(std::move(to));
  auto most = in.number(2, "the most degrees");
  if (!most) return zem::fail(std::move(most));
  double m = std::fmax(*most, 0);
  double a = angle_between(*from, *to);
  // Within reach, the target is returned directly, and the tiny angle never becomes a divisor.
  // Otherwise, with 90 degrees to go and 30 allowed, the blend is taken at one third.
  if (m >= a || a < 1e-9) return to_euler(*to);
  return to_euler(slerp(*from, *to, m / a));
}

TextResult<XValue> between(const Reader& in) {
  auto a = in.vector(0, "the first direction");
  if (!a) return zem::fail(std::move(a));
  auto b = in.vector(1, "the second direction");
  if (!b) return zem::fail(std::move(b));
  auto q = shortest_arc(*a, *b);
  // A direction without length is no error: the result is the rotation that turns nothing.
  if (!q) return XValue::vector(0, 0, 0);
  return to_euler(*q);
}

TextResult<XValue> look_toward_direction(const Reader& in) {
  auto d = in.vector(0, "the direction");
  if (!d) return zem::fail(std::move(d));
  Vec3 up{0, 1, 0};
  if (in.has(1)) {
    auto u = in.vector(1, "up");
    if (!u) return zem::fail(std::move(u));
    up = *u;
  }
  // This protects the division in look_toward. It comes after up has been read, so a bad up is
  // reported even then.
  if (!(length(*d) > 1e-12)) return XValue::vector(0, 0, 0);
  return to_euler(look_toward(*d, up));
}

TextResult<XValue> around_axis(const Reader& in) {
  auto axis = in.vector(0, "the axis");
  if (!axis) return zem::fail(std::move(axis));
  auto deg = in.number(1, "the degrees");
  if (!deg) return zem::fail(std::move(deg));
  double n = length(*axis);
  if (!(n > 1e-12)) return XValue::vector(0, 0, 0);
  double h = *deg * kRadPerDeg / 2;
  // Dividing by n here gives the axis unit length and applies the sine in one step: axis (0, 2, 0)
  // with 90 degrees gives y = 2 * 0.7071 / 2, about 0.7071.
  Vec3 a = scale(*axis, std::sin(h) / n);
  return to_euler(Quat{a.x, a.y, a.z, std::cos(h)});
}

// Every member reads its own arguments: their messages name each one.
constexpr MemberEntry<RotationFn> kRotationMembers[] = {
    {"Up", kAnyArity, axis_of<0, 1, 0>},
    {"Right", kAnyArity, axis_of<1, 0, 0>},
    {"Forward", kAnyArity, axis_of<0, 0, -1>},
    {"Apply", kAnyArity, apply},
    {"Reverse", kAnyArity, reverse},
    {"Combine", kAnyArity, combine},
    {"Angle", kAnyArity, between_rotations<false>},
    {"Blend", kAnyArity, between_rotations<true>},
    {"TurnToward", kAnyArity, turn_toward},
    {"Between", kAnyArity, between},
    {"LookToward", kAnyArity, look_toward_direction},
    {"AroundAxis", kAnyArity, around_axis},
};

}  // namespace

struct RotationMember : MemberEntry<RotationFn> {};

const RotationMember* find_rotation_member(std::string_view name) {
  static const MemberMap<RotationFn> members(kRotationMembers);
  return static_cast<const RotationMember*>(members.find(name));
}

TextResult<XValue> call_rotation_member(const RotationMember* member, std::string_view name, Args args) {
  if (!member) return Fail(fmt::format("Rotation has no member `{}`", name));
  // No argument count is checked, as the Reader reports what is missing. Arguments beyond those a
  // member reads are ignored.
  return member->run(Reader(name, args));
}

TextResult<XValue> call_rotation(std::string_view name, Args args) {
  return call_rotation_member(find_rotation_member(name), name, args);
}

}  // namespace zem_x::interp
