/*
 * Provides an 8-byte hash (LMD), DES encryption of byte strings of any length, and strict Base64.
 * The hash feeds each byte to a 256-byte state and a 16-byte key state, then encrypts the first
 * with a cipher keyed by the second and returns its beginning. DES works block by block without
 * chaining, and a final block that carries the tail's length lets decryption restore the exact
 * size. Failures are thrown as Error, and key material and working buffers are wiped after use.
 */
#include "platform/crypto/crypto.h"

// OpenSSL 3 keeps the low-level DES calls only as deprecated ones, and its EVP "DES-ECB"
// needs the legacy provider; the settings file needs nothing more than single-block DES.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace crypto {

namespace {

// ---- LMD

// The first 2048 bits of the hexadecimal fraction of pi: the initial state of the hash.
constexpr std::array<std::uint8_t, 256> kPiBytes = {
    0x24, 0x3F, 0x6A, 0x88, 0x85, 0xA3, 0x08, 0xD3, 0x13, 0x19, 0x8A, 0x2E, 0x03, 0x70, 0x73, 0x44,
    0xA4, 0x09, 0x38, 0x22, 0x29, 0x9F, 0x31, 0xD0, 0x08, 0x2E, 0xFA, 0x98, 0xEC, 0x4E, 0x6C, 0x89,
    0x45, 0x28, 0x21, 0xE6, 0x38, 0xD0, 0x13, 0x77, 0xBE, 0x54, 0x66, 0xCF, 0x34, 0xE9, 0x0C, 0x6C,
    0xC0, 0xAC, 0x29, 0xB7, 0xC9, 0x7C, 0x50, 0xDD, 0x3F, 0x84, 0xD5, 0xB5, 0xB5, 0x47, 0x09, 0x17,
    0x92, 0x16, 0xD5, 0xD9, 0x89, 0x79, 0xFB, 0x1B, 0xD1, 0x31, 0x0B, 0xA6, 0x98, 0xDF, 0xB5, 0xAC,
    0x2F, 0xFD, 0x72, 0xDB, 0xD0, 0x1A, 0xDF, 0xB7, 0xB8, 0xE1, 0xAF, 0xED, 0x6A, 0x26, 0x7E, 0x96,
    0xBA, 0x7C, 0x90, 0x45, 0xF1, 0x2C, 0x7F, 0x99, 0x24, 0xA1, 0x99, 0x47, 0xB3, 0x91, 0x6C, 0xF7,
    0x08, 0x01, 0xF2, 0xE2, 0x85, 0x8E, 0xFC, 0x16, 0x63, 0x69, 0x20, 0xD8, 0x71, 0x57, 0x4E, 0x69,
    0xA4, 0x58, 0xFE, 0xA3, 0xF4, 0x93, 0x3D, 0x7E, 0x0D, 0x95, 0x74, 0x8F, 0x72, 0x8E, 0xB6, 0x58,
    0x71, 0x8B, 0xCD, 0x58, 0x82, 0x15, 0x4A, 0xEE, 0x7B, 0x54, 0xA4, 0x1D, 0xC2, 0x5A, 0x59, 0xB5,
    0x9C, 0x30, 0xD5, 0x39, 0x2A, 0xF2, 0x60, 0x13, 0xC5, 0xD1, 0xB0, 0x23, 0x28, 0x60, 0x85, 0xF0,
    0xCA, 0x41, 0x79, 0x18, 0xB8, 0xDB, 0x38, 0xEF, 0x8E, 0x79, 0xDC, 0xB0, 0x60, 0x3A, 0x18, 0x0E,
    0x6C, 0x9E, 0x0E, 0x8B, 0xB0, 0x1E, 0x8A, 0x3E, 0xD7, 0x15, 0x77, 0xC1, 0xBD, 0x31, 0x4B, 0x27,
    0x78, 0xAF, 0x2F, 0xDA, 0x55, 0x60, 0x5C, 0x60, 0xE6, 0x55, 0x25, 0xF3, 0xAA, 0x55, 0xAB, 0x94,
    0x57, 0x48, 0x98, 0x62, 0x63, 0xE8, 0x14, 0x40, 0x55, 0xCA, 0x39, 0x6A, 0x2A, 0xAB, 0x10, 0xB6,
    0xB4, 0xCC, 0x5C, 0x34, 0x11, 0x41, 0xE8, 0xCE, 0xA1, 0x54, 0x86, 0xAF, 0x7C, 0x72, 0xE9, 0x93,
};

using u32 = std::uint32_t;

// Assembled byte by byte, so the result depends neither on the machine's byte order nor on the
// alignment of p.
u32 loadLE(const std::uint8_t* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

void storeLE(std::uint8_t* p, u32 v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

// The mixing step shared by the hash and its block cipher.
void round(u32& a, u32& b, u32& c, u32& d) {
  // Sums wrap modulo 2^32, and each statement reads what the ones before it wrote, so none can be
  // reordered.
  a += d; d += a; a ^= a >> 7;
  b += a; a += b; b ^= b << 13;
  c += b; b += c; c ^= c >> 17;
  d += c; c += d; d ^= d << 9;
  a += d; d += a; a ^= a >> 3;
  b += a; a += b; b ^= b << 7;
  c += b; b += c; c ^= d >> 15;  // d, not c: so the original computes it
  d += c; c += d; d ^= d << 11;
}

// The LBC block cipher (16-byte blocks, 8 rounds) that finishes the hash.
class Lbc {
 public:
  explicit Lbc(const std::array<u32, 4>& k) {
    static constexpr u32 kSalt[4] = {0x55555555u, 0xAAAAAAAAu, 0x33333333u, 0xCCCCCCCCu};
    for (int i = 0; i < 4; ++i) {
      // Each pass mixes the same key with another salt and fills the eight words from 8 * i; pass
      // 1 writes w_[8] to w_[15].
      const u32 s = kSalt[i];
      u32 A = k[0], B = s, C = k[1], D = s, E = k[2], F = s, G = k[3], H = s;
      for (int j = 0; j < 8; ++j) {
        A ^= B << 11; D += A; B += C;
        B ^= C >> 2;  E += B; C += D;
        C ^= D << 8;  F += C; D += E;
        D ^= E >> 16; G += D; E += F;
        E ^= F << 10; H += E; F += G;
        F ^= G >> 4;  A += F; G += H;
        G ^= H << 8;  B += G; H += A;
        H ^= A >> 9;  C += H; A += B;
      }
      const u32 out[8] = {A, B, C, D, E, F, G, H};
      for (int j = 0; j < 8; ++j) w_[8 * i + j] = out[j];
    }
  }
  // OPENSSL_cleanse is used because the compiler may drop a plain memset on memory about to be
  // freed.
  ~Lbc() { OPENSSL_cleanse(w_.data(), sizeof(w_)); }

  // A Feistel network, encrypting in place: one half goes through the mixing with two subkey
  // words, is XORed into the other half, and the halves change places.
  void encryptBlock(std::uint8_t* block) const {
    u32 r0 = loadLE(block), r1 = loadLE(block + 4), l0 = loadLE(block + 8), l1 = loadLE(block + 12);
    for (int r = 0; r < 8; ++r) {
      u32 a = r0, b = w_[2 * r], c = r1, d = w_[2 * r + 1];
      round(a, b, c, d);
      // The swap gives the second pass the words in the other roles, so that both pairs are mixed
      // from either side.
      std::swap(a, c);
      std::swap(b, d);
      round(a, b, c, d);
      const u32 t0 = l0 ^ a ^ b, t1 = l1 ^ c ^ d;
      l0 = r0;
      l1 = r1;
      r0 = t0;
      r1 = t1;
    }
    // Storing l before r undoes the exchange made by the last round.
    storeLE(block, l0);
    storeLE(block + 4, l1);
    storeLE(block + 8, r0);
    storeLE(block + 12, r1);
  }

 private:
  std::array<u32, 32> w_{};
};

class Lmd {
 public:
  Lmd() {
    std::memcpy(d_.data(), kPiBytes.data(), d_.size());
    k_.fill(0x55);
  }
  ~Lmd() {
    OPENSSL_cleanse(d_.data(), d_.size());
    OPENSSL_cleanse(k_.data(), k_.size());
  }

  // The same byte goes into both states. The position in d_ wraps, so byte 256 of the input lands
  // on d_[0] again, while kPos_ stays within the first eight bytes of k_; the other eight change
  // only through mix(), run after every eighth byte.
  void absorb(std::uint8_t b) {
    d_[dPos_] ^= b;
    dPos_ = (dPos_ + 1) % d_.size();
    k_[kPos_] ^= b;
    if (++kPos_ == 8) {
      mix();
      kPos_ = 0;
    }
  }

  QByteArray finish(int digestSize) {
    static constexpr std::uint8_t kPad[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    // From 1 to 8 bytes, so padding is added even to a whole number of groups: 3 input bytes get
    // 01 00 00 00 00, and 8 get all of kPad. It is computed before the loop because absorb() moves
    // kPos_, and the last padding byte sets off the final mix().
    const std::size_t n = 8 - kPos_;
    for (std::size_t i = 0; i < n; ++i) absorb(kPad[i]);
    const Lbc cipher(keyWords());
    // Changes the state in place, so an object gives one digest. digestSize may not exceed the 256
    // bytes of d_.
    for (std::size_t off = 0; off < d_.size(); off += 16) cipher.encryptBlock(d_.data() + off);
    return QByteArray(reinterpret_cast<const char*>(d_.data()), digestSize);
  }

 private:
  std::array<u32, 4> keyWords() const {
    return {loadLE(k_.data()), loadLE(k_.data() + 4), loadLE(k_.data() + 8), loadLE(k_.data() + 12)};
  }

  void mix() {
    const auto k = keyWords();
    // Words are taken in reverse but stored forward, so the half that input does not touch moves
    // to where the next eight bytes are XORed in.
    u32 a = k[3], b = k[2], c = k[1], d = k[0];
    for (int i = 0; i < 4; ++i) round(a, b, c, d);
    storeLE(k_.data(), a);
    storeLE(k_.data() + 4, b);
    storeLE(k_.data() + 8, c);
    storeLE(k_.data() + 12, d);
  }

  std::array<std::uint8_t, 256> d_{};
  std::array<std::uint8_t, 16> k_{};
  std::size_t dPos_ = 0;
  std::size_t kPos_ = 0;
};

// ---- DES

class DesKey {
 public:
  explicit DesKey(const QByteArray& key) {
    if (key.size() != 8) throw Error(QStringLiteral("Ключ DES должен занимать 8 байт"));
    DES_cblock block;
    std::memcpy(block, key.constData(), 8);
    // The unchecked call accepts keys without DES parity bits, as arbitrary bytes would be.
    DES_set_key_unchecked(&block, &schedule_);
    OPENSSL_cleanse(block, sizeof(block));
  }
  ~DesKey() { OPENSSL_cleanse(&schedule_, sizeof(schedule_)); }

  void apply(const char* in, char* out, bool encrypt) {
    // Local copies let in and out be the same memory.
    DES_cblock i, o;
    std::memcpy(i, in, 8);
    DES_ecb_encrypt(&i, &o, &schedule_, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(out, o, 8);
    OPENSSL_cleanse(i, sizeof(i));
    OPENSSL_cleanse(o, sizeof(o));
  }

 private:
  DES_key_schedule schedule_;
};

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

QByteArray lmdHash8(const QByteArray& data) {
  Lmd h;
  for (const char c : data) h.absorb(static_cast<std::uint8_t>(c));
  return h.finish(8);
}

QByteArray desEncryptStream(const QByteArray& plain, const QByteArray& key) {
  DesKey des(key);
  const qsizetype full = plain.size() / 8 * 8;
  const qsizetype rest = plain.size() - full;
  // One block more than the full ones, always: 10 bytes give full = 8, rest = 2 and 16 bytes out,
  // and empty input gives 8.
  QByteArray out(full + 8, '\0');
  for (qsizetype off = 0; off < full; off += 8) des.apply(plain.constData() + off, out.data() + off, true);
  char last[8] = {};
  std::memcpy(last, plain.constData() + full, static_cast<std::size_t>(rest));
  // rest is at most 7, so the tail never reaches this byte; desDecryptStream reads the count from
  // here.
  last[7] = static_cast<char>(rest);
  des.apply(last, out.data() + full, true);
  OPENSSL_cleanse(last, sizeof(last));
  return out;
}

QByteArray desDecryptStream(const QByteArray& cipher, const QByteArray& key) {
  // Encryption writes at least one block, so empty input cannot be its result.
  if (cipher.isEmpty() || cipher.size() % 8 != 0)
    throw Error(QStringLiteral("Зашифрованные данные повреждены: неверная длина"));
  DesKey des(key);
  QByteArray plain(cipher.size(), '\0');
  for (qsizetype off = 0; off < cipher.size(); off += 8) des.apply(cipher.constData() + off, plain.data() + off, false);
  // Read as unsigned: a byte such as 0xF0 would otherwise be negative and pass the test below.
  const int rest = static_cast<unsigned char>(plain.at(plain.size() - 1));
  if (rest > 7) {
    OPENSSL_cleanse(plain.data(), static_cast<std::size_t>(plain.size()));
    throw Error(QStringLiteral("Зашифрованные данные повреждены или зашифрованы другим ключом"));
  }
  // Drops the last block but keeps its tail: 16 - 8 + 2 = 10.
  const qsizetype size = plain.size() - 8 + rest;
  // Wiped before truncate(), which shortens the size without clearing what lay beyond it.
  OPENSSL_cleanse(plain.data() + size, static_cast<std::size_t>(plain.size() - size));
  plain.truncate(size);
  return plain;
}

QByteArray base64Encode(const QByteArray& data) { return data.toBase64(); }

QByteArray base64Decode(const QByteArray& text) {
  const auto bad = [] { return Error(QStringLiteral("Неверные данные в кодировке Base64")); };
  if (text.size() % 4 != 0) throw bad();
  qsizetype fill = 0;
  if (text.endsWith("==")) fill = 2;
  else if (text.endsWith('=')) fill = 1;
  // Only the one or two fill characters at the end are left out, so "A===" fails on its second
  // character, as do line breaks and the URL alphabet's "-" and "_". Empty text passes and decodes
  // to nothing.
  for (qsizetype i = 0; i < text.size() - fill; ++i)
    if (!isBase64Char(text.at(i))) throw bad();
  auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw bad();
  return *decoded;
}

}  // namespace crypto
