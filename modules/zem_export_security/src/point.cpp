// Decoding of an Ed25519 point (RFC 8032, 5.1.3) to tell a public key that
// is no curve point at all from one that merely fails to verify. libsodium
// folds both into one answer, so the field arithmetic is done here: numbers
// modulo p = 2^255 - 19 in four 64-bit limbs, speed no concern.
#include <array>
#include <cstdint>

#include "zem_export_security/seal.hpp"

namespace zem_export_security {
namespace {

__extension__ typedef unsigned __int128 u128;
using Fe = std::array<std::uint64_t, 4>;

constexpr Fe kP = {0xFFFFFFFFFFFFFFEDull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull};
constexpr Fe kD = {0x75eb4dca135978a3ull, 0x00700a4d4141d8abull, 0x8cc740797779e898ull, 0x52036cee2b6ffe73ull};
// (p - 5) / 8 = 2^252 - 3
constexpr Fe kSqrtExp = {0xFFFFFFFFFFFFFFFDull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x0FFFFFFFFFFFFFFFull};
constexpr Fe kOne = {1, 0, 0, 0};

bool geq(const Fe& a, const Fe& b) {
  for (int k = 3; k >= 0; --k)
    if (a[k] != b[k]) return a[k] > b[k];
  return true;
}

Fe sub_raw(const Fe& a, const Fe& b, bool& borrow) {
  Fe r;
  u128 br = 0;
  for (int k = 0; k < 4; ++k) {
    u128 d = u128(a[k]) - b[k] - br;
    r[k] = static_cast<std::uint64_t>(d);
    br = (d >> 64) ? 1 : 0;
  }
  borrow = br != 0;
  return r;
}

// Adds `small` times 2^0 and folds each carry out of 2^256 back as 38.
Fe fold(Fe a, std::uint64_t carry_in) {
  u128 c = carry_in;
  while (c) {
    for (int k = 0; k < 4 && c; ++k) {
      u128 s = u128(a[k]) + c;
      a[k] = static_cast<std::uint64_t>(s);
      c = s >> 64;
    }
    c *= 38;
  }
  return a;
}

Fe canonical(Fe a) {
  bool b;
  while (geq(a, kP)) a = sub_raw(a, kP, b);
  return a;
}

Fe add(const Fe& a, const Fe& b) {
  Fe r;
  u128 c = 0;
  for (int k = 0; k < 4; ++k) {
    u128 s = u128(a[k]) + b[k] + c;
    r[k] = static_cast<std::uint64_t>(s);
    c = s >> 64;
  }
  return fold(r, static_cast<std::uint64_t>(c) * 38);
}

Fe sub(const Fe& a, const Fe& b) {
  // a - b + 2p never goes below zero for reduced inputs.
  Fe two_p = add(kP, kP);
  Fe r = add(canonical(a), two_p);
  bool borrow;
  r = sub_raw(r, canonical(b), borrow);
  return canonical(r);
}

Fe mul(const Fe& a, const Fe& b) {
  std::array<std::uint64_t, 8> t{};
  for (int i = 0; i < 4; ++i) {
    u128 c = 0;
    for (int j = 0; j < 4; ++j) {
      u128 s = u128(a[i]) * b[j] + t[i + j] + c;
      t[i + j] = static_cast<std::uint64_t>(s);
      c = s >> 64;
    }
    t[i + 4] = static_cast<std::uint64_t>(c);
  }
  Fe r;
  u128 c = 0;
  for (int k = 0; k < 4; ++k) {
    u128 s = u128(t[k]) + u128(t[k + 4]) * 38 + c;
    r[k] = static_cast<std::uint64_t>(s);
    c = s >> 64;
  }
  return fold(r, static_cast<std::uint64_t>(c) * 38);
}

Fe power(const Fe& a, const Fe& e) {
  Fe r = kOne;
  for (int k = 255; k >= 0; --k) {
    r = mul(r, r);
    if ((e[k / 64] >> (k % 64)) & 1) r = mul(r, a);
  }
  return r;
}

bool equal(const Fe& a, const Fe& b) { return canonical(a) == canonical(b); }

}  // namespace

bool ed25519_point_decodes(const PublicKey& key) {
  Fe y{};
  for (int k = 0; k < 32; ++k) y[k / 8] |= std::uint64_t(key[static_cast<std::size_t>(k)]) << (8 * (k % 8));
  const bool sign = (y[3] >> 63) != 0;
  y[3] &= 0x7FFFFFFFFFFFFFFFull;
  if (geq(y, kP)) return false;
  const Fe yy = mul(y, y);
  const Fe u = sub(yy, kOne);
  const Fe v = add(mul(kD, yy), kOne);
  if (equal(u, Fe{})) return !sign;  // x = 0 has no negative form
  const Fe v3 = mul(mul(v, v), v);
  const Fe v7 = mul(mul(v3, v3), v);
  const Fe x = mul(mul(u, v3), power(mul(u, v7), kSqrtExp));
  const Fe vxx = mul(v, mul(x, x));
  return equal(vxx, u) || equal(vxx, sub(Fe{}, u));
}

}  // namespace zem_export_security
