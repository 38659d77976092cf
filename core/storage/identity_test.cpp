/*
 * Tests load_or_create_identity in a fresh temporary data directory. The cases are: the file
 * written on first start and read back unchanged, the accepted forms of one fixed key pair, and
 * corrupt contents that must fail with one error and stay as written. A final pair of cases checks
 * that read and write errors never yield a new identity.
 */
#include "core/storage/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "core/platform/files.h"
#include "core/platform/test_dir.h"
#include "core/storage/ids.h"

namespace vq::storage {
namespace {

namespace fs = std::filesystem;

// RFC 7748's first key pair, so the id is fixed by the key.
constexpr std::string_view kPrivate =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr std::string_view kPublic =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";

// Upper-cases ASCII letters, to show that hex digits of either case are read. The cast to unsigned
// char keeps std::toupper defined for any byte.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Each test gets its own TestDir. put writes raw bytes in binary mode, so the exact form under
// test lands on disk. contents reads up to 1 MiB and dereferences the result, so it expects the
// file to exist.
class IdentityFile : public ::testing::Test {
 protected:
  fs::path path() const { return dir_ / "identity.json"; }
  void put(std::string_view text) const { std::ofstream(path(), std::ios::binary) << text; }
  std::string contents() const { return *platform::read_file(path(), 1 << 20); }

  platform::TestDir dir_;
};

TEST_F(IdentityFile, FirstStartCreatesItAndLaterStartsReadIt) {
  Result<Identity> created = load_or_create_identity(dir_.path());
  ASSERT_TRUE(created.ok()) << created.status().to_string();
  std::string text = contents();
  // The saved form is compact, private key first, with no line break at the end.
  EXPECT_EQ(text, "{\"private\":\"" + to_hex_32(created->private_key.bytes()) + "\",\"public\":\"" +
                      to_hex_32(created->public_key) + "\"}");
  // The created pair is consistent: the public key is the one computed from the private key.
  EXPECT_EQ(created->public_key, crypto::x25519_public_key(created->private_key));
  EXPECT_EQ(created->id, device_id_from_key(created->public_key));
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  // Only the permission bits are compared, and the file must be readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary file is gone, so the rename over "identity.json" took place.
  EXPECT_FALSE(platform::entry_exists(dir_ / "identity.tmp"));

  Result<Identity> again = load_or_create_identity(dir_.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->id, created->id);
  // The second start reads the file and does not rewrite it.
  EXPECT_EQ(contents(), text);
}

TEST_F(IdentityFile, AcceptedForms) {
  // The second form swaps the members, upper-cases the digits, adds an unknown member and puts
  // white space around the object. The third form is the array form.
  const std::string forms[] = {
      "{\"private\":\"" + std::string(kPrivate) + "\",\"public\":\"" + std::string(kPublic) + "\"}",
      " {\"public\":\"" + upper(kPublic) + "\",\"x\":[1],\"private\":\"" + upper(kPrivate) +
          "\"}\n",
      "[\"" + std::string(kPrivate) + "\",\"" + std::string(kPublic) + "\"]",
  };
  crypto::PublicKey expected_public{};
  // The expected public key is decoded from the fixed hex to compare with what is loaded.
  std::vector<std::uint8_t> public_bytes = *from_hex(kPublic);
  std::copy(public_bytes.begin(), public_bytes.end(), expected_public.begin());
  for (const std::string& form : forms) {
    put(form);
    Result<Identity> identity = load_or_create_identity(dir_.path());
    ASSERT_TRUE(identity.ok()) << form;
    EXPECT_EQ(identity->public_key, expected_public);
    EXPECT_EQ(identity->id, device_id_from_key(expected_public));
    // Even non-compact forms are kept as the user wrote them.
    EXPECT_EQ(contents(), form);  // never rewritten
  }
}

TEST_F(IdentityFile, CorruptFilesStopStartAndStay) {
  std::string priv(kPrivate);
  std::string pub(kPublic);
  // Each text must be refused. The list covers empty and blank text, bytes before the object,
  // missing, repeated or null members, keys that are too short, too long or of odd length, a
  // non-hex digit, text after the record, an extra array element, a public value that is not hex
  // digits, and a public key that does not belong to the private key.
  const std::string corrupt[] = {
      "",
      "  \n",
      "\xEF\xBB\xBF{\"private\":\"" + priv + "\",\"public\":\"" + pub + "\"}",
      "{}",
      "{\"private\":\"" + priv + "\"}",
      "{\"private\":\"" + priv + "\",\"public\":\"" + pub + "\",\"public\":\"" + pub + "\"}",
      "{\"private\":\"" + priv + "\",\"public\":null}",
      "{\"private\":\"" + priv.substr(2) + "\",\"public\":\"" + pub + "\"}",
      "{\"private\":\"" + priv + "00\",\"public\":\"" + pub + "\"}",
      "{\"private\":\"" + priv + "0\",\"public\":\"" + pub + "\"}",
      "{\"private\":\"" + priv.substr(1) + "g\",\"public\":\"" + pub + "\"}",
      "{\"private\":\"" + priv + "\",\"public\":\"" + pub + "\"} x",
      "[\"" + priv + "\",\"" + pub + "\",\"" + pub + "\"]",
      "{\"private\":\"" + priv + "\",\"public\":\"caf\xC3\"}",
      // A public key that is not the private key's.
      "{\"private\":\"" + priv + "\",\"public\":\"" + priv + "\"}",
  };
  for (const std::string& text : corrupt) {
    put(text);
    Result<Identity> identity = load_or_create_identity(dir_.path());
    ASSERT_FALSE(identity.ok()) << text;
    EXPECT_EQ(identity.status().kind(), ErrorKind::kInvalidData);
    // Every corrupt case gives the same message, built from the path's native text.
    EXPECT_EQ(identity.status().to_string(), "corrupt identity file: " + path().native());
    // A refused file is never replaced.
    EXPECT_EQ(contents(), text);
  }
}

TEST_F(IdentityFile, UnreadableFileIsAnErrorNotANewIdentity) {
  // A directory under the file's name makes the read fail with EISDIR rather than kNotFound, so no
  // identity is created and the directory stays.
  fs::create_directory(path());
  Result<Identity> identity = load_or_create_identity(dir_.path());
  ASSERT_FALSE(identity.ok());
  EXPECT_EQ(identity.status().os_error(), EISDIR);
  EXPECT_TRUE(fs::is_directory(path()));
}

TEST_F(IdentityFile, FailedWriteOfANewIdentityIsAnError) {
  // A directory under the temporary name makes the new identity's write fail, and "identity.json"
  // is never created.
  fs::create_directory(dir_ / "identity.tmp");
  Result<Identity> identity = load_or_create_identity(dir_.path());
  ASSERT_FALSE(identity.ok());
  EXPECT_EQ(identity.status().os_error(), EISDIR);
  EXPECT_FALSE(platform::entry_exists(path()));
}

}  // namespace
}  // namespace vq::storage
