// minisign signatures made by Debian's minisign tool, checked by our reader and verifier.
#include "core/crypto/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/base/bytes.h"
#include "core/platform/test_dir.h"

namespace vq::crypto {
namespace {

// Reads in binary mode, so a carriage return reaches the reader exactly as minisign wrote it.
std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binary mode keeps the bytes on disk exactly `text`, with no line-ending translation, so what
// minisign signs is what the tests later verify.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A key pair made by the minisign tool in a folder of its own, and what it signs.
class MinisignTest : public ::testing::Test {
 protected:
  // Runs minisign with `args` in the test's folder; the test fails when it does not succeed.
  void minisign(const std::string& args) {
    // The folder is single-quoted so the shell takes it as one word. Standard input from /dev/null
    // means nothing can be read from a terminal. Output is discarded, so only the exit status
    // counts.
    std::string command =
        "cd '" + dir_.path().native() + "' && minisign " + args + " </dev/null >/dev/null 2>&1";
    // ASSERT inside a helper returns from the helper only. The calling test carries on, and its
    // later reads of files that were never made fail on their own.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // A new key pair "name.pub", "name.sec" without a password.
  MinisignPublicKey make_key(const std::string& name) {
    // -G makes a key pair, -W leaves the secret key without a password, and -p and -s put both
    // files in the test's folder.
    minisign("-G -W -p " + name + ".pub -s " + name + ".sec");
    Result<MinisignPublicKey> key = read_minisign_public_key(text_of(dir_ / (name + ".pub")));
    EXPECT_TRUE(key.ok()) << key.status().to_string();
    // On a refused key the test is already marked failed. A default key is returned so the test
    // runs on and fails at verification rather than stopping here.
    return key.ok() ? *key : MinisignPublicKey{};
  }

  // Signs the file `name` holding `content` with the key `key`; `legacy` asks for a signature
  // over the whole file rather than its digest. Returns the signature file's text.
  std::string sign(const std::string& key, const std::string& name, std::string_view content,
                   bool legacy = false) {
    write_text(dir_ / name, content);
    // -l asks for the signature over the whole file. -m names the file, and -t sets the trusted
    // comment, quoted as one shell word. minisign writes the result next to the file as name plus
    // ".minisig", which is read back below.
    minisign(std::string("-S") + (legacy ? " -l" : "") + " -s " + key + ".sec -m " + name +
             " -t 'release 2.1.0'");
    return text_of(dir_ / (name + ".minisig"));
  }

  // Marks the test failed without stopping it when the text is refused, and returns a default
  // signature in its place.
  MinisignSignature read_signature(std::string_view text) {
    Result<MinisignSignature> sig = read_minisign_signature(text);
    EXPECT_TRUE(sig.ok()) << sig.status().to_string();
    return sig.ok() ? *sig : MinisignSignature{};
  }

  // Content given as its whole bytes and no digest, which both "ED" and "Ed" signatures accept.
  static SignedContent bytes(std::string_view text) { return {bytes_of(text), std::nullopt}; }

  // The folder every minisign call runs in and every file of a test is written to.
  platform::TestDir dir_;
};

TEST_F(MinisignTest, DefaultSignatureIsOverTheDigestAndVerifies) {
  MinisignPublicKey key = make_key("k");
  const std::string content = "{\"version\":\"2.1.0\"}\n";
  MinisignSignature sig = read_signature(sign("k", "m.json", content));
  EXPECT_TRUE(sig.prehashed);
  EXPECT_EQ(sig.trusted_comment, "release 2.1.0");
  EXPECT_TRUE(verify_minisign(key, sig, bytes(content)).ok());

  // The digest of the file, taken piece by piece, serves as well.
  Blake2b512 hash;
  // The 20-byte content goes in as 5 bytes and then 15. The digest must equal that of the whole,
  // since verification compares it with the signed one.
  hash.update(bytes_of(content.substr(0, 5)));
  hash.update(bytes_of(content.substr(5)));
  // Only a digest is given. This is accepted because the signature read from the default output
  // has prehashed set.
  EXPECT_TRUE(verify_minisign(key, sig, SignedContent{std::nullopt, hash.finish()}).ok());
}

TEST_F(MinisignTest, LegacySignatureIsOverTheFileItself) {
  MinisignPublicKey key = make_key("k");
  const std::string content = "package bytes";
  // true passes -l to minisign, giving an "Ed" signature.
  MinisignSignature sig = read_signature(sign("k", "p.tar", content, true));
  EXPECT_FALSE(sig.prehashed);
  EXPECT_TRUE(verify_minisign(key, sig, bytes(content)).ok());
  Blake2b512 hash;
  hash.update(bytes_of(content));
  // A digest cannot check a signature made over the file itself, so verification refuses rather
  // than hashing.
  EXPECT_EQ(verify_minisign(key, sig, SignedContent{std::nullopt, hash.finish()}).to_string(),
            "a signature over the whole file needs the whole file");
}

TEST_F(MinisignTest, AnythingChangedIsRefused) {
  MinisignPublicKey key = make_key("k");
  MinisignPublicKey other = make_key("other");
  const std::string content = "{\"version\":\"2.1.0\"}";
  const std::string sig_text = sign("k", "m.json", content);
  MinisignSignature sig = read_signature(sig_text);

  // One digit of the signed text differs, so the signature over its digest no longer holds.
  EXPECT_EQ(verify_minisign(key, sig, bytes("{\"version\":\"9.1.0\"}")).to_string(),
            "signature does not match");
  // Key ids are compared before any signature check. A key of another id gets its own message.
  EXPECT_EQ(verify_minisign(other, sig, bytes(content)).to_string(), "signed by another key");
  // Another key given the first one's id still does not verify.
  other.key_id = key.key_id;
  // With the ids made equal, the Ed25519 check against the other key's public key is what refuses.
  EXPECT_EQ(verify_minisign(other, sig, bytes(content)).to_string(), "signature does not match");

  MinisignSignature comment_changed = sig;
  // The file signature still holds. Only the global signature, which covers the comment, fails,
  // and the message names it.
  comment_changed.trusted_comment = "release 9.1.0";
  EXPECT_EQ(verify_minisign(key, comment_changed, bytes(content)).to_string(),
            "trusted comment signature does not match");

  // The untrusted comment is covered by nothing.
  std::string untrusted = sig_text;
  // Replaces the first line up to, but not including, its line feed. The result reads and verifies
  // as before.
  untrusted.replace(0, untrusted.find('\n'), "untrusted comment: anything at all");
  EXPECT_TRUE(verify_minisign(key, read_signature(untrusted), bytes(content)).ok());
}

TEST_F(MinisignTest, CarriageReturnsAndAMissingLastLineFeedAreRead) {
  MinisignPublicKey key = make_key("k");
  std::string sig_text = sign("k", "m.json", "x");
  std::string crlf;
  // Every line feed becomes a carriage return and line feed.
  for (char c : sig_text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Drops the final "\r\n", so one file tests both allowances: carriage returns, and a last line
  // with no line feed.
  crlf.resize(crlf.size() - 2);
  EXPECT_TRUE(verify_minisign(key, read_signature(crlf), bytes("x")).ok());
}

TEST(MinisignRead, ShapesThatAreNotKeysOrSignatures) {
  // A public key line as it stands on the second line of a ".pub" file.
  const std::string key_line = "RWQZBVJIvD3JNctpShKzff76TtgbSHfhYmhpBcEx0Qw5qmyVBzfyfLMu";
  EXPECT_TRUE(read_minisign_public_key(key_line).ok());
  EXPECT_TRUE(
      read_minisign_public_key("untrusted comment: minisign public key 35C9\n" + key_line + "\n")
          .ok());
  // Refused: empty text, the line short by its first four digits, an extra padding character, a
  // first line that is not the untrusted comment, and text after the key line.
  for (std::string bad :
       {std::string(), key_line.substr(4), key_line + "=", "x\n" + key_line,
        "untrusted comment: a\n" + key_line + "\nmore",
        // "Ed" spelled otherwise
        std::string("RXQZBVJIvD3JNctpShKzff76TtgbSHfhYmhpBcEx0Qw5qmyVBzfyfLMu"),
        // a character outside the alphabet
        std::string("RWQZBVJIvD3JNctpShKzff76TtgbSHfhYmhpBcEx0Qw5qmyVBzfyfL.u")}) {
    EXPECT_EQ(read_minisign_public_key(bad).status().to_string(), "not a minisign public key")
        << bad;
  }

  // These lines are only read, never verified, so their signature bytes play no part.
  const std::string sig_line =
      "RUQZBVJIvD3JNWprTm0/TEPxl36J9OJPtDT6xp1H9PHHUhciFOA9gZ8+5tNHdctIMsiUNU+uFFqz8Pjk9In4oXp/"
      "p7pq5hx0Hws=";
  const std::string global =
      "uvey3/71pG0S0eSQwJ8zHyFXtrrBAWKW314u/YnpOrsGQOTncIvFzt46XYBckwmlaESki8ygxBepLzs/YgmdCQ==";
  // Builds a four-line signature file with a line feed after each line.
  auto file = [&](std::string_view first, std::string_view second, std::string_view third,
                  std::string_view fourth) {
    return std::string(first) + "\n" + std::string(second) + "\n" + std::string(third) + "\n" +
           std::string(fourth) + "\n";
  };
  EXPECT_TRUE(
      read_minisign_signature(file("untrusted comment: x", sig_line, "trusted comment: y", global))
          .ok());
  // Refused: wrong first- or third-line prefixes, a signature line or global line short by four
  // digits, a fifth line, and a file of one line.
  for (const std::string& bad :
       {file("comment: x", sig_line, "trusted comment: y", global),
        file("untrusted comment: x", sig_line, "comment: y", global),
        file("untrusted comment: x", sig_line.substr(4), "trusted comment: y", global),
        file("untrusted comment: x", sig_line, "trusted comment: y", global.substr(4)),
        file("untrusted comment: x", sig_line, "trusted comment: y", global) + "extra\n",
        std::string("untrusted comment: x\n")}) {
    EXPECT_EQ(read_minisign_signature(bad).status().to_string(), "not a minisign signature") << bad;
  }
  // "ED" becomes "EE": first base64 digits "RUQ" become "RUU".
  std::string other_algorithm = sig_line;
  // The line keeps its length and alphabet, so it still has the shape of a signature. Only the
  // algorithm check can refuse it.
  other_algorithm[2] = 'U';
  EXPECT_EQ(read_minisign_signature(
                file("untrusted comment: x", other_algorithm, "trusted comment: y", global))
                .status()
                .to_string(),
            "unknown minisign signature algorithm");
}

}  // namespace
}  // namespace vq::crypto
