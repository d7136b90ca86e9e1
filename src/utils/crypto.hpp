#pragma once
// Secrets, signatures, digests and UUIDs.
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace tavlo::utils {

// 32 bytes from the system's cryptographic random source as 64 lower-case hex digits.
Result<std::string> GenerateSharedSecret();

// HMAC-SHA256 of the message keyed with the key, as 64 lower-case hex digits.
std::string CalculateSignature(std::string_view key, std::string_view message);

// Both texts are read as hexadecimal (either case) and compared in constant
// time; anything that is not hex, or a length mismatch, is false.
bool IsValidSignature(std::string_view a, std::string_view b);

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);

// Lower-case hexadecimal of raw bytes, and back (either case; nothing for odd
// lengths or non-hex characters).
std::string HexEncode(std::string_view bytes);
std::optional<std::string> HexDecode(std::string_view hex);
// 0-15 for a hex digit of either case, -1 otherwise.
int HexDigitValue(char c);

// Whether the text has a UUID's form: 8-4-4-4-12 hexadecimal digits of either case.
bool IsUUID(std::string_view text);
// A random (version 4) UUID, 36 lower-case characters with hyphens.
std::string GenerateUUID();
// A name-based (version 5, SHA-1) UUID of the name within the namespace UUID.
// An unreadable namespace gives an error.
Result<std::string> GenerateUUIDv5(std::string_view namespace_uuid, std::string_view name);

}  // namespace tavlo::utils
