/*
 * Wraps OpenSSL and libuuid in functions that take and return strings. Secrets, signatures and
 * digests are produced as raw bytes in local buffers and leave through HexEncode; IsValidSignature
 * goes the other way and decodes both texts before it compares them. UUIDs leave through unparse
 * as text. The functions share no state of their own, and the two that return a Result report
 * failure through it.
 */
#include "utils/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <uuid/uuid.h>

#include <array>

namespace tavlo::utils {
namespace {

// ERR_get_error removes the oldest entry from the calling thread's error queue, so each call here
// uses up one error.
std::string opensslError() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  std::array<char, 256> buf{};
  ERR_error_string_n(code, buf.data(), buf.size());
  return buf.data();
}

std::string unparse(const uuid_t id) {
  // 36 characters plus the terminating zero that libuuid writes.
  std::array<char, 37> text{};
  uuid_unparse_lower(id, text.data());
  return std::string(text.data(), 36);
}

}  // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits make one byte, high half first: "4a6F" gives "Jo". An empty text gives an empty
// string, not nullopt.
std::optional<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigitValue(hex[i]);
    int lo = HexDigitValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a signed byte from 0x80 up would shift to a negative index into the
  // digits.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0f]);
  }
  return out;
}

Result<std::string> GenerateSharedSecret() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return Fail("failed to generate secret: " + opensslError());
  }
  std::string hex = HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Wipes the raw secret from the stack; unlike a plain memset, this call is not optimised away.
  // The returned hex copy belongs to the caller.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return hex;
}

std::string CalculateSignature(std::string_view key, std::string_view message) {
  // Sized for the largest digest OpenSSL has; HMAC sets len to the 32 bytes SHA-256 uses.
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac.data(), &len);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(mac.data()), len));
}

bool IsValidSignature(std::string_view a, std::string_view b) {
  auto da = HexDecode(a);
  auto db = HexDecode(b);
  // The sizes must match before the comparison, which reads the same number of bytes from both.
  if (!da || !db || da->size() != db->size()) return false;
  return CRYPTO_memcmp(da->data(), db->data(), da->size()) == 0;
}

std::string Sha256Hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(md.data()), len));
}

bool IsUUID(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The hyphens that end the groups of 8, 4, 4 and 4 digits. The version and variant digits are
    // not looked at.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : HexDigitValue(text[i]) < 0) return false;
  }
  return true;
}

std::string GenerateUUID() {
  uuid_t id;
  uuid_generate_random(id);
  return unparse(id);
}

Result<std::string> GenerateUUIDv5(std::string_view namespace_uuid, std::string_view name) {
  // uuid_parse needs a terminating zero, which a string_view does not promise, hence the copy.
  std::string ns_text(namespace_uuid);
  uuid_t ns;
  if (uuid_parse(ns_text.c_str(), ns) != 0) return Fail("invalid namespace UUID: " + ns_text);
  uuid_t id;
  // Nothing random goes in, so the same namespace and name give the same UUID each time.
  uuid_generate_sha1(id, ns, name.data(), name.size());
  return unparse(id);
}

}  // namespace tavlo::utils
