/*
 * Checks the random secrets and ids by their form and by their being distinct, and the
 * deterministic functions against published values. Signatures are lower-case hex text when made
 * but are compared as decoded bytes, so the case of the digits doesn't matter. The functions keep
 * no state that a test would have to set up, so the order of the tests is free.
 */
#include "utils/crypto.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

using namespace tavlo::utils;

// The match has to cover the whole string, so a longer text or an upper-case digit fails.
bool isLowerHex(const std::string& s, size_t len) { return std::regex_match(s, std::regex("[0-9a-f]{" + std::to_string(len) + "}")) ; }

TEST(SharedSecret, IsSixtyFourLowerHexDigitsAndFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto s = GenerateSharedSecret();
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_TRUE(isLowerHex(*s, 64)) << *s;
    seen.insert(*s);
  }
  // A set drops duplicates, so a single repeated secret would leave fewer than 20.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(Signature, MatchesKnownHmacSha256) {
  // RFC 4231 test case 2.
  EXPECT_EQ(CalculateSignature("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(CalculateSignature("", "").size(), 64u);
}

TEST(Signature, ValidityComparesDecodedBytes) {
  const std::string sig = CalculateSignature("secret", "1700000000");
  std::string upper = sig;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string flipped = sig;
  // Picks a digit that is sure to differ from the present one, so the text stays valid hex of full
  // length and only its value is wrong.
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  struct Case { std::string a, b; bool valid; };
  for (const auto& c : std::vector<Case>{
         {sig, sig, true},
         {sig, upper, true},
         {sig, sig.substr(0, 63), false},      // one hex digit short: not hex bytes
         {sig, sig.substr(0, 62), false},      // one byte short
         {sig, flipped, false},
         {sig, "zz" + sig.substr(2), false},   // not hexadecimal
         {"", "", true},
         {"", sig, false},
       }) {
    EXPECT_EQ(IsValidSignature(c.a, c.b), c.valid) << c.a << " vs " << c.b;
  }
}

TEST(Digest, Sha256OfKnownText) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UUID, VersionFourIsRandomLowerCaseText) {
  // The fixed 4 is the version digit, and the digit limited to 8, 9, a or b carries the variant
  // bits.
  std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = GenerateUUID();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(UUID, VersionFiveIsTheStandardNameBasedForm) {
  // The DNS namespace with "python.org", a widely published example.
  auto id = GenerateUUIDv5("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "886313e1-3b8a-5372-9b90-0c9aee199e5d");
  // A namespace that doesn't parse gives an error value, not an id.
  EXPECT_FALSE(GenerateUUIDv5("not-a-uuid", "x").has_value());
}

}  // namespace
